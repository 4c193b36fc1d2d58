// Manifests whose end tags do not match their start tags: the reader counts end tags without
// matching them, so the count can come out right while a node of the model never ended.
#include <gtest/gtest.h>

#include <string>

#include "formats/manifest_reader.h"

namespace curatrix {
namespace {

std::string Lom(const std::string& identifier) {
    return "<metadata><lom:lom><lom:general><lom:identifier><lom:entry>" + identifier +
           "</lom:entry></lom:identifier></lom:general></lom:lom></metadata>";
}

HResult Read(const std::string& text) {
    ManifestDocument document;
    ORVANSaxOpenXmlHandler handler(document, nullptr);
    return SaxParseBuffer(text.data(), text.size(), handler);
}

TEST(ManifestUnclosed, ANodeThatNeverEndsFailsTheRead) {
    const std::string folder = "<item identifier=\"F\"><title>f</title>" + Lom("folder");
    const std::string reference =
        "<item identifier=\"I\" identifierref=\"R\"><title>i</title>" + Lom("item");
    struct Case {
        const char* open_node;
        std::string inside;  // content of the organization
        int open_items;
        std::string closes;  // what ends those items properly
    } cases[] = {
        {"organization", folder + "</item>", 0, ""},
        {"folder", folder, 1, "</item>"},
        {"resource reference", folder + reference, 2, "</item></item>"},
    };
    const std::string head = "<manifest>" + Lom("package") + "<organizations><organization>";
    const std::string tail =
        "<resources><resource identifier=\"R\" href=\"a.txt\"/></resources></manifest>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open_node);
        // As many end tags under other names as the nodes left open, the organizations
        // element included (a resources element would already be refused there).
        std::string others;
        for (int n = 0; n < c.open_items + 2; ++n) {
            others += "</x>";
        }
        EXPECT_EQ(Read(head + c.inside + others + "</manifest>"), E_FAIL);
        // Properly ended, the same nodes read: the node left open is why the read fails.
        EXPECT_EQ(Read(head + c.inside + c.closes + Lom("organization") +
                       "</organization></organizations>" + tail),
                  S_OK);
    }
}

}  // namespace
}  // namespace curatrix
