#include <gtest/gtest.h>

#include "formats/gallery_paths.h"
#include "tests/support/test_support.h"
#include "ui/setup_controller.h"

namespace curatrix {
namespace {

using test::TempDir;

// A folder given before the medium holding it is ready still finds the content at the root
// of the mount point it will be on.
TEST(LocateSource, APathNotThereYetFindsTheContentAtItsMountPointsRoot) {
    TempDir dir;
    const test::ScopedTmpfs medium(dir / "cd");
    if (!medium.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs as the medium";
    }
    const fs::path content = dir / "cd" / "Orvan Lesson Trove" / std::string(kSourceDataFolderName);
    test::WriteFile(content / std::string(kCatalogueName), "<categories/>");

    CSetupController setup(SettingsStore(dir / "m.ini", dir / "u.ini"));
    EXPECT_TRUE(setup.LocateSource((dir / "cd" / "drive" / "not-yet-mounted").string()));
    EXPECT_EQ(setup.source(), content.string());
}

}  // namespace
}  // namespace curatrix
