#include "app/configuration.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

TEST(Configuration, CategoriesKeepFirstShortIdAndSortByText) {
    TempDir dir;
    test::WriteFile(dir / "configuration.xml", R"(<?xml version="1.0"?>
<Anything>
  <Gallery GUID="{G}" DefaultSource="http://example.invalid/content" Extra="x">
    <Category ShortID="MATH" OrderString="9" GUID="{M}"/>
    <Category ShortID="ARTS" OrderString="10" GUID="{A}"/>
    <Category ShortID="MATH" OrderString="1" GUID="{M2}"/>
    <Category ShortID="SCI" OrderString="9" GUID="{S}"/>
    <Category ShortID="NOORDER" GUID="{N}"/>
    <Category ShortID="EMPTY" OrderString="" GUID="{E}"/>
    <Category OrderString="5" GUID="{X}"/>
  </Gallery>
</Anything>)");
    CConfiguration configuration;
    ASSERT_TRUE(configuration.Load(dir / "configuration.xml"));
    EXPECT_EQ(configuration.galleryGuid(), "{G}");
    EXPECT_EQ(configuration.defaultSource(), "http://example.invalid/content");
    EXPECT_EQ(configuration.count(), 3u);
    ASSERT_NE(configuration.FindByShortId("MATH"), nullptr);
    EXPECT_EQ(configuration.FindByShortId("MATH")->guid, "{M}");
    EXPECT_EQ(configuration.FindByShortId("math"), nullptr);
    EXPECT_EQ(configuration.FindByShortId("NOORDER"), nullptr);

    std::vector<std::string> order;
    for (const auto* entry : configuration.InDisplayOrder()) {
        order.push_back(entry->shortId);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ARTS", "MATH", "SCI"}));
}

TEST(Configuration, RefusedDocuments) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        bool loads;
    } cases[] = {
        {"missing.xml", nullptr, false},
        {"broken.xml", "<Root><Gallery GUID='x'></Root>", false},
        {"nogallery.xml", "<Root><Other/></Root>", false},
        {"empty-gallery.xml", "<Root><Gallery GUID='x'/></Root>", true},
    };
    for (const auto& c : cases) {
        if (c.content != nullptr) {
            test::WriteFile(dir / c.name, c.content);
        }
        CConfiguration configuration;
        std::string error;
        EXPECT_EQ(configuration.Load(dir / c.name, &error), c.loads) << c.name;
        if (!c.loads) {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
        } else {
            EXPECT_EQ(configuration.count(), 0u);
        }
    }
}

}  // namespace
}  // namespace curatrix
