/*
 * Tests the XML writer through IORVANXMLWriter in both its memory and file forms. Written runs a
 * script on a memory writer, closes it and returns the text, and a table pins the exact bytes for
 * tag collapsing, escaping, UTF-16 input, raw writes and the declaration. The file tests first
 * write the same large document to a file and to memory and require identical bytes. They then
 * check a failed creation, errors that stick after a full disk, calls after Close, and flushing
 * when an unclosed writer is destroyed.
 */
#include "formats/xml_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/file_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

// Close must return S_OK before GetText is read, so any deferred write error fails the calling
// test.
std::string Written(const std::function<void(IORVANXMLWriter&)>& script) {
    auto writer = CreateXmlMemoryWriter();
    script(*writer);
    EXPECT_EQ(writer->Close(), S_OK);
    return writer->GetText();
}

TEST(XmlWriter, WritesExactBytes) {
    // A start tag is held open until something follows it. An EndElement right after StartElement
    // collapses to <a/>, while an empty WriteTextElement gives <a></a>. WriteRaw bytes still land
    // inside the open tag, and WriteRawText closes it and writes unescaped. With three-part
    // attributes, part3 is dropped unless part2 is present, and all parts are escaped together.
    struct Case {
        const char* what;
        std::function<void(IORVANXMLWriter&)> script;
        std::string expected;
    } cases[] = {
        {"element without content is one empty-element tag",
         [](IORVANXMLWriter& w) {
             w.StartElement("a");
             w.EndElement("a");
         },
         "<a/>"},
        {"element with an empty text has a start and an end tag",
         [](IORVANXMLWriter& w) { EXPECT_TRUE(Succeeded(WriteTextElement(w, "a", ""))); },
         "<a></a>"},
        {"attribute value with ampersand and double quote",
         [](IORVANXMLWriter& w) {
             w.StartElement("a");
             w.WriteAttribute("v", "x&\"y");
             w.EndElement("a");
         },
         "<a v=\"x&amp;&quot;y\"/>"},
        {"three-part attribute: part3 only together with part2",
         [](IORVANXMLWriter& w) {
             w.StartElement("a");
             w.WriteAttribute("p", "x", std::nullopt, "z");
             w.WriteAttribute("q", "x", "y", std::nullopt);
             w.WriteAttribute("r", "x", "<", "z");
             w.EndElement("a");
         },
         "<a p=\"x\" q=\"xy\" r=\"x&lt;z\"/>"},
        {"UTF-16 attribute value is written as UTF-8",
         [](IORVANXMLWriter& w) {
             w.StartElement("a");
             w.WriteAttribute("t", std::u16string_view(u"\u00e9'"));
             w.EndElement("a");
         },
         "<a t=\"\xC3\xA9&apos;\"/>"},
        {"nesting, escaped text, multi-byte and control bytes kept",
         [](IORVANXMLWriter& w) {
             w.StartElement("lom:lom");
             w.StartElement("b");
             w.WriteText("1<2>0 \xE2\x82\xAC\t\x01");
             w.EndElement("b");
             w.EndElement("lom:lom");
         },
         "<lom:lom><b>1&lt;2&gt;0 \xE2\x82\xAC\t\x01</b></lom:lom>"},
        {"raw bytes leave the start tag open; raw text closes it unescaped",
         [](IORVANXMLWriter& w) {
             w.StartElement("a");
             w.WriteRaw(" x=\"1\"");
             w.WriteRawText("<b/>&amp;");
             w.EndElement("a");
         },
         "<a x=\"1\"><b/>&amp;</a>"},
        {"declaration is 55 bytes with no line end",
         [](IORVANXMLWriter& w) { w.WriteDeclaration(); },
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"},
    };
    // The case description is streamed so a mismatch names its case.
    for (const auto& c : cases) {
        EXPECT_EQ(Written(c.script), c.expected) << c.what;
    }
    // 55 bytes is the declaration with no trailing line break, which the file test relies on when
    // it checks for CR and LF.
    EXPECT_EQ(Written([](IORVANXMLWriter& w) { w.WriteDeclaration(); }).size(), 55u);
    // EscapeText replaces all five of & < > " and ' with entities, and an empty input stays empty.
    EXPECT_EQ(EscapeText("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(EscapeText(""), "");
}

// A document large enough to pass through the file buffer several times, with one piece
// larger than the buffer. The writes' results are not looked at: on a full disk they fail,
// and each test checks the document or the failure at its end.
void WriteLargeDocument(IORVANXMLWriter& w) {
    // Each of the 20000 items carries an escaped title with a two-byte UTF-8 character and an
    // empty metadata element, which collapses to <metadata/>.
    w.WriteDeclaration();
    w.StartElement("manifest");
    w.WriteAttribute("identifier", "id1");
    for (int i = 0; i < 20000; ++i) {
        w.StartElement("item");
        w.WriteAttribute("identifier", "id" + std::to_string(i));
        IgnoreResult(WriteTextElement(w, "title", "T\xC3\xA9 & <" + std::to_string(i) + ">"));
        w.StartElement("metadata");
        w.EndElement("metadata");
        w.EndElement("item");
    }
    // The trailing & on the 200 KiB text means the last escaped bytes must survive buffering; the
    // file test looks for x&amp; at the end.
    IgnoreResult(WriteTextElement(w, "big", std::string(200 * 1024, 'x') + "&"));
    w.EndElement("manifest");
}

TEST(XmlFileWriter, FileHoldsTheSameBytesAsMemoryOnOneLine) {
    TempDir dir;
    const auto path = dir / "imsmanifest.xml";
    // The old content must be gone afterwards, which shows that creation truncates the target.
    test::WriteFile(path, "old content that must go");
    std::unique_ptr<IORVANXMLWriter> writer;
    ASSERT_EQ(CreateXmlFileWriter(path, writer), S_OK);
    ASSERT_NE(writer, nullptr);
    WriteLargeDocument(*writer);
    // A file writer keeps no text in memory, so GetText returns an empty string.
    EXPECT_EQ(writer->GetText(), "");
    EXPECT_EQ(writer->Close(), S_OK);

    auto memory = CreateXmlMemoryWriter();
    WriteLargeDocument(*memory);
    const std::string expected = memory->GetText();

    const std::string bytes = test::ReadFile(path);
    EXPECT_GT(bytes.size(), 1024u * 1024u);
    EXPECT_TRUE(bytes == expected);  // not EXPECT_EQ: a mismatch would print megabytes
    // The whole document, over 1 MiB, holds no CR or LF, so the file is a single line.
    EXPECT_EQ(bytes.find_first_of("\r\n"), std::string::npos);
    EXPECT_TRUE(
        bytes.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><manifest "
                          "identifier=\"id1\">"));
    EXPECT_TRUE(bytes.ends_with("x&amp;</big></manifest>"));
}

TEST(XmlFileWriter, MissingFolderGivesFailureAndNoFile) {
    TempDir dir;
    const auto path = dir / "missing" / "imsmanifest.xml";
    std::unique_ptr<IORVANXMLWriter> writer = CreateXmlMemoryWriter();
    // Creation fails and resets the out parameter even though it held a memory writer, and no
    // folder is created along the way.
    EXPECT_EQ(CreateXmlFileWriter(path, writer), E_FAIL);
    EXPECT_EQ(writer, nullptr);
    EXPECT_FALSE(PathExists(path));
    EXPECT_FALSE(PathExists(dir / "missing"));
}

TEST(XmlFileWriter, FullDiskSurfacesAsFailure) {
    // /dev/full accepts an open but fails every write for lack of space, which lets the test reach
    // write errors.
    if (!PathExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::unique_ptr<IORVANXMLWriter> writer;
    ASSERT_EQ(CreateXmlFileWriter("/dev/full", writer), S_OK);
    // The declaration only fills the buffer, so no write error shows up until Flush.
    EXPECT_EQ(writer->WriteDeclaration(), S_OK);  // still in the buffer
    EXPECT_EQ(writer->Flush(), E_FAIL);
    // Sticky: every later operation and Close report it.
    EXPECT_EQ(writer->StartElement("a"), E_FAIL);
    EXPECT_EQ(writer->WriteText("x"), E_FAIL);
    EXPECT_EQ(writer->Close(), E_FAIL);

    // Without an explicit Flush, a document larger than the buffer fails during writing and
    // a small one at Close.
    ASSERT_EQ(CreateXmlFileWriter("/dev/full", writer), S_OK);
    WriteLargeDocument(*writer);
    // WriteLargeDocument overflows the buffer, so a flush inside it fails and the error sticks for
    // EndElement.
    EXPECT_EQ(writer->EndElement("x"), E_FAIL);
    EXPECT_EQ(writer->Close(), E_FAIL);
    ASSERT_EQ(CreateXmlFileWriter("/dev/full", writer), S_OK);
    // A small document stays in the buffer, so its failure surfaces only at Close.
    EXPECT_EQ(WriteTextElement(*writer, "a", "b"), S_OK);
    EXPECT_EQ(writer->Close(), E_FAIL);
}

TEST(XmlFileWriter, OperationsAfterCloseFail) {
    TempDir dir;
    std::unique_ptr<IORVANXMLWriter> writer;
    ASSERT_EQ(CreateXmlFileWriter(dir / "a.xml", writer), S_OK);
    EXPECT_EQ(WriteTextElement(*writer, "a", "b"), S_OK);
    EXPECT_EQ(writer->Close(), S_OK);
    // A second Close is harmless and still returns S_OK, but writes after Close fail.
    EXPECT_EQ(writer->Close(), S_OK);
    EXPECT_EQ(writer->StartElement("c"), E_FAIL);
    // Destroying a closed writer leaves the file as Close left it.
    writer.reset();
    EXPECT_EQ(test::ReadFile(dir / "a.xml"), "<a>b</a>");
}

TEST(XmlFileWriter, DestructorFlushesAnUnclosedWriter) {
    TempDir dir;
    {
        std::unique_ptr<IORVANXMLWriter> writer;
        ASSERT_EQ(CreateXmlFileWriter(dir / "a.xml", writer), S_OK);
        EXPECT_TRUE(Succeeded(WriteTextElement(*writer, "a", "b")));
    }
    // Leaving the scope destroys the writer without Close, and the destructor still writes out the
    // buffered bytes.
    EXPECT_EQ(test::ReadFile(dir / "a.xml"), "<a>b</a>");
}

}  // namespace
}  // namespace curatrix
