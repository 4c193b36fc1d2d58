#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A path that does not exist yet (a medium still to be inserted) belongs to the mount point
// of its nearest existing ancestor; the missing levels count as steps.
TEST(MountRootOf, APathNotThereYetStartsFromItsNearestExistingAncestor) {
    TempDir dir;
    const fs::path ancestor_root = MountRootOf(dir.path());
    ASSERT_FALSE(ancestor_root.empty());
    EXPECT_EQ(MountRootOf(dir / "not" / "yet" / "there"), ancestor_root);
    test::WriteFile(dir / "file", "x");
    EXPECT_EQ(MountRootOf(dir / "file" / "below"), ancestor_root);
    EXPECT_EQ(MountRootOf(dir / "a" / "b" / "c", 2), fs::path());

    const test::ScopedTmpfs medium(dir / "cd");
    if (!medium.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs; the mounted case was not run";
    }
    EXPECT_EQ(MountRootOf(dir / "cd"), dir / "cd");
    EXPECT_EQ(MountRootOf(dir / "cd" / "not" / "yet"), dir / "cd");
}

}  // namespace
}  // namespace curatrix
