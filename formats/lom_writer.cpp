#include "formats/lom_writer.h"

#include <string>

#include "formats/lom_date.h"
#include "formats/xml_namespaces.h"
#include "formats/xml_output.h"
#include "platform/text.h"

namespace curatrix {

namespace {

// The LOM building blocks over the output.
class LomElementWriter {
  public:
    explicit LomElementWriter(XmlOutput& out) : out_(out) {}

    void Start(std::string_view name) { out_.Start(name); }
    void End(std::string_view name) { out_.End(name); }
    void Attribute(std::string_view name, std::string_view value) { out_.Attribute(name, value); }
    void Text(std::string_view text) { out_.Text(text); }
    void TextElement(std::string_view name, std::string_view text) { out_.TextElement(name, text); }

    // <lom:string language="...">text</lom:string>, U+FEFF for an empty text.
    void LangString(std::string_view language, std::string_view text) {
        Start("lom:string");
        Attribute("language", language);
        Text(IsEmptyText(text) ? kByteOrderMarkUtf8 : text);
        End("lom:string");
    }
    void SourceValue(std::string_view parent, std::string_view value) {
        Start(parent);
        TextElement("lom:source", "LOMv1.0");
        TextElement("lom:value", value);
        End(parent);
    }

  private:
    XmlOutput& out_;
};

// The runs of every lom element that never change, rendered once. Each run starts with a
// start or end tag and leaves no start tag open (one that would be followed by text is
// closed with its ">" already), so appending it gives the bytes the steps would.
struct LomFragments {
    std::string head;       // metaMetadata, then general up to its identifier's catalog
    std::string technical;  // general's end up to the format's text
    std::string lifeCycle;  // the format's end, rights and the life cycle's start
    std::string version;    // up to the version's text
    std::string tail;       // the version's end to the lom element's end
};

const LomFragments& Fragments() {
    static const LomFragments fragments = [] {
        LomFragments made;
        const auto render = [](std::string& into, auto steps) {
            XmlOutput out;
            LomElementWriter lom(out);
            steps(lom);
            into = out.text();
        };
        render(made.head, [](LomElementWriter& lom) {
            lom.Start("lom:metaMetadata");
            lom.Start("lom:identifier");
            lom.TextElement("lom:catalog", "URI");
            lom.TextElement("lom:entry", kScormMetadataCatalogEntry);
            lom.End("lom:identifier");
            lom.TextElement("lom:metadataSchema", "LOMv1.0");
            lom.TextElement("lom:metadataSchema", "SCORM_CAM_v1.3");
            lom.End("lom:metaMetadata");
            lom.Start("lom:general");
            lom.Start("lom:identifier");
            lom.TextElement("lom:catalog", "URI");
        });
        render(made.technical, [](LomElementWriter& lom) {
            lom.End("lom:general");
            lom.Start("lom:technical");
            lom.Start("lom:format");
            lom.Text({});
        });
        render(made.lifeCycle, [](LomElementWriter& lom) {
            lom.End("lom:format");
            lom.End("lom:technical");
            lom.Start("lom:rights");
            lom.SourceValue("lom:cost", "no");
            lom.SourceValue("lom:copyrightAndOtherRestrictions", "yes");
            lom.Start("lom:description");
            lom.LangString(kDefaultLanguage, {});
            lom.End("lom:description");
            lom.End("lom:rights");
            lom.Start("lom:lifeCycle");
            lom.Text({});
        });
        render(made.version, [](LomElementWriter& lom) {
            lom.Start("lom:version");
            lom.Start("lom:string");
            lom.Attribute("language", kDefaultLanguage);
            lom.Text({});
        });
        render(made.tail, [](LomElementWriter& lom) {
            lom.End("lom:string");
            lom.End("lom:version");
            lom.SourceValue("lom:status", "final");
            lom.End("lom:lifeCycle");
            lom.End("lom:lom");
        });
        return made;
    }();
    return fragments;
}

}  // namespace

void AppendLom(XmlOutput& out, const LomRecord& record, bool namespaces_declared) {
    const LomFragments& fixed = Fragments();
    LomElementWriter lom(out);
    lom.Start("lom:lom");
    if (!namespaces_declared) {
        lom.Attribute("xmlns:lom", kLomNamespace);
        lom.Attribute("xmlns:orvangallery", kGalleryNamespace);
    }
    out.Markup(fixed.head);
    lom.TextElement("lom:entry", record.identifier);
    lom.End("lom:identifier");
    lom.Start("lom:title");
    if (record.titles.IsEmpty()) {
        lom.LangString(kDefaultLanguage, {});
    }
    for (const auto& title : record.titles) {
        lom.LangString(title.language, title.text);
    }
    lom.End("lom:title");
    lom.Start("lom:description");
    if (record.titles.IsEmpty()) {
        lom.LangString(kDefaultLanguage, {});
    } else {
        lom.LangString(record.titles.At(0).language, record.titles.At(0).text);
    }
    lom.End("lom:description");
    if (record.keywords.IsEmpty()) {
        lom.Start("lom:keyword");
        lom.LangString(kDefaultLanguage, {});
        lom.End("lom:keyword");
    }
    for (const auto& keyword : record.keywords) {
        lom.Start("lom:keyword");
        lom.LangString(keyword.language, keyword.text);
        lom.End("lom:keyword");
    }
    if (!IsEmptyText(record.sortOverride)) {
        lom.Start("orvangallery:sortoverride");
        lom.LangString(kDefaultLanguage, record.sortOverride);
        lom.End("orvangallery:sortoverride");
    }
    if (!IsEmptyText(record.originalId)) {
        lom.TextElement("orvangallery:originalid", record.originalId);
    }
    if (!IsEmptyText(record.showInLanguages)) {
        lom.TextElement("orvangallery:showinlanguages", record.showInLanguages);
    }
    if (!IsEmptyText(record.hideInLanguages)) {
        lom.TextElement("orvangallery:hideinlanguages", record.hideInLanguages);
    }
    out.Markup(fixed.technical);
    // The format must keep a text: U+FEFF when it counts as empty.
    lom.Text(IsEmptyText(record.format) ? kByteOrderMarkUtf8 : std::string_view(record.format));
    out.Markup(fixed.lifeCycle);
    if (record.creationTime != 0) {
        lom.TextElement(kCreationDateElement, FormatLomDate(record.creationTime, true));
    }
    // The version is escaped like every other text: a markup character in it would
    // otherwise make the whole manifest unreadable.
    out.Markup(fixed.version);
    lom.Text(IsEmptyText(record.version) ? kByteOrderMarkUtf8 : std::string_view(record.version));
    out.Markup(fixed.tail);
}

HResult WriteLom(IORVANXMLWriter& writer, const LomRecord& record, bool namespaces_declared) {
    XmlOutput out;
    AppendLom(out, record, namespaces_declared);
    // An empty raw text closes a start tag still open, as the element's own start would.
    const HResult hr = writer.WriteRawText({});
    return Failed(hr) ? hr : writer.WriteRaw(out.text());
}

}  // namespace curatrix
