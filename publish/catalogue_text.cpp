#include "publish/catalogue_text.h"

#include <algorithm>
#include <memory>

#include "formats/xml_writer.h"

namespace curatrix {

namespace {

std::string Number(std::uint64_t value) {
    return std::to_string(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

// The writer puts nothing between elements; line ends and indentation are added as text,
// which the catalogue reader passes over.
class IndentedWriter {
  public:
    IndentedWriter() : writer_(CreateXmlMemoryWriter()) {}

    IORVANXMLWriter& operator*() { return *writer_; }
    IORVANXMLWriter* operator->() { return writer_.get(); }

    void Line(int depth) { writer_->WriteRawText("\n" + std::string(2 * depth, ' ')); }
    std::string Text() const { return writer_->GetText() + "\n"; }

  private:
    std::unique_ptr<IORVANXMLWriter> writer_;
};

void WriteTitles(IndentedWriter& out, const LanguageStrings& titles) {
    out->StartElement("title");
    for (const LanguageStrings::Entry& title : titles) {
        out->StartElement("string");
        out->WriteAttribute("language", title.language);
        out->WriteText(title.text);
        out->EndElement("string");
    }
    out->EndElement("title");
}

void WriteCollection(IndentedWriter& out, const CatalogueCollection& collection) {
    out.Line(2);
    out->StartElement("category");
    out->WriteAttribute("id", collection.identifier);
    out->WriteAttribute("version", collection.version);
    out->WriteAttribute("size", Number(collection.size));
    out->WriteAttribute("count", Number(collection.count));
    out->WriteAttribute("disksize", Number(collection.diskSize));
    out.Line(3);
    WriteTitles(out, collection.titles);
    out.Line(3);
    out->StartElement("files");
    for (const CataloguePackage& package : collection.packages) {
        out.Line(4);
        out->StartElement("file");
        out->WriteAttribute("id", package.identifier);
        out->WriteAttribute("version", package.version);
        if (!package.stringVersions.empty()) {
            out->WriteAttribute("strings", package.stringVersions);
        }
        out->WriteAttribute("sha256", package.sha256);
        out->WriteText(package.name);
        out->EndElement("file");
    }
    out.Line(3);
    out->EndElement("files");
    if (!collection.stringPacks.empty()) {
        out.Line(3);
        out->StartElement("strings");
        for (const CatalogueStringPack& pack : collection.stringPacks) {
            out.Line(4);
            out->StartElement("pack");
            out->WriteAttribute("language", pack.language);
            out->WriteAttribute("sha256", pack.sha256);
            out->WriteText(pack.name);
            out->EndElement("pack");
        }
        out.Line(3);
        out->EndElement("strings");
    }
    out.Line(2);
    out->EndElement("category");
}

}  // namespace

std::string CatalogueText(const std::vector<CatalogueCollection>& collections,
                          const std::vector<std::string>& removals) {
    IndentedWriter out;
    out->WriteDeclaration();
    out.Line(0);
    out->StartElement("gallery");
    out.Line(1);
    out->StartElement("categories");
    for (const CatalogueCollection& collection : collections) {
        WriteCollection(out, collection);
    }
    out.Line(1);
    out->EndElement("categories");
    if (!removals.empty()) {
        out.Line(1);
        out->StartElement("mandatory");
        out.Line(2);
        out->StartElement("removals");
        for (const std::string& id : removals) {
            out.Line(3);
            out->StartElement("removal");
            out->WriteAttribute("id", id);
            out->EndElement("removal");
        }
        out.Line(2);
        out->EndElement("removals");
        out.Line(1);
        out->EndElement("mandatory");
    }
    out.Line(0);
    out->EndElement("gallery");
    return out.Text();
}

}  // namespace curatrix
