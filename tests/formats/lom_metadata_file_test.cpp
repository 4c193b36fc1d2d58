/*
 * Tests WriteMetadataXml and ReadMetadataXml, which store a LomRecord as the metadata.xml entry of
 * a package archive and read it back. The fixture builds packages from a scratch folder and reads
 * the raw entry text so the written bytes can be checked. It also points CURATRIX_TEMP_DIR at a
 * second folder that must be empty once each test ends, so a write that leaves a temporary file
 * behind fails. The tests cover a fresh write, an update that keeps foreign XML, the fallback when
 * old metadata is unusable, reads that leave fields alone when their elements are missing, and
 * failures.
 */
#include "formats/lom_metadata_file.h"

#include <gtest/gtest.h>

#include "formats/lom_date.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

// These are the UTF-8 bytes of U+FEFF, which the writer puts where a text is empty.
const std::string kFeff = "\xEF\xBB\xBF";

// Each test gets its own temporary folder, so that leftovers can be seen.
class LomMetadataFile : public ::testing::Test {
  protected:
    // This reads the entry straight from the archive, so tests see the exact bytes the writer
    // stored.
    std::string MetadataText(const fs::path& package) {
        std::string bytes;
        EXPECT_TRUE(ReadArchiveEntry(package, "metadata.xml", bytes));
        return bytes;
    }
    // A package holding an image and the given metadata text.
    fs::path PackageWith(const std::string& metadata) {
        // The source folder is removed after archiving, so the package is the only thing left in
        // dir_.
        test::WriteFile(dir_ / "src" / "item.png", "png");
        test::WriteFile(dir_ / "src" / "metadata.xml", metadata);
        const fs::path package = dir_ / "item.gallery";
        EXPECT_TRUE(CreateArchiveFromFolder(package, dir_ / "src"));
        RemoveTree(dir_ / "src");
        return package;
    }
    // Only temp_ is checked here. Files the tests leave in dir_ do not count.
    void TearDown() override { EXPECT_TRUE(fs::is_empty(temp_.path())) << "temporary file left"; }

    TempDir dir_;
    TempDir temp_;
    // Members are built in declaration order, so temp_ already exists when its path is taken here.
    test::ScopedEnv temp_env_{"CURATRIX_TEMP_DIR", temp_.path().string()};
};

// This record fills every field and mixes in &, <, > and non-ASCII text so that escaping is
// exercised.
LomRecord FullRecord() {
    LomRecord record;
    record.identifier = "http://gallery.curatrix.invalid/item/1";
    record.version = "2.1 <beta> & more";
    record.sortOverride = "Aardvark";
    record.format = "image/png";
    record.titles = {{"en", "Cats & Dogs"}, {"fr", "Chats et chiens"}, {"zh-TW", "貓"}};
    record.keywords = {{"en", "pets"}, {"en", "animals"}, {"fr", "animaux"}};
    record.creationTime = ParseLomDate("2008-02-29T10:20:30");
    record.originalId = "orig-17";
    record.showInLanguages = "en,fr";
    record.hideInLanguages = "de";
    return record;
}

TEST_F(LomMetadataFile, FreshFileReadsBackEveryField) {
    const fs::path package = PackageWith("<old/>");
    // The true argument asks for the fresh form. The image entry must still be in the package
    // after metadata.xml is rewritten.
    ASSERT_EQ(WriteMetadataXml(FullRecord(), package, true), S_OK);
    LomRecord read;
    ASSERT_EQ(ReadMetadataXml(package, read), S_OK);
    EXPECT_EQ(read, FullRecord());
    std::string png;
    EXPECT_TRUE(ReadArchiveEntry(package, "item.png", png));
    EXPECT_EQ(png, "png");
    // rfind with position 0 tests whether the text starts with the declaration, followed directly
    // by the root element with no line break.
    EXPECT_EQ(
        MetadataText(package).rfind(
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><lom:lom xmlns:lom=)", 0),
        0u);
}

