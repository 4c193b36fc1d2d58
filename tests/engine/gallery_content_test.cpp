#include "engine/gallery_content.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        const auto normal = GalleryHref(c.href);
        ASSERT_EQ(normal.has_value(), c.normal != nullptr);
        if (normal) {
            EXPECT_EQ(*normal, c.normal);
            EXPECT_EQ(IsNormalGalleryHref(c.href), *normal == c.href);
        } else {
            EXPECT_FALSE(IsNormalGalleryHref(c.href));
        }
    }
}

TEST(GalleryHrefSet, ComparesNormalForms) {
    GalleryHrefSet set;
    EXPECT_TRUE(set.Insert("images/a.png"));
    EXPECT_FALSE(set.Insert("images\\a.png"));  // the same file
    EXPECT_FALSE(set.Insert("../a.png"));       // refused
    EXPECT_TRUE(set.Contains("./images/a.png"));
    EXPECT_FALSE(set.Contains("images/b.png"));
    EXPECT_FALSE(set.Contains("../images/a.png"));
    for (int i = 0; i < 5000; ++i) {  // through several growths
        EXPECT_TRUE(set.Insert("file" + std::to_string(i)));
    }
    EXPECT_EQ(set.size(), 5001u);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(set.Contains("file" + std::to_string(i)));
    }
    EXPECT_FALSE(set.Contains("file5000"));
}

}  // namespace
}  // namespace curatrix
