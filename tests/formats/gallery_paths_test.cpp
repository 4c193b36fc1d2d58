#include "formats/gallery_paths.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

class GalleryPathsTest : public ::testing::Test {
  protected:
    TempDir dir_;
    test::ScopedEnv root_{"CURATRIX_FOLDERS_ROOT", (dir_ / "root").string()};
    test::ScopedEnv temp_{"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()};
    test::ScopedEnv program_{"CURATRIX_PROGRAM_DIR", (dir_ / "program").string()};
};

TEST_F(GalleryPathsTest, DefaultLocationsAndFallbacks) {
    EXPECT_EQ(DefaultGalleryLocation(),
              dir_ / "root" / "common-appdata" / "Orvan Technologies Inc" / "Lesson Trove");
    // Neither gallery exists: still the program-relative path.
    EXPECT_EQ(DefaultGalleryManifest(), dir_ / "program" / "Gallery" / "imsmanifest.xml");
    test::WriteFile(DefaultApplicationFolder() / "Gallery" / "imsmanifest.xml", "x");
    EXPECT_EQ(DefaultGalleryManifest(), DefaultApplicationFolder() / "Gallery" / "imsmanifest.xml");
    EXPECT_EQ(PerUserContentManifest(), dir_ / "root" / "appdata" / "Orvan Technologies Inc" /
                                            "Gallery" / "My Content" / "imsmanifest.xml");
    EXPECT_EQ(UserContentFolder(true),
              dir_ / "root" / "documents" / "My Inkfolio Content" / "Cache (do not edit)");
    EXPECT_TRUE(fs::is_directory(LocalGalleryDataFolder()));
}

TEST_F(GalleryPathsTest, TemporaryNamesAreNumberedAndCreatedPrivately) {
    fs::create_directories(dir_ / "tmp");
    const auto first = CreateTemporaryFile("IKFTemp", ".xml");
    const auto second = CreateTemporaryFile("", ".xml");
    const auto third = CreateTemporaryFile("IKFTemp", ".xml");
    EXPECT_EQ(first, dir_ / "tmp" / "IKFTemp.xml");
    EXPECT_EQ(second, dir_ / "tmp" / "IKFTemp(1).xml");
    EXPECT_EQ(third, dir_ / "tmp" / "IKFTemp(2).xml");
    EXPECT_EQ(fs::status(first).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto folder = CreateTemporaryFolder("IKFTemp");
    EXPECT_EQ(folder, dir_ / "tmp" / "IKFTemp");  // files and folders share the rule, not names
    EXPECT_EQ(CreateTemporaryFolder("IKFTemp"), dir_ / "tmp" / "IKFTemp(1)");
}

TEST_F(GalleryPathsTest, IdentifiersAndHashes) {
    EXPECT_TRUE(std::regex_match(
        NewIdentifier(),
        std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_NE(NewIdentifier(), NewIdentifier());
    EXPECT_EQ(NewUniqueIdentifierUri("").rfind(
                  std::string(kUniqueIdHost) + "uniqueid?type=unknown&id=", 0),
              0u);
    EXPECT_EQ(NewItemIdentifier("t", "i"), "t/i");
    EXPECT_EQ(NewItemIdentifier("", "i").rfind(
                  std::string(kUniqueIdHost) + "uniqueid?type=activity&id=", 0),
              0u);
    EXPECT_EQ(GalleryNameHash(std::string_view("abc")), 0x0b885c8bu);
    EXPECT_EQ(GalleryNameHash(std::string_view("cba")), 0x0b88650bu);
    const auto cache = ManifestCacheFile(dir_ / "Some Gallery" / "imsmanifest.xml");
    EXPECT_TRUE(std::regex_match(cache.filename().string(),
                                 std::regex("some gallery_[0-9a-f]{8}\\.cache")));
}

TEST_F(GalleryPathsTest, ConverterSucceedsOnlyWhenItEndsWithATarget) {
    EXPECT_EQ(ConvertWithConverter(dir_ / "a.xbc", dir_ / "a.gallery"), E_FAIL);  // no converter
    const auto converter = dir_ / "program" / kConverterName;
    // A stand-in converter: copies its first argument to its second; "bad" exits without
    // output, "crash" is killed after writing its target.
    test::WriteFile(converter,
                    "#!/bin/sh\ncase \"$(basename \"$1\")\" in\n"
                    "  bad) exit 0 ;;\n"
                    "  crash) cp \"$1\" \"$2\"; kill -KILL $$ ;;\n"
                    "esac\ncp \"$1\" \"$2\"\n");
    fs::permissions(converter, fs::perms::owner_all);
    test::WriteFile(dir_ / "in file.xbc", "data");
    test::WriteFile(dir_ / "bad", "data");
    test::WriteFile(dir_ / "crash", "data");
    EXPECT_EQ(ConvertWithConverter(dir_ / "in file.xbc", dir_ / "out file.gallery"), S_OK);
    EXPECT_EQ(test::ReadFile(dir_ / "out file.gallery"), "data");
    EXPECT_EQ(ConvertWithConverter(dir_ / "bad", dir_ / "never.gallery"), E_FAIL);
    // A target left by a converter that did not end normally may be half written.
    EXPECT_EQ(ConvertWithConverter(dir_ / "crash", dir_ / "half.gallery"), E_FAIL);
    EXPECT_TRUE(fs::exists(dir_ / "half.gallery"));
}

}  // namespace
}  // namespace curatrix