TEST_F(LomMetadataFile, RecordWithoutTextsKeepsEnglishPlaceholders) {
    // The package does not exist yet, and the fresh write creates it.
    const fs::path package = dir_ / "new.gallery";  // made when missing
    ASSERT_EQ(WriteMetadataXml(LomRecord{}, package, true), S_OK);
    const std::string xml = MetadataText(package);
    const std::string empty_en = "<lom:string language=\"en\">" + kFeff + "</lom:string>";
    EXPECT_NE(xml.find("<lom:title>" + empty_en + "</lom:title><lom:description>" + empty_en +
                       "</lom:description><lom:keyword>" + empty_en + "</lom:keyword>"),
              std::string::npos)
        << xml;
    // A creationTime of 0 writes no creation date element at all.
    EXPECT_EQ(xml.find("creationdate"), std::string::npos);

    LomRecord read;
    // The preset value shows that a read clears sortOverride when lom:general is present, even if
    // that element holds no sort override.
    read.sortOverride = "stale";
    ASSERT_EQ(ReadMetadataXml(package, read), S_OK);
    // The U+FEFF placeholder reads back as an empty string under the English language.
    EXPECT_EQ(read.titles, (LanguageStrings{{"en", ""}}));  // an empty title is stored empty
    EXPECT_EQ(read.sortOverride, "");                       // cleared: lom:general exists
    EXPECT_EQ(read.creationTime, 0);
}

TEST_F(LomMetadataFile, UpdateKeepsForeignElementsAndReplacesOwnFields) {
    // This hand-made file has an XML comment, a foreign-namespace element between two keywords, an
    // extra LOM section, and text holding "]]>".
    const fs::path package = PackageWith(
        R"(<?xml version="1.0"?><!-- made by hand -->)"
        R"(<lom:lom xmlns:lom="http://ltsc.ieee.org/xsd/LOM" xmlns:x="urn:other">)"
        R"(<lom:general><lom:title><lom:string language="en">Old</lom:string></lom:title>)"
        R"(<lom:keyword><lom:string language="en">old1</lom:string></lom:keyword>)"
        R"(<x:rating scale="5">4</x:rating>)"
        R"(<lom:keyword><lom:string language="en">old2</lom:string></lom:keyword></lom:general>)"
        R"(<lom:educational><lom:context>school</lom:context></lom:educational>)"
        R"(<persistence>a]]>b</persistence></lom:lom>)");
    LomRecord record = FullRecord();
    // The false argument updates the existing XML instead of writing a fresh one.
    ASSERT_EQ(WriteMetadataXml(record, package, false), S_OK);

    const std::string xml = MetadataText(package);
    // The "]]>" is split across two CDATA sections because one section cannot contain it. The
    // writer also adds its own namespace declaration next to the foreign one.
    for (const char* kept : {R"(<x:rating scale="5">4</x:rating>)",
                             "<lom:educational><lom:context>school</lom:context></lom:educational>",
                             "<persistence><![CDATA[a]]]]><![CDATA[>b]]></persistence>",
                             R"(xmlns:x="urn:other")", "xmlns:orvangallery="}) {
        EXPECT_NE(xml.find(kept), std::string::npos) << kept << "\n" << xml;
    }
    // The old values of fields the record owns are replaced, and the XML comment is not carried
    // over.
    for (const char* gone : {"Old", "old1", "old2", "made by hand"}) {
        EXPECT_EQ(xml.find(gone), std::string::npos) << gone << "\n" << xml;
    }
    LomRecord read;
    ASSERT_EQ(ReadMetadataXml(package, read), S_OK);
    EXPECT_EQ(read, record);

    // Emptied fields come back empty (or as the U+FEFF that stands for empty).
    record.sortOverride.clear();
    record.originalId.clear();
    record.creationTime = 0;
    ASSERT_EQ(WriteMetadataXml(record, package, false), S_OK);
    LomRecord again;
    ASSERT_EQ(ReadMetadataXml(package, again), S_OK);
    EXPECT_EQ(again.sortOverride, "");
    EXPECT_EQ(again.originalId, "");
    EXPECT_EQ(again.creationTime, 0);
    EXPECT_EQ(again.titles, record.titles);
}

