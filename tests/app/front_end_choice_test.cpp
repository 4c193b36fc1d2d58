// Which front end a command line gets, read before the parser runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/front_end_choice.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

struct ChoiceCase {
    std::vector<std::string> args;
    bool console;
    bool unattended;
};

// Options are matched with a /, - or -- prefix and in any case, and also with a :value or =value
// suffix. Help, version and a dry run count as unattended, while --console alone does not. A word
// that follows /destination or /source is read as a value, so it is never taken for a mode.
TEST(FrontEndChoiceTest, ConsoleSwitchAndUnattendedModesInEverySpelling) {
    const ChoiceCase cases[] = {
        {{}, false, false},
        {{"/update"}, false, false},
        {{"--install"}, false, false},
        {{"--console"}, true, false},
        {{"/CONSOLE", "/installall"}, true, true},
        {{"-installsome", "/c", "MATH"}, false, true},
        {{"/Uninstall"}, false, true},
        {{"--register"}, false, true},
        {{"/downloadall:x"}, false, true},
        {{"--downloadsome=yes"}, false, true},
        {{"--list", "--json"}, false, true},
        {{"--help"}, false, true},
        {{"-h"}, false, true},
        {{"--version"}, false, true},
        {{"/install", "--dry-run"}, false, true},
        // Values are not options: a folder named like a mode changes nothing.
        {{"/destination", "installall"}, false, false},
        {{"/source", "console"}, false, false},
    };
    for (const ChoiceCase& c : cases) {
        // argv starts with the program's own name as main receives it, and its pointers borrow
        // from c.args, which outlives each pass of the loop.
        std::vector<const char*> argv{"curatrix"};
        // shown collects the arguments and is printed with a failing expectation, so that the case
        // can be told apart.
        std::string shown;
        for (const std::string& arg : c.args) {
            argv.push_back(arg.c_str());
            shown += arg + " ";
        }
        // argc counts the program name too, so a case with no arguments gives 1.
        const int argc = static_cast<int>(argv.size());
        EXPECT_EQ(WantsConsoleFrontEnd(argc, argv.data()), c.console) << shown;
        EXPECT_EQ(IsUnattendedCommandLine(argc, argv.data()), c.unattended) << shown;
    }
}

// Whether the program hands a run to the desktop program: a display named by a non-empty
// DISPLAY or WAYLAND_DISPLAY, no --console, and more than help or version to do.
TEST(FrontEndChoiceTest, WindowsAreWantedWithANamedDisplayUnlessConsoleHelpOrVersion) {
    // std::nullopt stands for an unset variable, while an empty string is a set but empty one,
    // which still names no display.
    const struct {
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        std::vector<std::string> args;
        bool wanted;
    } cases[] = {
        {":0", std::nullopt, {}, true},
        {std::nullopt, "wayland-0", {"/installall"}, true},
        {":0", std::nullopt, {"/destination", "version"}, true},
        {std::nullopt, std::nullopt, {"/update"}, false},
        {"", "", {}, false},
        {":0", std::nullopt, {"--console"}, false},
        {":0", "wayland-0", {"/Console", "/update"}, false},
        {":0", std::nullopt, {"--help"}, false},
        {":0", std::nullopt, {"-h"}, false},
        {":0", std::nullopt, {"--version"}, false},
    };
    for (const auto& c : cases) {
        // Both variables come from the case's optionals, and these objects live only for this pass
        // of the loop.
        const test::ScopedEnv display("DISPLAY", c.display);
        const test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        std::vector<const char*> argv{"curatrix"};
        // An absent variable shows as "-", so a failure reads for example ":0 -: --help".
        std::string shown = c.display.value_or("-") + " " + c.wayland.value_or("-") + ":";
        for (const std::string& arg : c.args) {
            argv.push_back(arg.c_str());
            shown += " " + arg;
        }
        // With /destination version the answer stays true, because a value spelled version is not
        // the --version option.
        EXPECT_EQ(WantsWindows(static_cast<int>(argv.size()), argv.data()), c.wanted) << shown;
    }
}

}  // namespace
}  // namespace curatrix
