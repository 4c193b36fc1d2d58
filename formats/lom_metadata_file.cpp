#include "formats/lom_metadata_file.h"

#include <tinyxml2.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "formats/gallery_paths.h"
#include "formats/lom_date.h"
#include "formats/lom_writer.h"
#include "formats/xml_namespaces.h"
#include "formats/xml_writer.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

// Two choices about the update form, made so that whatever is written is read back:
// - the creation date goes into "orvangallery:creationdatetime" (kCreationDateElement), the
//   name both readers look for, in the fresh form (WriteLom) and in the update form alike;
// - the sort override is written as a lom:string child with language "en", as the fresh form
//   writes it and the reader expects it, not as the direct text of its element.

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;
using tinyxml2::XMLText;

using Path = std::initializer_list<const char*>;

// The first child of each name at each step; nullptr when one is missing.
XMLElement* Find(XMLElement* from, Path path) {
    for (const char* name : path) {
        if (from == nullptr) {
            return nullptr;
        }
        from = from->FirstChildElement(name);
    }
    return from;
}

// The text of an element: its first child when that is a text node.
std::string TextOf(const XMLElement* element) {
    const XMLNode* first = element->FirstChild();
    const XMLText* text = first != nullptr ? first->ToText() : nullptr;
    return text != nullptr && text->Value() != nullptr ? std::string(text->Value()) : std::string();
}

const char* LanguageOf(const XMLElement* element) {
    const char* language = element->Attribute("language");
    return language != nullptr ? language : "";
}

void ReadRecord(XMLElement* root, LomRecord& record) {
    if (XMLElement* e = Find(root, {"lom:general", "lom:identifier", "lom:entry"})) {
        record.identifier = TextOf(e);
    }
    if (XMLElement* e = Find(root, {"lom:lifeCycle", "lom:version", "lom:string"})) {
        record.version = TextOf(e);
    }
    if (XMLElement* e = Find(root, {"lom:technical", "lom:format"})) {
        record.format = TextOf(e);
    }
    if (XMLElement* title = Find(root, {"lom:general", "lom:title"})) {
        record.titles.Clear();
        for (XMLElement* s = title->FirstChildElement("lom:string"); s != nullptr;
             s = s->NextSiblingElement("lom:string")) {
            const std::string text = TextOf(s);
            record.titles.Add(LanguageOf(s), IsEmptyText(text) ? std::string_view() : text);
        }
    }
    if (XMLElement* general = Find(root, {"lom:general"})) {
        record.keywords.Clear();
        for (XMLElement* k = general->FirstChildElement("lom:keyword"); k != nullptr;
             k = k->NextSiblingElement("lom:keyword")) {
            for (XMLElement* s = k->FirstChildElement("lom:string"); s != nullptr;
                 s = s->NextSiblingElement("lom:string")) {
                if (*LanguageOf(s) != '\0') {
                    record.keywords.Add(LanguageOf(s), TextOf(s));
                }
            }
        }
        record.sortOverride.clear();
        if (XMLElement* e = Find(general, {"orvangallery:sortoverride", "lom:string"})) {
            if (const std::string text = TextOf(e); !IsEmptyText(text)) {
                record.sortOverride = text;
            }
        }
    }
    if (XMLElement* e = Find(root, {"lom:lifeCycle", "orvangallery:creationdatetime"})) {
        record.creationTime = ParseLomDate(TextOf(e));
    }
    const struct {
        const char* name;
        std::string* field;
    } optional_texts[] = {
        {"orvangallery:originalid", &record.originalId},
        {"orvangallery:showinlanguages", &record.showInLanguages},
        {"orvangallery:hideinlanguages", &record.hideInLanguages},
    };
    for (const auto& [name, field] : optional_texts) {
        if (XMLElement* e = Find(root, {"lom:general", name})) {
            if (const std::string text = TextOf(e); !IsEmptyText(text)) {
                *field = text;
            }
        }
    }
}

