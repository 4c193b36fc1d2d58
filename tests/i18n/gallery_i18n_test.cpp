/*
 * Tests CGalleryI18N, which loads a language pack from XML or from a zip and merges it into a
 * ManifestDocument. Package builds a document with a tree of items, and ExpectMerged checks what a
 * merge changes. kPack holds two manifests, and only the one whose id equals the document
 * identifier is applied. The pack's title replaces the item title for its language and keywords
 * are added. The pack's version replaces stringVersions, items the pack omits keep their strings,
 * and the document is marked modified.
 */
#include "i18n/gallery_i18n.h"

#include <gtest/gtest.h>

#include "formats/zip_archive.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

// The " Formen " title must come out trimmed, "&amp;" must come out decoded, and "Falsch" in
// pkg.other must never reach pkg.arts.
constexpr const char* kPack = R"(<?xml version="1.0" encoding="UTF-8"?>
<i18n language="de" xmlns:orvangallery="http://www.orvantechnologies.com/2006-01/gallery">
  <manifest id="pkg.arts" languagestringversion="1.2">
    <item id="folder.shapes"><title> Formen </title><keyword>Kunst</keyword><keyword>Form</keyword></item>
    <item id="folder.deep"><title>Tief &amp; unten</title></item>
  </manifest>
  <manifest id="pkg.other" languagestringversion="9"><item id="folder.shapes"><title>Falsch</title></item></manifest>
</i18n>)";

// The document starts with a de_AT version, an old "de" title on shapes, and folder.deep two
// levels down with no titles, so replacement, skipping and deep matching can all be checked.
std::unique_ptr<ManifestDocument> Package(const std::string& identifier) {
    auto document = std::make_unique<ManifestDocument>();
    document->metadata.identifier = identifier;
    document->stringVersions.Add("de_AT", "0.9");
    ManifestItem* shapes = document->NewOrganization()->NewItem();
    shapes->metadata.identifier = "folder.shapes";
    shapes->metadata.titles.Add("en", "Shapes");
    shapes->metadata.titles.Add("de", "Alt");
    ManifestItem* untouched = shapes->NewChild();
    untouched->metadata.identifier = "folder.untouched";
    untouched->metadata.titles.Add("en", "Untouched");
    ManifestItem* deep = untouched->NewChild();
    deep->metadata.identifier = "folder.deep";
    return document;
}

void ExpectMerged(const CGalleryI18N& pack) {
    auto document = Package("pkg.arts");
    ASSERT_EQ(pack.Merge(*document), S_OK);
    // The whole stringVersions list is replaced, so de_AT 0.9 is gone.
    EXPECT_EQ(document->stringVersions, (LanguageStrings{{"de", "1.2"}}));
    ManifestItem* shapes = document->organizations.front()->items.front();
    // Only the "de" title changes from "Alt" to "Formen", and the "en" title keeps its place.
    EXPECT_EQ(shapes->metadata.titles, (LanguageStrings{{"en", "Shapes"}, {"de", "Formen"}}));
    EXPECT_EQ(shapes->metadata.keywords, (LanguageStrings{{"de", "Kunst"}, {"de", "Form"}}));
    ManifestItem* untouched = shapes->children.front();
    EXPECT_EQ(untouched->metadata.titles, (LanguageStrings{{"en", "Untouched"}}));
    EXPECT_EQ(untouched->children.front()->metadata.titles,
              (LanguageStrings{{"de", "Tief & unten"}}));
    EXPECT_TRUE(document->modified);
}

TEST(GalleryI18N, MergesTheMatchingItemsFromXmlAndFromZip) {
    TempDir dir;
    test::WriteFile(dir / "i18n.xml", kPack);
    CGalleryI18N from_xml;
    ASSERT_EQ(from_xml.Load(dir / "i18n.xml"), S_OK);
    EXPECT_EQ(from_xml.language(), "de");
    ExpectMerged(from_xml);

    // With no stored name given, the archive holds i18n.xml, and the upper-case .ZIP name is still
    // read as an archive.
    ASSERT_TRUE(CreateArchiveWithFile(dir / "pack.ZIP", dir / "i18n.xml"));
    CGalleryI18N from_zip;
    ASSERT_EQ(from_zip.Load(dir / "pack.ZIP"), S_OK);
    ExpectMerged(from_zip);
}

TEST(GalleryI18N, OtherPackagesAndBadFiles) {
    TempDir dir;
    test::WriteFile(dir / "i18n.xml", kPack);
    CGalleryI18N pack;
    ASSERT_EQ(pack.Load(dir / "i18n.xml"), S_OK);
    auto other = Package("pkg.unknown");
    // An unknown identifier gives S_FALSE and leaves the document unchanged.
    EXPECT_EQ(pack.Merge(*other), S_FALSE);
    EXPECT_EQ(other->stringVersions, (LanguageStrings{{"de_AT", "0.9"}}));

    test::WriteFile(dir / "pack.txt", kPack);
    // Valid pack content in a .txt file is refused with E_FAIL.
    EXPECT_EQ(pack.Load(dir / "pack.txt"), E_FAIL);
    test::WriteFile(dir / "other.xml", "x");
    ASSERT_TRUE(CreateArchiveWithFile(dir / "empty.zip", dir / "other.xml"));
    EXPECT_EQ(pack.Load(dir / "empty.zip"), E_FAIL);
    test::WriteFile(dir / "broken.xml", "<i18n language=\"de\"><manifest id=\"x\">");
    // Unclosed XML gives a failure code, and only its sign is checked.
    EXPECT_LT(pack.Load(dir / "broken.xml"), 0);
}

}  // namespace
}  // namespace curatrix
