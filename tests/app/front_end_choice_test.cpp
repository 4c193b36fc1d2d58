// Which front end a command line gets, read before the parser runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/front_end_choice.h"

namespace curatrix {
namespace {

struct ChoiceCase {
    std::vector<std::string> args;
    bool console;
    bool unattended;
};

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
        std::vector<const char*> argv{"curatrix"};
        std::string shown;
        for (const std::string& arg : c.args) {
            argv.push_back(arg.c_str());
            shown += arg + " ";
        }
        const int argc = static_cast<int>(argv.size());
        EXPECT_EQ(WantsConsoleFrontEnd(argc, argv.data()), c.console) << shown;
        EXPECT_EQ(IsUnattendedCommandLine(argc, argv.data()), c.unattended) << shown;
    }
}

}  // namespace
}  // namespace curatrix
