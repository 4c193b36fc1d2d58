/*
 * Exercises the SAX reader by feeding it buffers and files and recording every callback as compact
 * text in RecordingHandler, then comparing that log and the returned HResult with expected values.
 * The main table covers both what reaches the handler and failures, where callbacks made before
 * the error stay in the log. Other tests check four things: a handler status other than S_OK ends
 * the parse and is returned, the optional offset is written only when parsing fails, startElement
 * reports where reading continues, and attribute lookup works. SaxParseFile is checked for
 * file-level errors that happen before any callback.
 */
#include "formats/sax_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

// A null SaxString prints as null and an empty one as '', so z with no value logs z=null while
// empty="" would log empty=''.
std::string Show(const SaxString& s) {
    return s.data == nullptr ? "null" : "'" + std::string(s.view()) + "'";
}

// Writes every event as text: "D" start of document, "<name a='1' b=null|text>" for
// startElement, "</name>" for endElement, "/D" end of document.
class RecordingHandler : public ORVANSaxContentHandler {
  public:
    std::string log;
    std::string stop_at;  // startElement of this name returns stop_status
    // Returned from startElement of the stop_at element; HandlerStatusStopsTheParse sets it to
    // S_FALSE and E_ABORT.
    HResult stop_status = S_OK;

    HResult startDocument() override {
        log += "D";
        return S_OK;
    }
    HResult endDocument() override {
        log += "/D";
        return S_OK;
    }
    HResult startElement(const SaxString& uri, const SaxString& local, const SaxString& qname,
                         const SaxAttributes& attributes, const SaxString& text,
                         std::size_t position, std::size_t length) override {
        // The reader reports no namespace URI and passes the prefixed name as both local and
        // qualified name, which is why "lom:lom" keeps its prefix in the log.
        EXPECT_EQ(uri.data, nullptr);
        EXPECT_TRUE(local == qname);
        // position is an offset into the parsed buffer and length is that buffer's size, so
        // position can reach but never pass length.
        EXPECT_LE(position, length);
        log += "<" + std::string(qname.view());
        // Attributes are listed in source order, as index i runs from 0 to count() - 1.
        for (std::uint32_t i = 0; i < attributes.count(); ++i) {
            log += " " + std::string(attributes.name(i).view()) + "=" + Show(attributes.value(i));
        }
        // text is the character data right after the start tag and before any child, or null when
        // that stretch is only whitespace.
        log += "|" + Show(text) + ">";
        // Any status other than S_OK ends the parse at this element, so its endElement and
        // endDocument never run.
        return qname == stop_at ? stop_status : S_OK;
    }
    HResult endElement(const SaxString& uri, const SaxString& local, const SaxString& qname,
                       std::size_t position, std::size_t length) override {
        EXPECT_EQ(uri.data, nullptr);
        EXPECT_TRUE(local == qname);
        EXPECT_LE(position, length);
        log += "</" + std::string(qname.view()) + ">";
        return S_OK;
    }
};

// Builds a self-closing <a> with attributes n0 to n(count-1), each set to "v"; the cases show that
// 19 attributes parse and 20 fail.
std::string ManyAttributes(int count) {
    std::string xml = "<a";
    for (int i = 0; i < count; ++i) {
        xml += " n" + std::to_string(i) + "=\"v\"";
    }
    return xml + "/>";
}

