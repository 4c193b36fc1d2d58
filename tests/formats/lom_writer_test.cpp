/*
 * Tests WriteLom through an in-memory XML writer. One test checks the placeholder text written for
 * an empty record. The other checks the element, and the position within it, where each record
 * field is written. Written runs WriteLom with the given flag and returns the writer's text.
 */
#include "formats/lom_writer.h"

#include <gtest/gtest.h>

#include "formats/lom_date.h"

namespace curatrix {
namespace {

// With declared set to true the output has no xmlns declarations. With false the root element
// declares the lom and orvangallery namespaces.
std::string Written(const LomRecord& record, bool declared = true) {
    auto writer = CreateXmlMemoryWriter();
    EXPECT_EQ(WriteLom(*writer, record, declared), S_OK);
    return writer->GetText();
}

const std::string kFeff = "\xEF\xBB\xBF";

TEST(WriteLom, EmptyRecordKeepsOneEnglishTitleDescriptionAndKeyword) {
    const std::string xml = Written(LomRecord{});
    const std::string empty_en = "<lom:string language=\"en\">" + kFeff + "</lom:string>";
    EXPECT_NE(xml.find("<lom:title>" + empty_en + "</lom:title><lom:description>" + empty_en +
                       "</lom:description><lom:keyword>" + empty_en + "</lom:keyword>"),
              std::string::npos)
        << xml;
    // An empty record writes no namespace declarations, no creation date for a zero time, and no
    // line breaks.
    EXPECT_EQ(xml.find("xmlns"), std::string::npos);
    EXPECT_EQ(xml.find("creationdate"), std::string::npos);
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    // An empty format is also written as the U+FEFF placeholder.
    EXPECT_NE(xml.find("<lom:technical><lom:format>" + kFeff + "</lom:format></lom:technical>"),
              std::string::npos);
}

TEST(WriteLom, FieldsInTheirPlacesAndOrder) {
    LomRecord record;
    record.identifier = "pkg-1";
    record.version = "1.0<b>";
    record.titles.Add("en", "Cats & Dogs");
    record.titles.Add("fr", "Chats");
    record.keywords.Add("en", "pets");
    record.sortOverride = "aaa";
    record.originalId = "orig";
    record.format = "image/png";
    record.creationTime = ParseLomDate("2008-02-29T10:20:30");
    // The false flag is passed so that the root element's namespace declarations can be checked.
    const std::string xml = Written(record, false);
    // The record has no description, so the writer fills the description from the English title,
    // escaped the same way.
    const char* in_order[] = {
        "<lom:lom xmlns:lom=\"http://ltsc.ieee.org/xsd/LOM\" xmlns:orvangallery=",
        "<lom:metaMetadata><lom:identifier><lom:catalog>URI</lom:catalog>",
        "<lom:general><lom:identifier><lom:catalog>URI</lom:catalog><lom:entry>pkg-1</lom:entry>",
        "<lom:title><lom:string language=\"en\">Cats &amp; Dogs</lom:string><lom:string "
        "language=\"fr\">Chats</lom:string></lom:title>",
        "<lom:description><lom:string language=\"en\">Cats &amp; "
        "Dogs</lom:string></lom:description>",
        "<lom:keyword><lom:string language=\"en\">pets</lom:string></lom:keyword>",
        "<orvangallery:sortoverride><lom:string "
        "language=\"en\">aaa</lom:string></orvangallery:sortoverride>",
        "<orvangallery:originalid>orig</orvangallery:originalid></lom:general>",
        "<lom:technical><lom:format>image/png</lom:format></lom:technical>",
        "<lom:rights><lom:cost><lom:source>LOMv1.0</lom:source><lom:value>no</lom:value></"
        "lom:cost>",
        "<lom:lifeCycle><orvangallery:creationdatetime>2008-02-29T10:20:30</"
        "orvangallery:creationdatetime>",
        "<lom:version><lom:string language=\"en\">1.0&lt;b&gt;</lom:string></lom:version>",
        "<lom:status><lom:source>LOMv1.0</lom:source><lom:value>final</lom:value></lom:status></"
        "lom:lifeCycle></lom:lom>",
    };
    // Each search starts where the previous piece was found, so the pieces must appear in this
    // order. Pieces that share a start position, such as the two identifier blocks, still match.
    std::size_t at = 0;
    for (const char* piece : in_order) {
        const auto found = xml.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\nin " << xml;
        at = found;
    }
}

}  // namespace
}  // namespace curatrix
