// The check that the copy of the program installed on the computer matches the content CD,
// with folders that stand in for the CD and the common-files folder.
#include "app/content_cd_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "app/product_definition.h"
#include "platform/unique_fd.h"
#include "tests/support/answering_prompter.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A minimal product definition in which only CurrentVersion changes between cases.
std::string Definition(const std::string& version) {
    return R"(<Definition Location="x"><Product CurrentVersion=")" + version +
           R"(" RemoteVersionFile="v.xml" RemoteVersionFileURL="http://h/"/></Definition>)";
}

// Missing puts no script on the disc. Installs copies the CD's definition to the installed place.
// DoesNothing runs and leaves things as they were. NotExecutable is readable by its owner only.
enum class Installer { Missing, Installs, DoesNothing, NotExecutable };

class ContentCdCheckTest : public ::testing::Test {
  protected:
    // The FIFO is made once per test and kept across cases; each installer script blocks reading
    // it until the hook writes.
    ContentCdCheckTest() { EXPECT_EQ(::mkfifo(go_.c_str(), 0600), 0); }

    // Removes what the previous case left, but not the FIFO. The installed definition is written
    // only when a version is given, while the CD's definition is always written.
    void Prepare(const char* installed, const char* cd, Installer installer) {
        fs::remove_all(program_);
        fs::remove_all(common_);
        fs::remove(arguments_);
        if (installed != nullptr) {
            test::WriteFile(installed_, Definition(installed));
        }
        test::WriteFile(program_ / kProductDefinitionName, Definition(cd));
        if (installer == Installer::Missing) {
            return;
        }
        // Writes down its arguments, waits until the wait hook has run, then installs the
        // CD's definition (or, as a broken installer, nothing).
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + arguments_.string() +
                             "'\nread line < '" + go_.string() + "'\n";
        if (installer == Installer::Installs) {
            script += "mkdir -p '" + installed_.parent_path().string() + "'\ncp '" +
                      (program_ / kProductDefinitionName).string() + "' '" + installed_.string() +
                      "'\n";
        }
        const fs::path path = program_ / kCdInstallerFolder / kCdInstallerName;
        test::WriteFile(path, script);
        // With owner_read only, the script cannot be executed; every other kind gets owner_all.
        fs::permissions(path, installer == Installer::NotExecutable ? fs::perms::owner_read
                                                                    : fs::perms::owner_all);
    }

