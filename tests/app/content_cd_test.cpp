// Content-CD detection on a file system of its own: a small tmpfs stands in for the disc.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/application.h"
#include "app/content_cd_check.h"
#include "app/product_definition.h"
#include "platform/instance_lock.h"
#include "platform/known_folders.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Mounts a tmpfs on disc_, so the disc is a file system of its own with its own mount root. The
// test is skipped when not run as root, or when the mount fails.
class ContentCdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a tmpfs needs root; the content-CD detection on a mount "
                            "of its own is not tested";
        }
        fs::create_directories(disc_);
        // nosuid and nodev keep the mount from honouring set-id bits or device files.
        if (::mount("curatrix-test", disc_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=128m,mode=0755") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs on " << disc_ << ": " << std::strerror(errno);
        }
        mounted_ = true;
    }

    // TearDown runs before dir_ is destroyed, so the tmpfs is detached before its folder is
    // removed; MNT_DETACH detaches it even if something still holds it.
    void TearDown() override {
        if (mounted_) {
            EXPECT_EQ(::umount2(disc_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    TempDir dir_;
    fs::path disc_ = dir_ / "disc";
    // Set only after a successful mount; gtest still calls TearDown after a skip in SetUp, and
    // then nothing is unmounted.
    bool mounted_ = false;
};

TEST_F(ContentCdTest, TheMarkerAtTheRootOfTheProgramsMountIsFound) {
    const fs::path program = disc_ / "setup" / "linux";
    fs::create_directories(program);
    // Two folders below the disc root, the mount root found is still the disc root.
    EXPECT_EQ(MountRootOf(program), disc_);
    // Without the marker file, the mount root alone does not count as the content CD.
    EXPECT_FALSE(IsStartedFromContentCd(program));
    test::WriteFile(disc_ / kContentCdMarker, "");
    EXPECT_TRUE(IsStartedFromContentCd(program));
    EXPECT_TRUE(IsStartedFromContentCd(disc_));
}

TEST_F(ContentCdTest, TheProgramStartedFromTheDiscSaysNothingAboutASecondInstance) {
    // The program itself on the disc, found through /proc/self/exe, as a user starts it.
    const fs::path program = disc_ / "setup" / "linux" / "curatrix";
    fs::create_directories(program.parent_path());
    fs::copy_file(test::CuratrixBinary(), program);
    test::WriteFile(disc_ / kContentCdMarker, "");
    fs::create_directories(dir_ / "tmp");
    test::WriteFile(dir_ / "configuration.xml",
                    R"(<Config><Gallery GUID="{GALLERY}" DefaultSource="http://127.0.0.1:1/x">)"
                    R"(<Category ShortID="ARTS" OrderString="1" GUID="{A}"/></Gallery></Config>)");
    // The C-locale environment, with settings, temporary folder and known-folder root all
    // redirected into the test folder.
    std::map<std::string, std::string> env = test::CLocaleEnvironment();
    env.insert({{"CURATRIX_SETTINGS", (dir_ / "settings.ini").string()},
                {"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()},
                {"CURATRIX_FOLDERS_ROOT", (dir_ / "root").string()}});
    const std::vector<std::string> args = {"/configuration", (dir_ / "configuration.xml").string(),
                                           "/register"};

    // The test takes the lock itself, in the same temporary folder the program will use, so both
    // runs below find another instance.
    const InstanceLock first(dir_ / "tmp", kInstanceLockName);
    ASSERT_FALSE(first.AlreadyHeld());
    // The disc copy is started through its own path, so it can locate itself on the disc.
    std::vector<std::string> from_disc = {program.string()};
    from_disc.insert(from_disc.end(), args.begin(), args.end());
    const auto silent = test::RunProgram(from_disc, env);
    // Both runs exit with 1; only the run from the disc leaves standard error empty.
    EXPECT_EQ(silent.exit_code, 1);
    EXPECT_EQ(silent.err, "");

    // The same program away from the disc tells the user.
    std::vector<std::string> from_build = {test::CuratrixBinary().string()};
    from_build.insert(from_build.end(), args.begin(), args.end());
    const auto told = test::RunProgram(from_build, env);
    EXPECT_EQ(told.exit_code, 1);
    EXPECT_NE(told.err.find("Another instance"), std::string::npos) << told.err;
}

TEST_F(ContentCdTest, StartFromTheDiscInstallsTheDiscsCopyFirst) {
    const fs::path program = disc_ / "setup" / "linux" / "curatrix";
    fs::create_directories(program.parent_path());
    fs::copy_file(test::CuratrixBinary(), program);
    test::WriteFile(disc_ / kContentCdMarker, "");
    // Builds a definition whose update address points at an unused local port, with only the
    // version varying.
    auto definition = [](const std::string& version) {
        return "<Definition><Product CurrentVersion=\"" + version +
               R"(" RemoteVersionFile="v.xml" RemoteVersionFileURL="http://127.0.0.1:1/"/>)"
               "</Definition>";
    };
    test::WriteFile(program.parent_path() / kProductDefinitionName, definition("3.0.0.0"));
    test::WriteFile(dir_ / "configuration.xml",
                    R"(<Config><Gallery GUID="{E9AC02A4-553C-4285-9F70-24C84D216F9F}" )"
                    R"(DefaultSource="http://127.0.0.1:1/x"><Category ShortID="ARTS" )"
                    R"(OrderString="1" GUID="{E9AC02A4-553C-4285-9F70-24C84D216F90}"/>)"
                    "</Gallery></Config>");
    // Where the program looks for the installed definition, given the folders root set in the
    // environment.
    const fs::path installed =
        dir_ / "root" / "common-files" / kProductUpdateFolder / kProductDefinitionName;
    const fs::path installer = program.parent_path() / kCdInstallerFolder / kCdInstallerName;
    // An installer that copies the disc's definition into the installed place, creating the
    // folders it needs.
    const std::string installs = "#!/bin/sh\nmkdir -p '" + installed.parent_path().string() +
                                 "' && cp '" +
                                 (program.parent_path() / kProductDefinitionName).string() + "' '" +
                                 installed.string() + "'\n";
    // The table shows that the same version needs no installer and registers. A missing or older
    // copy is installed from the disc and then registers. A missing installer, or one that
    // installs nothing, exits with 1 and does not register. A newer installed copy raises the
    // out-of-date question, exits with 0, and does not register.
    const struct Case {
        const char* installed;  // nullptr: not installed
        const char* installer;  // script; nullptr: none on the disc
        int exit_code;
        const char* message;  // on standard error; nullptr: nothing
        bool registered;      // the selected operation ran
    } cases[] = {
        {"3.0.0.0", nullptr, 0, nullptr, true},
        {nullptr, installs.c_str(), 0, nullptr, true},
        {"2.0.0.0", installs.c_str(), 0, nullptr, true},
        {"2.0.0.0", nullptr, 1, kCdInstallerMissing, false},
        {"2.0.0.0", "#!/bin/sh\nexit 0\n", 1, kCdNotInstalled, false},
        // Nobody answers the question in a console: the user's stop, not a failure.
        {"4.0.0.0", installs.c_str(), 0, kCdOutOfDate, false},
    };
    for (const Case& c : cases) {
        // Clears the installed copy, the settings written by registering, and the installer left
        // by the previous case.
        fs::remove_all(dir_ / "root");
        fs::remove(dir_ / "settings.ini");
        fs::remove(installer);
        if (c.installed != nullptr) {
            test::WriteFile(installed, definition(c.installed));
        }
        if (c.installer != nullptr) {
            test::WriteFile(installer, c.installer);
            fs::permissions(installer, fs::perms::owner_all);
        }
        fs::create_directories(dir_ / "tmp");
        const auto result =
            test::RunProgram({program.string(), "/configuration",
                              (dir_ / "configuration.xml").string(), "/register"},
                             {{"CURATRIX_SETTINGS", (dir_ / "settings.ini").string()},
                              {"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()},
                              {"CURATRIX_FOLDERS_ROOT", (dir_ / "root").string()}});
        const std::string label = std::string(c.installed ? c.installed : "none") + ", " +
                                  (c.installer ? c.installer : "no installer");
        EXPECT_EQ(result.exit_code, c.exit_code) << label << "\n" << result.err;
        if (c.message == nullptr) {
            EXPECT_EQ(result.err, "") << label;
        } else {
            // The message has to begin standard error, and more text may follow.
            EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << label << "\n" << result.err;
        }
        // settings.ini exists only if the register operation ran.
        EXPECT_EQ(fs::exists(dir_ / "settings.ini"), c.registered) << label;
    }
}

}  // namespace
}  // namespace curatrix