bool ParseMetadata(const std::filesystem::path& package, XMLDocument& document) {
    std::string bytes;
    return ReadArchiveEntry(package, kMetadataFileName, bytes) &&
           document.Parse(bytes.data(), bytes.size()) == tinyxml2::XML_SUCCESS &&
           document.RootElement() != nullptr;
}

// --- Update form -------------------------------------------------------------------------

// The element at the path below from, made (with every missing element on the way) when absent.
XMLElement* FindOrMake(XMLElement* from, Path path) {
    for (const char* name : path) {
        XMLElement* next = from->FirstChildElement(name);
        if (next == nullptr) {
            next = from->InsertNewChildElement(name);
        }
        from = next;
    }
    return from;
}

const char* KeptText(const std::string& text) {
    return IsEmptyText(text) ? kByteOrderMarkUtf8.data() : text.c_str();
}

// A lom:string with a language: made ones get "en", as the fresh form writes them.
XMLElement* LangString(XMLElement* parent, const char* language, const std::string& text) {
    XMLElement* string = parent->InsertNewChildElement("lom:string");
    string->SetAttribute("language", language);
    string->SetText(KeptText(text));
    return string;
}

void SetLangString(XMLElement* root, Path path, const std::string& text) {
    XMLElement* string = FindOrMake(root, path);
    if (string->Attribute("language") == nullptr) {
        string->SetAttribute("language", std::string(kDefaultLanguage).c_str());
    }
    string->SetText(KeptText(text));
}

void ApplyRecord(XMLElement* root, const LomRecord& record) {
    // Elements of the gallery namespace may be made below; their prefix must stay declared.
    if (root->Attribute("xmlns:lom") == nullptr) {
        root->SetAttribute("xmlns:lom", std::string(kLomNamespace).c_str());
    }
    if (root->Attribute("xmlns:orvangallery") == nullptr) {
        root->SetAttribute("xmlns:orvangallery", std::string(kGalleryNamespace).c_str());
    }
    FindOrMake(root, {"lom:general", "lom:identifier", "lom:entry"})
        ->SetText(KeptText(record.identifier));
    SetLangString(root, {"lom:lifeCycle", "lom:version", "lom:string"}, record.version);
    FindOrMake(root, {"lom:technical", "lom:format"})->SetText(KeptText(record.format));
    FindOrMake(root, {"lom:general", "orvangallery:originalid"})
        ->SetText(KeptText(record.originalId));
    FindOrMake(root, {"lom:general", "orvangallery:showinlanguages"})
        ->SetText(KeptText(record.showInLanguages));
    FindOrMake(root, {"lom:general", "orvangallery:hideinlanguages"})
        ->SetText(KeptText(record.hideInLanguages));
    SetLangString(root, {"lom:general", "orvangallery:sortoverride", "lom:string"},
                  record.sortOverride);

    XMLElement* title = FindOrMake(root, {"lom:general", "lom:title"});
    title->DeleteChildren();
    for (const auto& [language, text] : record.titles) {
        LangString(title, language.c_str(), text);
    }

    XMLElement* general = FindOrMake(root, {"lom:general"});
    while (XMLElement* keyword = general->FirstChildElement("lom:keyword")) {
        general->DeleteChild(keyword);
    }
    for (const auto& [language, text] : record.keywords) {
        LangString(general->InsertNewChildElement("lom:keyword"), language.c_str(), text);
    }

    FindOrMake(root, {"lom:lifeCycle", std::string(kCreationDateElement).c_str()})
        ->SetText(FormatLomDate(record.creationTime, true).c_str());
}

// A CDATA section cannot hold "]]>", so the text is split around it.
std::string CData(std::string_view text) {
    std::string out = "<![CDATA[";
    for (std::size_t at; (at = text.find("]]>")) != std::string_view::npos;) {
        out.append(text.substr(0, at + 2)).append("]]><![CDATA[");
        text.remove_prefix(at + 2);
    }
    out.append(text).append("]]>");
    return out;
}