TEST(SaxParseBuffer, ReportsEventsAndFailures) {
    // Notes read from the cases below. Text before the root is ignored. Single quotes are not
    // value delimiters, so q='v' yields 'v' with its quotes. Entities are not decoded. Text stops
    // at the first child, so "t1<b/>t2" gives 't1'. Comments and CDATA inside text stay raw. End
    // tags are counted, not matched by name, so <a></b> passes. startDocument fires before any
    // check, so every failure logs at least "D".
    struct Case {
        std::string xml;
        HResult result;
        std::string log;
    } cases[] = {
        // What reaches the handler.
        {"plain text, no tags", S_OK, "D/D"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x>\">]>\n<a/>  trailing", S_OK,
         "D<a|null></a>/D"},
        {"<a x=\"1\" y=2 z/>", S_OK, "D<a x='1' y='2' z=null|null></a>/D"},
        {"<a q='v' r = \"a b\" >t</a>", S_OK, "D<a q=''v'' r='a b'|'t'></a>/D"},
        {"<a>t1<b/>t2</a>", S_OK, "D<a|'t1'><b|null></b></a>/D"},
        {"<a>  t &amp; u\n</a>", S_OK, "D<a|'  t &amp; u\n'></a>/D"},
        {"<a> \n </a>", S_OK, "D<a|null></a>/D"},
        {"<a></b>", S_OK, "D<a|null></b>/D"},
        {"<a> <!-- <x> --> <?pi x?><b/><!--c--></a>", S_OK, "D<a|null><b|null></b></a>/D"},
        {"<a><!-- c -->t</a>", S_OK, "D<a|'<!-- c -->t'></a>/D"},
        {"<a><![CDATA[x<y]]></a>", S_OK, "D<a|'<![CDATA[x<y]]>'></a>/D"},
        {"<a x=\"<!--\"-->\"/>", S_OK, "D<a x='<!--\"-->'|null></a>/D"},
        {"<lom:lom xmlns:lom=\"u\"><lom:string language=\"en\">T</lom:string></lom:lom>", S_OK,
         "D<lom:lom xmlns:lom='u'|null><lom:string language='en'|'T'></lom:string></lom:lom>/D"},
        {ManyAttributes(19), S_OK,
         "D<a" +
             [] {
                 // Builds the expected " n0='v' ... n18='v'" listing for the 19-attribute case.
                 std::string s;
                 for (int i = 0; i < 19; ++i)
                     s += " n" + std::to_string(i) + "='v'";
                 return s;
             }() +
             "|null></a>/D"},
        // Failures: callbacks made before them stand.
        {"", E_FAIL, "D"},
        {"  <?xml version=\"1.0\"?> \r\n\t", E_FAIL, "D"},
        {"<?xml version=\"1.0\"", E_FAIL, "D"},
        {ManyAttributes(20), E_FAIL, "D"},
        {"<a><b></a>", E_FAIL, "D<a|null><b|null></a>"},
        {"</a>", E_FAIL, "D</a>"},
        {"<a>", E_FAIL, "D"},
        {"<a> \n", E_FAIL, "D"},
        {"<a", E_FAIL, "D"},
        {"<a x=\"1", E_FAIL, "D"},
        {"<a x=1", E_FAIL, "D"},
        {"<a x", E_FAIL, "D"},
        {"<a x=", E_FAIL, "D"},
        {"<a/", E_FAIL, "D"},
        {"<a/></a", E_FAIL, "D<a|null></a>"},
        {"<a/><?pi", E_FAIL, "D<a|null></a>"},
        {"<!DOCTYPE a [ <a/>", E_FAIL, "D"},
        {"<!DOCTYPE a ]><a/>", E_FAIL, "D"},
        {"<!DOCTYPE a", E_FAIL, "D"},
    };
    // A fresh handler per case keeps logs from running into each other, and streaming c.xml names
    // the failing input.
    for (const auto& c : cases) {
        RecordingHandler handler;
        EXPECT_EQ(SaxParseBuffer(c.xml.data(), c.xml.size(), handler), c.result) << c.xml;
        EXPECT_EQ(handler.log, c.log) << c.xml;
    }
}

// Both the success code S_FALSE and the failure E_ABORT stop the parse at <b>, and the handler's
// own status is what SaxParseBuffer returns.
TEST(SaxParseBuffer, HandlerStatusStopsTheParse) {
    const std::string xml = "<a><b x=\"1\"/><c>t</c></a>";
    for (const HResult status : {S_FALSE, E_ABORT}) {
        RecordingHandler handler;
        handler.stop_at = "b";
        handler.stop_status = status;
        EXPECT_EQ(SaxParseBuffer(xml.data(), xml.size(), handler), status);
        EXPECT_EQ(handler.log, "D<a|null><b x='1'|null>");
    }
}

// Offset is preset to 12345 so the test can tell whether it was written. "<a><b x=\"1" and
// "<a><b></b>" are each 10 bytes long, so both fail at the end of the buffer. The middle case ends
// just after n19="v", whose 7 bytes follow the start of "n19=".
TEST(SaxParseBuffer, FailureOffsetSaysWhereReadingStopped) {
    struct Case {
        std::string xml;
        std::size_t offset;
    } cases[] = {
        {"<a><b x=\"1", 10},
        // just after the twentieth attribute
        {"<a><b/>" + ManyAttributes(20), ("<a><b/>" + ManyAttributes(20)).find("n19=") + 7},
        {"<a><b></b>", 10},
    };
    for (const auto& c : cases) {
        RecordingHandler handler;
        std::size_t offset = 12345;
        EXPECT_EQ(SaxParseBuffer(c.xml.data(), c.xml.size(), handler, &offset), E_FAIL) << c.xml;
        EXPECT_EQ(offset, c.offset) << c.xml;
    }
    RecordingHandler handler;
    std::size_t offset = 12345;
    const std::string good = "<a/>";
    EXPECT_EQ(SaxParseBuffer(good.data(), good.size(), handler, &offset), S_OK);
    // On success the offset is left untouched.
    EXPECT_EQ(offset, 12345u);
}

