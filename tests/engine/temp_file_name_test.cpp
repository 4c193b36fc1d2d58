/*
 * Checks that CreateTempFileName creates files in the folder named by CURATRIX_TEMP_DIR, with the
 * given prefix and extension. Each file is created empty, readable and writable by the owner only,
 * and three calls give three distinct names. An empty prefix falls back to IKFTemp, and a prefix
 * that climbs out of the folder gives an empty path.
 */
#include "engine/temp_file_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(CreateTempFileName, CreatesPrivateUniqueFilesWithPrefixAndExtension) {
    TempDir temp;
    ScopedEnv env("CURATRIX_TEMP_DIR", temp.path().string());

    std::set<fs::path> names;
    for (int i = 0; i < 3; ++i) {
        const fs::path path = CreateTempFileName("IKFTemp", ".xml");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.parent_path(), temp.path());
        EXPECT_TRUE(path.filename().string().starts_with("IKFTemp"));
        EXPECT_EQ(path.extension(), ".xml");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Masking with 0777 keeps only the permission bits; 0600 means owner read and write only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        names.insert(path);
    }
    // Collecting the names in a set proves all three calls chose different files.
    EXPECT_EQ(names.size(), 3u);

    const fs::path defaulted = CreateTempFileName("", ".zip");
    EXPECT_TRUE(defaulted.filename().string().starts_with("IKFTemp"));
    EXPECT_EQ(defaulted.extension(), ".zip");
    // A prefix containing "../" yields an empty path instead of a file outside the temp folder.
    EXPECT_TRUE(CreateTempFileName("../escape", ".xml").empty());
}

}  // namespace
}  // namespace curatrix
