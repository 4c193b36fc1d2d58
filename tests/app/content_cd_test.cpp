// Content-CD detection on a file system of its own: a small tmpfs stands in for the disc.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/application.h"
#include "platform/instance_lock.h"
#include "platform/known_folders.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

class ContentCdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a tmpfs needs root; the content-CD detection on a mount "
                            "of its own is not tested";
        }
        fs::create_directories(disc_);
        if (::mount("curatrix-test", disc_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=128m,mode=0755") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs on " << disc_ << ": " << std::strerror(errno);
        }
        mounted_ = true;
    }

    void TearDown() override {
        if (mounted_) {
            EXPECT_EQ(::umount2(disc_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    TempDir dir_;
    fs::path disc_ = dir_ / "disc";
    bool mounted_ = false;
};

TEST_F(ContentCdTest, TheMarkerAtTheRootOfTheProgramsMountIsFound) {
    const fs::path program = disc_ / "setup" / "linux";
    fs::create_directories(program);
    EXPECT_EQ(MountRootOf(program), disc_);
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
    const std::map<std::string, std::string> env = {
        {"CURATRIX_SETTINGS", (dir_ / "settings.ini").string()},
        {"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()},
        {"CURATRIX_FOLDERS_ROOT", (dir_ / "root").string()}};
    const std::vector<std::string> args = {"/configuration", (dir_ / "configuration.xml").string(),
                                           "/register"};

    const InstanceLock first(dir_ / "tmp", kInstanceLockName);
    ASSERT_FALSE(first.AlreadyHeld());
    std::vector<std::string> from_disc = {program.string()};
    from_disc.insert(from_disc.end(), args.begin(), args.end());
    const auto silent = test::RunProgram(from_disc, env);
    EXPECT_EQ(silent.exit_code, 1);
    EXPECT_EQ(silent.err, "");

    // The same program away from the disc tells the user.
    std::vector<std::string> from_build = {test::CuratrixBinary().string()};
    from_build.insert(from_build.end(), args.begin(), args.end());
    const auto told = test::RunProgram(from_build, env);
    EXPECT_EQ(told.exit_code, 1);
    EXPECT_NE(told.err.find("Another instance"), std::string::npos) << told.err;
}

}  // namespace
}  // namespace curatrix