    // The GUI's event loop while the installer runs: lets the installer go on as soon as
    // it waits for that.
    WaitHook Hook() {
        // Each call counts itself and tries to release the installer once; after the release,
        // later calls only count.
        return [this] {
            ++hook_calls_;
            if (!released_) {
                // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so
                // the write happens only once the script has reached its read. The three bytes
                // "go\n" end that read, and released_ becomes true only if all three were written.
                const UniqueFd fd(::open(go_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                released_ = fd && ::write(fd.get(), "go\n", 3) == 3;
            }
        };
    }

    TempDir dir_;
    fs::path program_ = dir_ / "disc" / "linux";
    fs::path common_ = dir_ / "common";
    // Where the check looks for the installed definition, below the common-files folder.
    fs::path installed_ = common_ / kProductUpdateFolder / kProductDefinitionName;
    fs::path arguments_ = dir_ / "installer-arguments";
    fs::path go_ = dir_ / "go";
    int hook_calls_ = 0;
    bool released_ = false;
};

TEST_F(ContentCdCheckTest, InstalledCopyIsComparedWithTheCdAndReplacedWhenOlder) {
    struct Case {
        const char* installed;  // nullptr: not installed
        const char* cd;
        Installer installer;
        std::optional<PromptAnswer> answer;
        CdCheckResult result;
        const char* shown;  // nullptr: nothing
        bool installer_ran;
    } cases[] = {
        {"2.0.0.0", "2.0.0.0", Installer::Installs, std::nullopt, CdCheckResult::Passed, nullptr,
         false},
        {"02.00.00.00", "2.0.0.0", Installer::Installs, std::nullopt, CdCheckResult::Passed,
         nullptr, false},
        {"1.9.0.0", "2.0.0.0", Installer::Installs, std::nullopt, CdCheckResult::Passed, nullptr,
         true},
        {nullptr, "2.0.0.0", Installer::Installs, std::nullopt, CdCheckResult::Passed, nullptr,
         true},
        {"1.9.0.0", "2.0.0.0", Installer::Missing, std::nullopt, CdCheckResult::Failed,
         kCdInstallerMissing, false},
        {"1.9.0.0", "2.0.0.0", Installer::DoesNothing, std::nullopt, CdCheckResult::Failed,
         kCdNotInstalled, true},
        {"1.9.0.0", "2.0.0.0", Installer::NotExecutable, std::nullopt, CdCheckResult::Failed,
         kCdNotInstalled, false},
        {"2.1.0.0", "2.0.0.0", Installer::Installs, PromptAnswer::Yes, CdCheckResult::Passed,
         kCdOutOfDate, false},
        {"2.1.0.0", "2.0.0.0", Installer::Installs, PromptAnswer::No, CdCheckResult::Stopped,
         kCdOutOfDate, false},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.installed ? c.installed : "none") + " vs " + c.cd;
        Prepare(c.installed, c.cd, c.installer);
        // The fixture is shared by all cases, so the release flag and the call count start again
        // for each one.
        released_ = false;
        hook_calls_ = 0;
        // A question is answered only in the cases that expect one; otherwise the prompter gets no
        // answers at all.
        test::AnsweringPrompter prompter(c.answer ? std::deque{*c.answer}
                                                  : std::deque<PromptAnswer>{});
        EXPECT_EQ(RunContentCdCheck(program_, common_, prompter, Hook()), c.result) << label;
        if (c.shown == nullptr) {
            EXPECT_TRUE(prompter.shown().empty()) << label;
        } else {
            ASSERT_EQ(prompter.shown().size(), 1u) << label;
            EXPECT_EQ(prompter.FirstLines()[0], c.shown) << label;
            // A question shows Yes/No with the question icon, and a failure shows only Ok with no
            // icon.
            EXPECT_EQ(prompter.shown()[0].buttons,
                      c.answer ? PromptButtons::YesNo : PromptButtons::Ok)
                << label;
            EXPECT_EQ(prompter.shown()[0].icon, c.answer ? PromptIcon::Question : PromptIcon::None)
                << label;
        }
        // The arguments file exists only if the script actually started.
        EXPECT_EQ(fs::exists(arguments_), c.installer_ran) << label;
        if (c.installer_ran) {
            // One argument, quotes and all, and the wait kept the hook running.
            EXPECT_EQ(test::ReadFile(arguments_), "1\n/v\"NOCONTENT=1\"\n") << label;
            EXPECT_TRUE(released_) << label;
        }
    }
}

TEST_F(ContentCdCheckTest, MessagesSayWhereTheInstallerAndTheDefinitionAre) {
    Prepare("1.0.0.0", "2.0.0.0", Installer::Missing);
    test::AnsweringPrompter missing;
    EXPECT_EQ(RunContentCdCheck(program_, common_, missing, Hook()), CdCheckResult::Failed);
    ASSERT_EQ(missing.shown().size(), 1u);
    // The literal folder and file name spell out the same installer path that Prepare builds from
    // the constants.
    EXPECT_NE(missing.shown()[0].text.find((program_ / "Setup" / "LessonTroveSetup").string()),
              std::string::npos)
        << missing.shown()[0].text;

    Prepare("1.0.0.0", "2.0.0.0", Installer::DoesNothing);
    test::AnsweringPrompter not_installed;
    EXPECT_EQ(RunContentCdCheck(program_, common_, not_installed, Hook()), CdCheckResult::Failed);
    ASSERT_EQ(not_installed.shown().size(), 1u);
    // The not-installed message names the installed definition's path and both versions.
    const std::string& text = not_installed.shown()[0].text;
    EXPECT_NE(text.find(installed_.string()), std::string::npos) << text;
    EXPECT_NE(text.find("1.0.0.0"), std::string::npos) << text;
    EXPECT_NE(text.find("2.0.0.0"), std::string::npos) << text;
}

}  // namespace
}  // namespace curatrix