TEST_F(LomMetadataFile, UpdateFallsBackToTheFreshForm) {
    // Empty, malformed and non-XML metadata each make the update write the fresh form instead of
    // failing.
    for (const char* metadata : {"", "<lom:lom><unclosed></lom:lom>", "just text"}) {
        const fs::path package = PackageWith(metadata);
        ASSERT_EQ(WriteMetadataXml(FullRecord(), package, false), S_OK) << metadata;
        LomRecord read;
        ASSERT_EQ(ReadMetadataXml(package, read), S_OK);
        EXPECT_EQ(read, FullRecord());
    }
    // A package without metadata.xml.
    test::WriteFile(dir_ / "item.png", "png");
    // This archive holds only the image, so the update has no metadata.xml to merge into.
    ASSERT_TRUE(CreateArchiveWithFile(dir_ / "bare.gallery", dir_ / "item.png"));
    ASSERT_EQ(WriteMetadataXml(FullRecord(), dir_ / "bare.gallery", false), S_OK);
    LomRecord read;
    ASSERT_EQ(ReadMetadataXml(dir_ / "bare.gallery", read), S_OK);
    EXPECT_EQ(read, FullRecord());
}

TEST_F(LomMetadataFile, ReadingKeepsFieldsWhoseElementsAreMissing) {
    // A keyword with an empty language attribute is dropped, while the German one is kept.
    const fs::path package = PackageWith(
        R"(<lom:lom><lom:general><lom:keyword><lom:string language="">dropped</lom:string>)"
        R"(<lom:string language="de">Katze</lom:string></lom:keyword></lom:general></lom:lom>)");
    // Starting from a full record shows which fields a read overwrites and which it leaves as they
    // were.
    LomRecord read = FullRecord();
    ASSERT_EQ(ReadMetadataXml(package, read), S_OK);
    LomRecord expected = FullRecord();
    expected.keywords = {{"de", "Katze"}};
    expected.sortOverride.clear();  // its parent lom:general exists
    EXPECT_EQ(read, expected);      // titles kept: no lom:title

    // Malformed XML, a missing package and a package without metadata.xml each give E_FAIL.
    EXPECT_EQ(ReadMetadataXml(PackageWith("<broken"), read), E_FAIL);
    EXPECT_EQ(ReadMetadataXml(dir_ / "missing.gallery", read), E_FAIL);
    test::WriteFile(dir_ / "a.txt", "a");
    ASSERT_TRUE(CreateArchiveWithFile(dir_ / "bare.gallery", dir_ / "a.txt"));
    EXPECT_EQ(ReadMetadataXml(dir_ / "bare.gallery", read), E_FAIL);
    // The failed reads leave the record exactly as the successful read left it.
    EXPECT_EQ(read, expected);
}

TEST_F(LomMetadataFile, FailureToStoreLeavesNoTemporaryFile) {
    // The file is not an archive, so the update fails and the file keeps its bytes.
    test::WriteFile(dir_ / "not-an-archive.gallery", "plain text");
    EXPECT_EQ(WriteMetadataXml(FullRecord(), dir_ / "not-an-archive.gallery", false), E_FAIL);
    EXPECT_EQ(test::ReadFile(dir_ / "not-an-archive.gallery"), "plain text");
    // A fresh write into a folder that does not exist fails rather than creating the folder.
    EXPECT_EQ(WriteMetadataXml(FullRecord(), dir_ / "no-folder" / "x.gallery", true), E_FAIL);
    // TearDown checks the temporary folder.
}

}  // namespace
}  // namespace curatrix