// Start tag, attributes in order, the first text child, the child elements, end tag.
// Comments, declarations and other nodes are left out. The parser bounds the depth.
HResult WriteElement(IORVANXMLWriter& writer, const XMLElement* element) {
    const char* name = element->Name();
    HResult hr = writer.StartElement(name);
    for (const auto* a = element->FirstAttribute(); a != nullptr && Succeeded(hr); a = a->Next()) {
        hr = writer.WriteAttribute(a->Name(), a->Value());
    }
    for (const XMLNode* child = element->FirstChild(); child != nullptr && Succeeded(hr);
         child = child->NextSibling()) {
        if (const XMLText* text = child->ToText()) {
            hr = std::string_view(name) == "persistence" ? writer.WriteRawText(CData(text->Value()))
                                                         : writer.WriteText(text->Value());
            break;
        }
    }
    for (const XMLElement* child = element->FirstChildElement(); child != nullptr && Succeeded(hr);
         child = child->NextSiblingElement()) {
        hr = WriteElement(writer, child);
    }
    return Succeeded(hr) ? writer.EndElement(name) : hr;
}

HResult WriteUpdated(const LomRecord& record, const std::filesystem::path& package,
                     const std::filesystem::path& temp) {
    XMLDocument document;
    if (!ParseMetadata(package, document)) {
        return E_FAIL;
    }
    ApplyRecord(document.RootElement(), record);
    std::unique_ptr<IORVANXMLWriter> writer;
    HResult hr = CreateXmlFileWriter(temp, writer);
    if (Succeeded(hr)) {
        hr = writer->WriteDeclaration();
    }
    if (Succeeded(hr)) {
        hr = WriteElement(*writer, document.RootElement());
    }
    if (Succeeded(hr)) {
        hr = writer->Close();
    }
    return hr;
}

HResult WriteFresh(const LomRecord& record, const std::filesystem::path& temp) {
    std::unique_ptr<IORVANXMLWriter> writer;
    HResult hr = CreateXmlFileWriter(temp, writer);
    if (Succeeded(hr)) {
        hr = writer->WriteDeclaration();
    }
    if (Succeeded(hr)) {
        hr = WriteLom(*writer, record, false);
    }
    if (Succeeded(hr)) {
        hr = writer->Close();
    }
    return hr;
}

// Removes the temporary file on every way out.
class TempFileGuard {
  public:
    explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) {
            // Nothing is left to tell on the way out; the record itself is already written
            // or its failure reported, and the temporary keeps its private name.
            IgnoreResult(DeleteFileForce(path_));
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

HResult WriteMetadataXmlImpl(const LomRecord& record, const std::filesystem::path& package,
                             bool fresh) {
    const TempFileGuard temp(CreateTemporaryFile("metadata", ".xml"));
    if (temp.path().empty()) {
        return E_FAIL;
    }
    HResult hr = fresh ? E_FAIL : WriteUpdated(record, package, temp.path());
    if (Failed(hr)) {
        hr = WriteFresh(record, temp.path());
        if (Failed(hr)) {
            return hr;
        }
    }
    const bool stored = PathExists(package)
                            ? AddFileToArchive(package, temp.path(), kMetadataFileName)
                            : CreateArchiveWithFile(package, temp.path(), kMetadataFileName);
    return stored ? S_OK : E_FAIL;
}

}  // namespace

HResult ReadMetadataXml(const std::filesystem::path& package, LomRecord& record) {
    try {
        XMLDocument document;
        if (!ParseMetadata(package, document)) {
            return E_FAIL;
        }
        ReadRecord(document.RootElement(), record);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HResult WriteMetadataXml(const LomRecord& record, const std::filesystem::path& package,
                         bool fresh) {
    try {
        return WriteMetadataXmlImpl(record, package, fresh);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace curatrix
