#include <gtest/gtest.h>

#include "platform/known_folders.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;

// An installed program finds its vendor folders in the lib folder of its own prefix; every
// other place falls back to the local one.
TEST(CommonFilesForProgramFolder, FollowsTheInstallPrefixOfTheProgram) {
    const struct {
        const char* program;
        const char* common_files;
    } cases[] = {
        {"/usr/lib/curatrix", "/usr/lib"},
        {"/usr/local/lib/curatrix", "/usr/local/lib"},
        {"/opt/school/lib/curatrix", "/opt/school/lib"},
        {"/work/build/dev/app", "/usr/local/lib"},    // a build tree
        {"/usr/lib/other", "/usr/local/lib"},         // someone else's folder
        {"/usr/share/curatrix", "/usr/local/lib"},    // not a lib folder
        {"lib/curatrix", "/usr/local/lib"},           // relative: no prefix to speak of
        {"/media/cdrom/curatrix", "/usr/local/lib"},  // a content CD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonFilesForProgramFolder(c.program), fs::path(c.common_files)) << c.program;
    }
}

}  // namespace
}  // namespace curatrix
