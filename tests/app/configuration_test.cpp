/*
 * Tests CConfiguration::Load on XML files written to a temporary folder. The tests cover which
 * Gallery attributes it reads, which Category elements it keeps and in what order, how TrustedKey
 * elements are decoded, and which GUIDs and category identifiers make it refuse the whole file. A
 * refusal returns false and fills the optional error string with the file's path and the reason on
 * one line. It also leaves the configuration with no gallery GUID and no categories. The root
 * element's name is not checked, and an attribute it does not know, such as Extra, does not stop
 * the load.
 */
#include "app/configuration.h"
#include "platform/ed25519.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

// Of seven categories, three are kept. A category without an OrderString, with an empty
// OrderString, or without a ShortID is dropped. The second MATH is ignored, so MATH keeps GUID
// ...0002 and order "9", not ...00FF and "1". Display order compares OrderString as text, so "10"
// sorts before "9" and ARTS comes ahead of MATH and SCI.
TEST(Configuration, CategoriesKeepFirstShortIdAndSortByText) {
    TempDir dir;
    test::WriteFile(dir / "configuration.xml", R"(<?xml version="1.0"?>
<Anything>
  <Gallery GUID="{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}" DefaultSource="http://example.invalid/content" Extra="x">
    <Category ShortID="MATH" OrderString="9" GUID="{A1B2C3D4-0002-4000-8000-000000000002}"/>
    <Category ShortID="ARTS" OrderString="10" GUID="{A1B2C3D4-0001-4000-8000-000000000001}"/>
    <Category ShortID="MATH" OrderString="1" GUID="{A1B2C3D4-0002-4000-8000-0000000000FF}"/>
    <Category ShortID="SCI" OrderString="9" GUID="{A1B2C3D4-0003-4000-8000-000000000003}"/>
    <Category ShortID="NOORDER" GUID="{A1B2C3D4-0004-4000-8000-000000000004}"/>
    <Category ShortID="EMPTY" OrderString="" GUID="{A1B2C3D4-0005-4000-8000-000000000005}"/>
    <Category OrderString="5" GUID="{A1B2C3D4-0006-4000-8000-000000000006}"/>
  </Gallery>
</Anything>)");
    CConfiguration configuration;
    ASSERT_TRUE(configuration.Load(dir / "configuration.xml"));
    EXPECT_EQ(configuration.galleryGuid(), "{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}");
    EXPECT_EQ(configuration.defaultSource(), "http://example.invalid/content");
    EXPECT_EQ(configuration.count(), 3u);
    ASSERT_NE(configuration.FindByShortId("MATH"), nullptr);
    EXPECT_EQ(configuration.FindByShortId("MATH")->guid, "{A1B2C3D4-0002-4000-8000-000000000002}");
    // Lookup by short id is case-sensitive.
    EXPECT_EQ(configuration.FindByShortId("math"), nullptr);
    // NOORDER is gone entirely, not just left out of the display order.
    EXPECT_EQ(configuration.FindByShortId("NOORDER"), nullptr);

    std::vector<std::string> order;
    for (const auto* entry : configuration.InDisplayOrder()) {
        order.push_back(entry->shortId);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ARTS", "MATH", "SCI"}));
}

// A missing file, XML whose Gallery is never closed, and a document with no Gallery are each
// refused with an error that names the file. A Gallery with no categories loads and reports a
// count of 0.
TEST(Configuration, RefusedDocuments) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        bool loads;
    } cases[] = {
        {"missing.xml", nullptr, false},
        {"broken.xml", "<Root><Gallery GUID='{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}'></Root>",
         false},
        {"nogallery.xml", "<Root><Other/></Root>", false},
        {"empty-gallery.xml",
         "<Root><Gallery GUID='{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}'/></Root>", true},
    };
    for (const auto& c : cases) {
        // missing.xml is never written, so Load meets a path that does not exist.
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

// Keys come back as the raw 32 decoded bytes, in the order their elements appear in the file.
TEST(Configuration, TrustedKeysAreRawKeysInFileOrderAndAMalformedOneRefusesTheFile) {
    TempDir dir;
    // Two keys of different fixed bytes, so a swap in order would show.
    const std::string first(32, '\x01');
    const std::string second(32, '\xfe');
    const auto write = [&](const std::string& keys) {
        test::WriteFile(dir / "configuration.xml",
                        "<Root><Gallery GUID=\"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}\">" + keys +
                            "</Gallery></Root>");
    };
    write("<TrustedKey>" + EncodeBase64(first) + "</TrustedKey><TrustedKey>" +
          EncodeBase64(second) + "</TrustedKey>");
    CConfiguration configuration;
    std::string error;
    ASSERT_TRUE(configuration.Load(dir / "configuration.xml", &error)) << error;
    EXPECT_EQ(configuration.trustedKeys(), (std::vector<std::string>{first, second}));

    // A signature, a key cut short, an empty element: none is a key.
    for (const std::string& bad :
         {EncodeBase64(std::string(64, 'x')), EncodeBase64(first).substr(0, 40), std::string()}) {
        // The first key is good and only the second is bad, yet the whole file is refused.
        write("<TrustedKey>" + EncodeBase64(first) + "</TrustedKey><TrustedKey>" + bad +
              "</TrustedKey>");
        // The same object that loaded two keys above is reused, so the empty check below shows
        // that a failed Load also clears keys from an earlier success.
        EXPECT_FALSE(configuration.Load(dir / "configuration.xml", &error)) << bad;
        // The error quotes the element text as it was written, before any decoding.
        EXPECT_NE(error.find("TrustedKey element \"" + bad +
                             "\": not one line of base64 of a 32-byte Ed25519 public key"),
                  std::string::npos)
            << error;
        EXPECT_TRUE(configuration.trustedKeys().empty());
    }
}

// The table shows that braces and upper case are optional, but a brace on one side only, doubled
// braces, a leading space, missing or moved hyphens, and a non-hex digit are refused. An empty
// GUID on a Category skips that category, while an empty GUID on the Gallery refuses the file.
TEST(Configuration, GuidsMustBeGuids) {
    TempDir dir;
    constexpr const char* kGood = "{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}";
    struct Case {
        std::string gallery;   // the Gallery's GUID attribute, XML-escaped
        std::string category;  // the Category ARTS's GUID attribute
        const char* refusal;   // what the error names; nullptr: the file loads
    } cases[] = {
        {kGood, kGood, nullptr},
        {"6f1d2c0b-5a47-4e8b-9c3d-2b7a1e0f4c55", "A1B2C3D4-0001-4000-8000-000000000001", nullptr},
        {kGood, "", nullptr},  // a category without a GUID is skipped, as before
        {"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}&#10;[HKEY_CU\\Software\\Evil]", kGood,
         "Gallery element: the GUID "
         "\"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}\\n[HKEY_CU\\Software\\Evil]\" "
         "is not a GUID"},
        {"", kGood, "Gallery element: the GUID \"\" is not a GUID"},
        {"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55", kGood, "Gallery element"},
        {"6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}", kGood, "Gallery element"},
        {"{{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}}", kGood, "Gallery element"},
        {" {6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}", kGood, "Gallery element"},
        {"{6F1D2C0B5A474E8B9C3D2B7A1E0F4C55}", kGood, "Gallery element"},
        {"{6F1D2C0B-5A47-4E8B-9C3D2-B7A1E0F4C55}", kGood, "Gallery element"},
        {"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C5G}", kGood, "Gallery element"},
        {kGood, "{A}", "Category element \"ARTS\": the GUID \"{A}\" is not a GUID"},
        {kGood, "{A1B2C3D4-0001-4000-8000-000000000001}&#13;&#10;x",
         "Category element \"ARTS\": the GUID \"{A1B2C3D4-0001-4000-8000-000000000001}\\r\\nx\""},
    };
    for (const auto& c : cases) {
        // Each case writes one Gallery holding one Category, ARTS, with the two GUIDs from the
        // table.
        test::WriteFile(dir / "configuration.xml", "<Root><Gallery GUID=\"" + c.gallery +
                                                       "\"><Category ShortID=\"ARTS\" "
                                                       "OrderString=\"1\" GUID=\"" +
                                                       c.category + "\"/></Gallery></Root>");
        CConfiguration configuration;
        std::string error;
        const bool loaded = configuration.Load(dir / "configuration.xml", &error);
        EXPECT_EQ(loaded, c.refusal == nullptr) << c.gallery << " " << c.category << ": " << error;
        if (c.refusal != nullptr) {
            // rfind at position 0 returning 0 means the error starts with the file path followed
            // by ": ".
            EXPECT_EQ(error.rfind((dir / "configuration.xml").string() + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            // The &#10; and &#13; entities decode to real line breaks, and the message escapes
            // them as \n and \r, so the error stays on one line.
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            // Nothing from a refused file is kept, not even the Gallery GUID read before the bad
            // category.
            EXPECT_TRUE(configuration.galleryGuid().empty());
            EXPECT_EQ(configuration.count(), 0u);
        }
    }
}

// Categories may name their collection by its category identifier below the base URI, which
// the Gallery element can set; identifiers below another base are refused.
TEST(Configuration, CategoryIdentifiersBelowTheCategoryBaseUri) {
    TempDir dir;
    const std::string kGallery = "<Gallery GUID=\"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}\"";
    // The default base with "/ARTS" appended, used as a category GUID.
    const std::string kDefaultArts = std::string(kDefaultCategoryBaseUri) + "/ARTS";
    // Without the attribute, or with it empty, the default base applies. A custom base accepts
    // identifiers below it, including percent-escaped ones and a base written with a trailing
    // slash. An identifier below the other base is refused. So is the base followed by "/" and
    // nothing else.
    struct Case {
        std::string base;      // the CategoryBaseURI attribute; empty: none
        std::string category;  // the Category's GUID
        const char* loads;     // the base it then reports; nullptr: refused
    } cases[] = {
        {"", kDefaultArts, kDefaultCategoryBaseUri.data()},
        {" CategoryBaseURI=\"\"", kDefaultArts, kDefaultCategoryBaseUri.data()},
        {" CategoryBaseURI=\"http://pub.example/cat\"", "http://pub.example/cat/SPECIAL%20NEEDS",
         "http://pub.example/cat"},
        {" CategoryBaseURI=\"http://pub.example/cat/\"", "http://pub.example/cat/ARTS",
         "http://pub.example/cat/"},
        {" CategoryBaseURI=\"http://pub.example/cat\"", kDefaultArts, nullptr},
        {"", "http://pub.example/cat/ARTS", nullptr},
        {"", std::string(kDefaultCategoryBaseUri) + "/", nullptr},
    };
    for (const auto& c : cases) {
        test::WriteFile(dir / "configuration.xml", "<Root>" + kGallery + c.base +
                                                       "><Category ShortID=\"ARTS\" "
                                                       "OrderString=\"1\" GUID=\"" +
                                                       c.category + "\"/></Gallery></Root>");
        CConfiguration configuration;
        std::string error;
        const bool loaded = configuration.Load(dir / "configuration.xml", &error);
        EXPECT_EQ(loaded, c.loads != nullptr) << c.base << " " << c.category << ": " << error;
        if (c.loads != nullptr) {
            // The base is reported as written, with a trailing slash if it had one.
            EXPECT_EQ(configuration.categoryBaseUri(), c.loads);
            ASSERT_NE(configuration.FindByShortId("ARTS"), nullptr);
            // The identifier is kept unchanged as the category's guid.
            EXPECT_EQ(configuration.FindByShortId("ARTS")->guid, c.category);
        } else {
            EXPECT_NE(error.find("nor an address below the category base URI"), std::string::npos)
                << error;
        }
    }
}

// Loads the example file two folders above the test data folder, so the shipped example has to
// pass every rule above.
TEST(Configuration, TheDemoConfigurationLoads) {
    CConfiguration configuration;
    std::string error;
    ASSERT_TRUE(configuration.Load(
        test::TestDataDir() / ".." / ".." / "examples" / "configuration.xml", &error))
        << error;
    EXPECT_EQ(configuration.count(), 3u);
}

}  // namespace
}  // namespace curatrix
