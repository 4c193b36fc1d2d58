/*
 * Tests the gallery href checks. GalleryHref turns a content path into its normal form, or refuses
 * it. IsNormalGalleryHref says whether a path already has that form. GalleryHrefRefusal gives the
 * reason for a refusal, or an empty string when there is none. GalleryHrefSet stores and finds
 * paths by their normal form. The table-driven tests pair each input with its expected form or
 * reason, so a new case is one more row.
 */
#include "engine/gallery_content.h"

#include <gtest/gtest.h>

#include "engine/gallery_installation.h"
#include "engine/package_journal.h"
#include "formats/package_archive.h"
#include "platform/gallery_lock.h"
#include "platform/work_folder.h"

namespace curatrix {
namespace {

// Backslashes become slashes, and "." segments and doubled slashes drop out. Refused are: empty
// and absolute paths, drive letters, any ".." segment, the gallery's manifest names at the top or
// under Uninstall in any letter case, and the run's working names. "imsmanifest_temp1.xml" is
// refused at the top but allowed under arts.
TEST(GalleryHref, NormalFormOrRefusal) {
    struct Case {
        const char* href;
        const char* normal;  // null: refused
    } cases[] = {
        {"a.png", "a.png"},
        {"images/cats/a b&c.png", "images/cats/a b&c.png"},
        {"images\\cats\\a.png", "images/cats/a.png"},
        {"./images//a.png", "images/a.png"},
        {"images/./a.png", "images/a.png"},
        {"Uninstaller/a.png", "Uninstaller/a.png"},
        {"sub/imsmanifest.xml", "sub/imsmanifest.xml"},
        {"", nullptr},
        {"/etc/passwd", nullptr},
        {"\\\\server\\share\\a.png", nullptr},
        {"C:\\a.png", nullptr},
        {"c:a.png", nullptr},
        {"..", nullptr},
        {"images/../../a.png", nullptr},
        {"images\\..\\a.png", nullptr},
        {"imsmanifest.xml", nullptr},
        {"IMSManifest.XML", nullptr},
        {"Uninstall/imsmanifest1.xml", nullptr},
        {"uninstall\\gallery_categories.xml", nullptr},
        {"UNINSTALL", nullptr},
        // Names of a run's own working files, which the run deletes again.
        {".curatrix-run-unfinished", nullptr},
        {"arts/.circle.svg.curatrix-partial", nullptr},
        {"arts/.Circle.svg.CURATRIX-partial", nullptr},
        {"arts/.curatrix-partial/a.png", nullptr},
        {"imsmanifest_temp1.xml", nullptr},
        {"IMSMANIFEST_TEMP.XML", nullptr},
        {"arts/imsmanifest_temp1.xml", "arts/imsmanifest_temp1.xml"},
        {"arts/curatrix-notes.txt", "arts/curatrix-notes.txt"},
        {"arts/circle.curatrix.svg", "arts/circle.curatrix.svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        // Every case is traced by its href, so a failing row names itself.
        const auto normal = GalleryHref(c.href);
        ASSERT_EQ(normal.has_value(), c.normal != nullptr);
        if (normal) {
            EXPECT_EQ(*normal, c.normal);
            // An href counts as normal only when normalising leaves it unchanged. For example,
            // "images\\cats\\a.png" normalises but is not itself normal.
            EXPECT_EQ(IsNormalGalleryHref(c.href), *normal == c.href);
        } else {
            EXPECT_FALSE(IsNormalGalleryHref(c.href));
        }
    }
}

TEST(GalleryHref, EveryWorkingNameARunWritesIsReserved) {
    // Content under one of these names would be written, recorded and then deleted by the
    // run's own clean-up.
    const std::string names[] = {
        std::string(CGalleryInstallation::kUnfinishedRunMarker),
        std::string(CGalleryInstallation::kPartialFolderName) + "/key.part",
        std::string(PackageJournal::kFileName),
        std::string(GalleryLock::kFileName),
        std::string(WorkFolder::kLockName),
        "arts/" + PartialNameFor("circle.svg"),
        ".curatrix-download-Ab12Cd-arts-shapes.zip",
        "imsmanifest_tempAb12Cd.xml",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Refusal here must come from the reserved-name rule, not from some other check.
        EXPECT_FALSE(GalleryHref(name));
        EXPECT_NE(GalleryHrefRefusal(name).find("reserved for the installer's working files"),
                  std::string::npos);
    }
}

TEST(GalleryHref, TheRefusalSaysWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "it is empty"},
        {"/etc/passwd", "absolute"},
        {"\\server\\share\\a.png", "absolute"},
        {"C:\\a.png", "drive letter"},
        {"images/../../a.png", "\"..\""},
        {"Uninstall/imsmanifest1.xml", "the gallery's own"},
        {"IMSMANIFEST.XML", "the gallery's own"},
        {".curatrix-journal", "working files"},
    };
    for (const auto& [href, reason] : cases) {
        SCOPED_TRACE(href);
        EXPECT_NE(GalleryHrefRefusal(href).find(reason), std::string::npos)
            << GalleryHrefRefusal(href);
    }
    // A tab or space inside a name is no reason to refuse, so the reason is empty.
    EXPECT_EQ(GalleryHrefRefusal("arts/a b\tc.png"), "");
}

TEST(GalleryHrefSet, ComparesNormalForms) {
    GalleryHrefSet set;
    EXPECT_TRUE(set.Insert("images/a.png"));
    EXPECT_FALSE(set.Insert("images\\a.png"));  // the same file
    EXPECT_FALSE(set.Insert("../a.png"));       // refused
    // The lookup normalises its argument too, so "./images/a.png" finds "images/a.png".
    EXPECT_TRUE(set.Contains("./images/a.png"));
    EXPECT_FALSE(set.Contains("images/b.png"));
    EXPECT_FALSE(set.Contains("../images/a.png"));
    for (int i = 0; i < 5000; ++i) {  // through several growths
        EXPECT_TRUE(set.Insert("file" + std::to_string(i)));
    }
    // 5001 is the first "images/a.png" plus the 5000 new names. The two refused inserts added
    // nothing.
    EXPECT_EQ(set.size(), 5001u);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(set.Contains("file" + std::to_string(i)));
    }
    // "file5000" was never inserted, so a lookup just past the last name must miss.
    EXPECT_FALSE(set.Contains("file5000"));
}

}  // namespace
}  // namespace curatrix
