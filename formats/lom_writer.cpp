#include "formats/lom_writer.h"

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

    // An element that must keep a text gets U+FEFF when the text counts as empty.
    void KeptTextElement(std::string_view name, std::string_view text) {
        TextElement(name, IsEmptyText(text) ? kByteOrderMarkUtf8 : text);
    }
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

}  // namespace

void AppendLom(XmlOutput& out, const LomRecord& record, bool namespaces_declared) {
    LomElementWriter lom(out);
    lom.Start("lom:lom");
    if (!namespaces_declared) {
        lom.Attribute("xmlns:lom", kLomNamespace);
        lom.Attribute("xmlns:orvangallery", kGalleryNamespace);
    }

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
    lom.End("lom:general");

    lom.Start("lom:technical");
    lom.KeptTextElement("lom:format", record.format);
    lom.End("lom:technical");

    lom.Start("lom:rights");
    lom.SourceValue("lom:cost", "no");
    lom.SourceValue("lom:copyrightAndOtherRestrictions", "yes");
    lom.Start("lom:description");
    lom.LangString(kDefaultLanguage, {});
    lom.End("lom:description");
    lom.End("lom:rights");

    lom.Start("lom:lifeCycle");
    if (record.creationTime != 0) {
        lom.TextElement(kCreationDateElement, FormatLomDate(record.creationTime, true));
    }
    // The version is escaped like every other text: a markup character in it would
    // otherwise make the whole manifest unreadable.
    lom.Start("lom:version");
    lom.LangString(kDefaultLanguage, record.version);
    lom.End("lom:version");
    lom.SourceValue("lom:status", "final");
    lom.End("lom:lifeCycle");

    lom.End("lom:lom");
}

HResult WriteLom(IORVANXMLWriter& writer, const LomRecord& record, bool namespaces_declared) {
    XmlOutput out;
    AppendLom(out, record, namespaces_declared);
    // An empty raw text closes a start tag still open, as the element's own start would.
    const HResult hr = writer.WriteRawText({});
    return Failed(hr) ? hr : writer.WriteRaw(out.text());
}

}  // namespace curatrix