// In "<a>text<b/></a>", <a> reports 7, just past "text", where the next '<' starts. <b/> spans
// offsets 7 to 10 and reports 11, the byte after its '>'.
TEST(SaxParseBuffer, PositionIsWhereReadingContinues) {
    struct Handler : ORVANSaxContentHandler {
        std::vector<std::size_t> positions;
        std::size_t length = 0;
        HResult startElement(const SaxString&, const SaxString&, const SaxString&,
                             const SaxAttributes&, const SaxString&, std::size_t position,
                             std::size_t buffer_length) override {
            positions.push_back(position);
            length = buffer_length;
            return S_OK;
        }
    } handler;
    const std::string xml = "<a>text<b/></a>";
    ASSERT_EQ(SaxParseBuffer(xml.data(), xml.size(), handler), S_OK);
    EXPECT_EQ(handler.positions, (std::vector<std::size_t>{7, 11}));
    EXPECT_EQ(handler.length, xml.size());
}

// Lookup is exact and case-sensitive, and the first of two duplicate names wins (href is index 1,
// not 2). A missing or partial name such as "hre" gives count(), here 4. An absent value has null
// data, while an empty value has non-null data and zero length.
TEST(SaxAttributes, LooksUpTheFirstExactName) {
    struct Handler : ORVANSaxContentHandler {
        HResult startElement(const SaxString&, const SaxString&, const SaxString&,
                             const SaxAttributes& a, const SaxString&, std::size_t,
                             std::size_t) override {
            EXPECT_EQ(a.count(), 4u);
            EXPECT_EQ(a.IndexOf("href"), 1u);
            EXPECT_TRUE(a.Value("href") == "first");
            EXPECT_EQ(a.IndexOf("HREF"), 3u);
            EXPECT_EQ(a.IndexOf("hre"), 4u);
            EXPECT_EQ(a.Value("missing").data, nullptr);
            EXPECT_TRUE(a.Value("empty").empty());
            EXPECT_NE(a.Value("empty").data, nullptr);
            EXPECT_TRUE(a.Value("empty") != a.Value("href"));
            return S_OK;
        }
    } handler;
    const std::string xml = "<a empty=\"\" href=\"first\" href=\"second\" HREF=\"x\"/>";
    EXPECT_EQ(SaxParseBuffer(xml.data(), xml.size(), handler), S_OK);
}

// File errors come back before startDocument, so the untouched log stays empty. An empty file
// gives E_INVALIDARG. A missing file gives ENOENT (2) in the low 16 bits under 0x8007, which is
// 0x80070002. A folder fails with the same 0x8007 high word.
TEST(SaxParseFile, ParsesAMappedFileAndReportsFileErrors) {
    TempDir dir;
    test::WriteFile(dir / "doc.xml", "<?xml version=\"1.0\"?><a x=\"1\">t</a>");
    test::WriteFile(dir / "empty.xml", "");
    RecordingHandler handler;
    EXPECT_EQ(SaxParseFile(dir / "doc.xml", handler), S_OK);
    EXPECT_EQ(handler.log, "D<a x='1'|'t'></a>/D");

    RecordingHandler untouched;
    EXPECT_EQ(SaxParseFile(dir / "empty.xml", untouched), E_INVALIDARG);
    EXPECT_EQ(SaxParseFile(dir / "missing.xml", untouched), HResultFromErrno(ENOENT));
    EXPECT_EQ(HResultFromErrno(ENOENT), static_cast<HResult>(0x80070002u));
    const HResult folder = SaxParseFile(dir.path(), untouched);
    EXPECT_TRUE(Failed(folder));
    EXPECT_EQ(static_cast<std::uint32_t>(folder) & 0xFFFF0000u, 0x80070000u);
    EXPECT_EQ(untouched.log, "");

    // The fuzz seeds kept beside the tests are well-formed for this reader.
    for (const auto& entry : std::filesystem::directory_iterator(test::TestDataDir() / "xml")) {
        // Each seed file gets its own handler, and the streamed path names the seed that fails.
        RecordingHandler seed;
        EXPECT_EQ(SaxParseFile(entry.path(), seed), S_OK) << entry.path();
    }
}

}  // namespace
}  // namespace curatrix
