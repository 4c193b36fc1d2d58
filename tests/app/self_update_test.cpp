// The self-update against a loopback server: an installer is opened only when its
// integrity is established, and it waits in a private folder until then.
#include "app/self_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cctype>

#include "app/update_integrity.h"
#include "platform/sha256.h"
#include "platform/unique_fd.h"
#include "tests/support/answering_prompter.h"
#include "tests/support/test_support.h"
#include "tests/support/update_server.h"
#include "ui/plain_update_downloader.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// One line from a FIFO whose read end the test holds open. The guard only keeps a broken
// test from hanging: empty when no line came in that time.
std::string ReadLine(const UniqueFd& fifo, int guard_ms = 60000) {
    // Reads one byte at a time so that nothing past the newline is consumed, and returns empty if
    // poll times out or fails.
    std::string line;
    while (line.empty() || line.back() != '\n') {
        pollfd entry{fifo.get(), POLLIN, 0};
        if (::poll(&entry, 1, guard_ms) <= 0) {
            return {};
        }
        char c = 0;
        if (::read(fifo.get(), &c, 1) == 1) {
            line.push_back(c);
        }
    }
    // Drops the newline that ended the loop.
    line.pop_back();
    return line;
}

class SelfUpdateTest : public ::testing::Test {
  protected:
    // The constructor body runs after every member is built, so server_.Url, installer_ and the
    // environment overrides are all ready here.
    SelfUpdateTest() {
        fs::create_directories(dir_ / "tmp");
        // The reader end is opened non-blocking, so the constructor does not wait for a writer.
        EXPECT_EQ(::mkfifo((dir_ / "opened").c_str(), 0600), 0);
        // Held open for the whole test, so that an opener never waits for a reader.
        opened_ = UniqueFd(::open((dir_ / "opened").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        // Stands in for xdg-open: tells the test the path it was given and the file's digest
        // in one short line.
        test::WriteFile(
            dir_ / "opener",
            "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$(sha256sum < \"$1\" | cut -c1-64)\" > '" +
                (dir_ / "opened").string() + "'\n");
        // Sets the permissions to owner read, write and execute, so the script can be run.
        fs::permissions(dir_ / "opener", fs::perms::owner_all);
        test::WriteFile(dir_ / "program" / "Curatrix.xml",
                        R"(<Definition><Product CurrentVersion="1.0.0.0" )"
                        R"(RemoteVersionFile="version.xml" RemoteVersionFileURL=")" +
                            server_.Url("/updates") + R"("/></Definition>)");
        // Served for every test; the download-failure test names a different file on purpose.
        server_.Serve("/updates/setup.run", installer_);
    }

    // An empty argument announces the installer with no digest at all.
    void Announce(const std::string& digest_attribute) {
        server_.Serve(
            "/updates/version.xml",
            R"(<Updates><Product UpdateVersion="1.1.0.0" UpdateInstallFile="setup.run" )" +
                digest_attribute + "/></Updates>");
    }

    TempDir dir_;
    UniqueFd opened_;
    test::UpdateServer server_;
    const std::string installer_ = test::PatternBytes(100 * 1024);
    ScopedEnv program_{"CURATRIX_PROGRAM_DIR", (dir_ / "program").string()};
    ScopedEnv temp_{"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()};
    ScopedEnv opener_{"CURATRIX_OPEN_PROGRAM", (dir_ / "opener").string()};
    ScopedEnv root_{"CURATRIX_FOLDERS_ROOT", (dir_ / "root").string()};
};

// The server is plain http, so only a matching digest lets the installer be opened. Hex case is
// ignored, a 63-character digest is refused, and no digest leaves the installer unverified and
// refused.
TEST_F(SelfUpdateTest, PlainHttpInstallerIsOpenedOnlyWithAMatchingDigest) {
    test::WriteFile(dir_ / "copy", installer_);
    // Computed from a copy on disk with the same digest function the program uses.
    const std::string digest = *Sha256OfFile(dir_ / "copy");
    std::string upper = digest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string other = digest;
    // Changes only the first character between '0' and '1', so the text is still 64 hex digits but
    // does not match.
    other[0] = other[0] == '0' ? '1' : '0';
    struct Case {
        std::string attribute;
        bool opened;
    } cases[] = {
        {"UpdateInstallSHA256=\"" + digest + "\"", true},
        {"UpdateInstallSHA256=\"" + upper + "\"", true},
        {"", false},
        {"UpdateInstallSHA256=\"" + other + "\"", false},
        {"UpdateInstallSHA256=\"" + digest.substr(1) + "\"", false},
    };
    for (const Case& c : cases) {
        Announce(c.attribute);
        test::AnsweringPrompter prompter;
        // Returns true only when the opener was actually run.
        EXPECT_EQ(CheckSelfUpdate(prompter, nullptr), c.opened) << c.attribute;
        if (c.opened) {
            EXPECT_EQ(prompter.FirstLines(), std::vector<std::string>{kUpdateAvailable});
            const std::string opened = ReadLine(opened_);
            // Split at the last space, because the path could itself contain spaces.
            const std::size_t space = opened.rfind(' ');
            ASSERT_NE(space, std::string::npos) << c.attribute;
            const fs::path path = opened.substr(0, space);
            EXPECT_EQ(opened.substr(space + 1), digest);
            // Kept in a private folder of the temporary folder until it was opened.
            EXPECT_EQ(path.filename(), "setup.run");
            // The installer sits one private folder below tmp.
            EXPECT_EQ(path.parent_path().parent_path(), dir_ / "tmp");
            struct stat info {};
            // The folder still exists after CheckSelfUpdate returns, so the test removes it itself
            // before the empty-folder check below.
            ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            fs::remove_all(path.parent_path());
        } else {
            // A refused installer first gets the update offer, then a run-failure prompt that
            // names SHA-256.
            EXPECT_EQ(prompter.FirstLines(),
                      (std::vector<std::string>{kUpdateAvailable, kUpdateRunFailed}));
            EXPECT_NE(prompter.shown().back().text.find("SHA-256"), std::string::npos);
            EXPECT_EQ(prompter.shown().back().icon, PromptIcon::Exclamation);
        }
        // The refused installer is gone with its folder; so is every version file.
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << c.attribute;
    }
}

// "gone.run" is not served, so the download fails; the message carries the installer address, and
// nothing is left in tmp.
TEST_F(SelfUpdateTest, FailedDownloadIsShownAndTheRunGoesOn) {
    server_.Serve(
        "/updates/version.xml",
        R"(<Updates><Product UpdateVersion="1.1.0.0" UpdateInstallFile="gone.run"/></Updates>)");
    test::AnsweringPrompter prompter;
    EXPECT_FALSE(CheckSelfUpdate(prompter, nullptr));
    EXPECT_EQ(prompter.FirstLines(),
              (std::vector<std::string>{kUpdateAvailable, kUpdateDownloadFailed}));
    EXPECT_NE(prompter.shown().back().text.find(server_.Url("/updates/gone.run")),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(SelfUpdateTest, InstallerThatCannotBeStartedIsShownDeletedAndTheRunGoesOn) {
    test::WriteFile(dir_ / "copy", installer_);
    Announce("UpdateInstallSHA256=\"" + *Sha256OfFile(dir_ / "copy") + "\"");
    // Declared after opener_, so for this test it points the opener at a path that does not exist
    // and the earlier value comes back when the test ends.
    ScopedEnv missing{"CURATRIX_OPEN_PROGRAM", (dir_ / "no-opener").string()};
    test::AnsweringPrompter prompter;
    EXPECT_FALSE(CheckSelfUpdate(prompter, nullptr));
    EXPECT_EQ(prompter.FirstLines(),
              (std::vector<std::string>{kUpdateAvailable, kUpdateRunFailed}));
    EXPECT_NE(
        prompter.shown().back().text.find((dir_ / "no-opener").string() + " cannot be started"),
        std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// Https for both addresses establishes integrity without a digest, and the scheme is matched
// without regard to case; "https:/" does not count. A given digest must be 64 hex characters and
// must match even over https. A missing file with a digest is Unreadable.
TEST_F(SelfUpdateTest, IntegrityRules) {
    const fs::path file = dir_ / "setup.run";
    test::WriteFile(file, "installer");
    const std::string digest = *Sha256OfFile(file);
    struct Case {
        const char* version_file;
        const char* installer;
        std::string expected_digest;
        UpdateIntegrity result;
    } cases[] = {
        {"https://h/v.xml", "https://h/setup.run", "", UpdateIntegrity::Established},
        {"HTTPS://h/v.xml", "hTTps://h/setup.run", "", UpdateIntegrity::Established},
        {"http://h/v.xml", "https://h/setup.run", "", UpdateIntegrity::Unverified},
        {"https://h/v.xml", "http://h/setup.run", "", UpdateIntegrity::Unverified},
        {"https:/h/v.xml", "https:/h/setup.run", "", UpdateIntegrity::Unverified},
        {"http://h/v.xml", "http://h/setup.run", digest, UpdateIntegrity::Established},
        // A digest that is given must match, https or not.
        {"https://h/v.xml", "https://h/setup.run", std::string(64, 'a'),
         UpdateIntegrity::DigestMismatch},
        {"https://h/v.xml", "https://h/setup.run", digest + "0", UpdateIntegrity::DigestMalformed},
        {"http://h/v.xml", "http://h/setup.run", std::string(63, 'a') + "g",
         UpdateIntegrity::DigestMalformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckUpdateIntegrity(c.version_file, c.installer, c.expected_digest, file),
                  c.result)
            << c.version_file << " " << c.installer << " " << c.expected_digest;
    }
    EXPECT_EQ(CheckUpdateIntegrity("http://h/v", "http://h/s", digest, dir_ / "missing"),
              UpdateIntegrity::Unreadable);
}

// The name is the last path segment without query or fragment. An empty segment, no path or ".."
// gives "download", and percent escapes are kept as they are.
TEST(PlainUpdateDownloader, StoresUnderTheLastNameOfTheAddress) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h/updates/setup.run", "setup.run"},
        {"http://h/updates/setup.run?x=1#y", "setup.run"},
        {"http://h/updates/", "download"},
        {"http://h", "download"},
        {"http://h/updates/..", "download"},
        {"http://h/a%2Fb", "a%2Fb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateFileNameOf(c.url), c.name) << c.url;
    }
}

}  // namespace
}  // namespace curatrix
