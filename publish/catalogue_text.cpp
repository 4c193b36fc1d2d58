#include "publish/catalogue_text.h"

#include <algorithm>
#include <memory>

#include "formats/xml_writer.h"
#include "platform/sha256.h"

namespace curatrix {

namespace {

constexpr std::string_view kSealStart = "<!-- sha256 of the text above: ";
constexpr std::string_view kSealEnd = " -->\n";

std::string Sha256OfText(std::string_view text) {
    Sha256Digest digest;
    digest.Update(text.data(), text.size());
    return digest.FinishHex();
}

// The writer puts nothing between elements; line ends and indentation are added as text,
// which the catalogue reader passes over.
class IndentedWriter {
  public:
    IndentedWriter() : writer_(CreateXmlMemoryWriter()) {}

    IORVANXMLWriter& operator*() { return *writer_; }
    IORVANXMLWriter* operator->() { return writer_.get(); }

    void Line(int depth) {
        std::string line_end(1 + 2 * static_cast<std::size_t>(depth), ' ');
        line_end.front() = '\n';
        writer_->WriteRawText(line_end);
    }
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
    out->WriteAttribute("size", std::to_string(collection.size));
    out->WriteAttribute("count", std::to_string(collection.count));
    out->WriteAttribute("disksize", std::to_string(collection.diskSize));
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
    std::string text = out.Text();
    const std::string digest = Sha256OfText(text);
    return text.append(kSealStart).append(digest).append(kSealEnd);
}

CatalogueSeal ReadCatalogueSeal(std::string_view bytes) {
    CatalogueSeal seal;
    const std::size_t start = bytes.rfind(kSealStart);
    if (start == std::string_view::npos || (start != 0 && bytes[start - 1] != '\n') ||
        !bytes.ends_with(kSealEnd)) {
        return seal;
    }
    const std::size_t digest_at = start + kSealStart.size();
    if (bytes.size() < digest_at + kSealEnd.size()) {
        return seal;
    }
    seal.present = true;
    seal.written = std::string(bytes.substr(digest_at, bytes.size() - kSealEnd.size() - digest_at));
    seal.actual = Sha256OfText(bytes.substr(0, start));
    return seal;
}

}  // namespace curatrix
