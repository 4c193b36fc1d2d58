// The program without windows of its own: which runs it hands to the desktop program beside
// it, and what it says when that program is not there or cannot be started. The program is
// a link or copy of the built one in a folder of the test's own, so that what lies beside it
// is the test's choice.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoWindows =
    "The %s mode needs windows, which this build of Curatrix does not have (the package "
    "curatrix-gui adds them); the unattended modes (see --help) work without them.";

std::string NoWindowsMessage(const std::string& mode) {
    std::string text = kNoWindows;
    return text.replace(text.find("%s"), 2, mode) + "\n";
}

class DesktopHandOverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(program_.parent_path());
        // A hard link keeps the build's large binary from being copied where it can.
        std::error_code linked;
        fs::create_hard_link(test::CuratrixBinary(), program_, linked);
        if (linked) {
            fs::copy_file(test::CuratrixBinary(), program_);
        }
        test::WriteFile(dir_ / "configuration.xml",
                        R"(<Config><Gallery GUID="{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}" )"
                        R"(DefaultSource="http://127.0.0.1:1/x"/></Config>)");
    }

    // The desktop program beside the program: a script that tells what it was given.
    void PlaceDesktopProgram(fs::perms mode) const {
        test::WriteFile(desktop_,
                        "#!/bin/sh\nprintf 'handed over:'\nprintf ' [%s]' \"$@\"\n"
                        "echo\nexit 3\n");
        fs::permissions(desktop_, mode);
    }

    test::ProcessResult Run(std::vector<std::string> args,
                            const std::map<std::string, std::string>& display) const {
        args.insert(args.begin(), {program_.string(), "/configuration", Config()});
        std::map<std::string, std::string> env = test::CuratrixEnvironment(dir_.path());
        env.insert(display.begin(), display.end());
        return test::RunProgram(args, env);
    }

    std::string Config() const { return (dir_ / "configuration.xml").string(); }

    test::TempDir dir_;
    fs::path program_ = dir_ / "install" / "curatrix";
    fs::path desktop_ = dir_ / "install" / "curatrix-gui";
};

const std::map<std::string, std::string> kX11{{"DISPLAY", ":97"}};
const std::map<std::string, std::string> kWayland{{"WAYLAND_DISPLAY", "wayland-97"}};
const std::map<std::string, std::string> kNoDisplay{};

// Without the desktop program each interactive mode says that this build has no windows,
// with a display named or not, and a dry run of one is still refused as a dry run. The
// unattended modes run as they always do, and the registration names the program.
TEST_F(DesktopHandOverTest, WithoutTheDesktopProgramTheInteractiveModesSayTheBuildHasNoWindows) {
    const struct {
        std::vector<std::string> args;
        const std::map<std::string, std::string>* display;
        int exit_code;
        std::string err;
    } cases[] = {
        {{}, &kX11, 1, NoWindowsMessage("interactive")},
        {{"/update"}, &kNoDisplay, 1, NoWindowsMessage("update")},
        {{"--install"}, &kWayland, 1, NoWindowsMessage("install")},
        {{"/install", "--dry-run"}, &kX11, 2, "GENERIC_ERROR: dry-run install\n"},
    };
    for (const auto& c : cases) {
        const test::ProcessResult result = Run(c.args, *c.display);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.err;
        EXPECT_EQ(result.err, c.err);
    }

    const test::ProcessResult registered =
        Run({"/register", "/destination", (dir_ / "gallery").string()}, kX11);
    EXPECT_EQ(registered.exit_code, 0) << registered.err;
    const SettingsStore store(dir_ / "settings.ini", dir_ / "settings.ini");
    EXPECT_EQ(store.GetString(Hive::CurrentUser,
                              "Software\\Orvan Technologies Inc.\\Gallery\\TeamContent\\"
                              "{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}",
                              "AppPath"),
              (dir_ / "root" / "common-files" / "Orvan Technologies Inc" / "Gallery" / "curatrix")
                  .string());
}

// With the desktop program there, every run that could use windows becomes that program
// with the same arguments; --console, no display, help and version stay here, and an
// interactive mode then asks for a display as the desktop program itself would.
TEST_F(DesktopHandOverTest, RunsThatCanUseWindowsGoToTheDesktopProgramWithTheirArguments) {
    PlaceDesktopProgram(fs::perms::owner_all);
    const std::string handed = "handed over: [/configuration] [" + Config() + "]";
    const struct {
        std::vector<std::string> args;
        const std::map<std::string, std::string>* display;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"/update", "/source", "a folder"},
         &kX11,
         3,
         handed + " [/update] [/source] [a folder]\n",
         ""},
        {{}, &kWayland, 3, handed + "\n", ""},
        {{"/installall", "--json"}, &kX11, 3, handed + " [/installall] [--json]\n", ""},
        {{"/update", "--console"},
         &kX11,
         1,
         "",
         "The update mode needs a display; the unattended modes (see --help) work without one.\n"},
        {{"/install"},
         &kNoDisplay,
         1,
         "",
         "The install mode needs a display; the unattended modes (see --help) work without one.\n"},
        {{"--version"}, &kX11, 0, "curatrix 0.1.0\n", ""},
    };
    for (const auto& c : cases) {
        const test::ProcessResult result = Run(c.args, *c.display);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// A desktop program that is there but cannot be started is named with the reason; the run
// then goes on without windows.
TEST_F(DesktopHandOverTest, ADesktopProgramThatCannotStartIsNamedAndTheRunGoesOnWithout) {
    PlaceDesktopProgram(fs::perms::owner_read | fs::perms::owner_write);
    const test::ProcessResult result = Run({"/update"}, kX11);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The desktop program " + desktop_.string() +
                              " cannot be started: Permission denied\n" +
                              NoWindowsMessage("update"));
}

}  // namespace
}  // namespace curatrix
