#include "platform/folder_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FolderListing, NamesRegularFilesThatMatchEveryTimeTheFolderIsListed) {
    TempDir dir;
    test::WriteFile(dir / "imsmanifest1.xml", "a");
    test::WriteFile(dir / "IMSMANIFEST2.XML", "b");  // patterns ignore ASCII case
    test::WriteFile(dir / "other.xml", "c");
    test::WriteFile(dir / ".imsmanifest3.xml.tmp", "d");
    fs::create_directories(dir / "imsmanifest-folder.xml");
    fs::create_symlink(dir / "imsmanifest1.xml", dir / "imsmanifest-link.xml");
    fs::create_directory_symlink(dir / "imsmanifest-folder.xml", dir / "imsmanifest-dirlink.xml");
    fs::create_symlink(dir / "missing", dir / "imsmanifest-dangling.xml");
    fs::create_symlink(dir / "imsmanifest-loop.xml", dir / "imsmanifest-loop.xml");

    const UniqueFd folder = OpenFolderForReading(dir.path());
    ASSERT_TRUE(folder);
    auto list = [&](std::string_view pattern) {
        std::vector<std::string> names;
        EXPECT_EQ(ListFileNamesAt(folder.get(), pattern, names), S_OK);
        return Sorted(std::move(names));
    };
    const std::vector<std::string> expected{"IMSMANIFEST2.XML", "imsmanifest-link.xml",
                                            "imsmanifest1.xml"};
    EXPECT_EQ(list("imsmanifest*.xml"), expected);
    // The descriptor's position does not carry over from one listing to the next.
    EXPECT_EQ(list("imsmanifest*.xml"), expected);
    EXPECT_EQ(list("*").size(), 5u);
    EXPECT_EQ(list("*.*").size(), 5u);

    EXPECT_FALSE(OpenFolderForReading(dir / "missing"));
    EXPECT_FALSE(OpenFolderForReading(dir / "other.xml"));
}

}  // namespace
}  // namespace curatrix
