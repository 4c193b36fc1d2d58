/*
 * Builds the catalogue XML from collection records through an in-memory XML writer, seals it with
 * a SHA-256 comment line, and reads that seal back. IndentedWriter wraps the writer so each call
 * stays one line, and it adds the newline-and-spaces text that puts each element on a line of its
 * own. CatalogueText writes each collection in the order given, then the optional removal list.
 * The digest is taken over the finished text, final newline included, before the seal is appended.
 * ReadCatalogueSeal splits the bytes at the last seal start and hashes everything before it, so
 * both sides agree when the text is untouched.
 */
#include "publish/catalogue_text.h"

#include <algorithm>
#include <memory>

#include "formats/xml_writer.h"
#include "platform/sha256.h"

namespace curatrix {

namespace {

// The seal line is kSealStart, then the hex digest, then kSealEnd. kSealEnd carries the final
// newline, so a sealed catalogue always ends with it.
constexpr std::string_view kSealStart = "<!-- sha256 of the text above: ";
constexpr std::string_view kSealEnd = " -->\n";

// The writer puts nothing between elements; line ends and indentation are added as text,
// which the catalogue reader passes over. The writer keeps the text in memory and has no
// destination that could refuse bytes, so its operations cannot fail and their results are
// not looked at.
class IndentedWriter {
  public:
    IndentedWriter() : writer_(CreateXmlMemoryWriter()) {}

    void Declaration() { IgnoreResult(writer_->WriteDeclaration()); }
    void Start(std::string_view name) { IgnoreResult(writer_->StartElement(name)); }
    void End(std::string_view name) { IgnoreResult(writer_->EndElement(name)); }
    void Attribute(std::string_view name, std::string_view value) {
        IgnoreResult(writer_->WriteAttribute(name, value));
    }
    void Text(std::string_view text) { IgnoreResult(writer_->WriteText(text)); }
    void Line(int depth) {
        // Builds one newline followed by two spaces per level. Depth 0 gives "\n" and depth 2
        // gives "\n" plus four spaces.
        std::string line_end(1 + 2 * static_cast<std::size_t>(depth), ' ');
        line_end.front() = '\n';
        IgnoreResult(writer_->WriteRawText(line_end));
    }
    // The extra newline ends the </gallery> line, so the seal starts a line of its own, which
    // ReadCatalogueSeal requires.
    std::string Result() const { return writer_->GetText() + "\n"; }

  private:
    std::unique_ptr<IORVANXMLWriter> writer_;
};

void WriteTitles(IndentedWriter& out, const LanguageStrings& titles) {
    out.Start("title");
    for (const LanguageStrings::Entry& title : titles) {
        out.Start("string");
        out.Attribute("language", title.language);
        out.Text(title.text);
        out.End("string");
    }
    out.End("title");
}

// One category sits at depth 2, its title, files and strings at depth 3, and each file or pack at
// depth 4. Sizes and counts are written as decimal text.
void WriteCollection(IndentedWriter& out, const CatalogueCollection& collection) {
    out.Line(2);
    out.Start("category");
    out.Attribute("id", collection.identifier);
    out.Attribute("version", collection.version);
    out.Attribute("size", std::to_string(collection.size));
    out.Attribute("count", std::to_string(collection.count));
    out.Attribute("disksize", std::to_string(collection.diskSize));
    out.Line(3);
    WriteTitles(out, collection.titles);
    out.Line(3);
    out.Start("files");
    for (const CataloguePackage& package : collection.packages) {
        out.Line(4);
        out.Start("file");
        out.Attribute("id", package.identifier);
        out.Attribute("version", package.version);
        // The strings attribute is left out entirely when no pack carries this package's strings,
        // rather than being written empty.
        if (!package.stringVersions.empty()) {
            out.Attribute("strings", package.stringVersions);
        }
        out.Attribute("sha256", package.sha256);
        out.Text(package.name);
        out.End("file");
    }
    out.Line(3);
    out.End("files");
    if (!collection.stringPacks.empty()) {
        out.Line(3);
        out.Start("strings");
        for (const CatalogueStringPack& pack : collection.stringPacks) {
            out.Line(4);
            out.Start("pack");
            out.Attribute("language", pack.language);
            out.Attribute("sha256", pack.sha256);
            out.Text(pack.name);
            out.End("pack");
        }
        out.Line(3);
        out.End("strings");
    }
    out.Line(2);
    out.End("category");
}

}  // namespace

std::string CatalogueText(const std::vector<CatalogueCollection>& collections,
                          const std::vector<std::string>& removals) {
    IndentedWriter out;
    out.Declaration();
    out.Line(0);
    out.Start("gallery");
    out.Line(1);
    out.Start("categories");
    for (const CatalogueCollection& collection : collections) {
        WriteCollection(out, collection);
    }
    out.Line(1);
    out.End("categories");
    // The mandatory/removals block appears only when there are removals, so a catalogue without
    // any holds no empty element.
    if (!removals.empty()) {
        out.Line(1);
        out.Start("mandatory");
        out.Line(2);
        out.Start("removals");
        for (const std::string& id : removals) {
            out.Line(3);
            out.Start("removal");
            out.Attribute("id", id);
            out.End("removal");
        }
        out.Line(2);
        out.End("removals");
        out.Line(1);
        out.End("mandatory");
    }
    out.Line(0);
    out.End("gallery");
    // The digest covers every byte from the declaration through the newline after </gallery>. The
    // seal line itself lies outside it.
    std::string text = out.Result();
    const std::string digest = Sha256OfBytes(text);
    return text.append(kSealStart).append(digest).append(kSealEnd);
}

CatalogueSeal ReadCatalogueSeal(std::string_view bytes) {
    CatalogueSeal seal;
    // rfind takes the last occurrence, so an identical comment earlier in the text is not taken
    // for the seal. The seal must also begin the text or a line, and the bytes must end with
    // kSealEnd.
    const std::size_t start = bytes.rfind(kSealStart);
    if (start == std::string_view::npos || (start != 0 && bytes[start - 1] != '\n') ||
        !bytes.ends_with(kSealEnd)) {
        return seal;
    }
    const std::size_t digest_at = start + kSealStart.size();
    // The two markers can share a character. For "…above: -->\n" the space ending kSealStart is
    // also the first byte of kSealEnd, which would give a negative digest length, so this case
    // counts as no seal.
    if (bytes.size() < digest_at + kSealEnd.size()) {
        return seal;
    }
    seal.present = true;
    // Whatever lies between the markers is taken unchecked. This function neither compares it with
    // the recomputed digest nor checks its form.
    seal.written = std::string(bytes.substr(digest_at, bytes.size() - kSealEnd.size() - digest_at));
    // Hashes exactly the bytes before the seal line, the same span CatalogueText hashed, so an
    // untouched catalogue gives equal digests.
    seal.actual = Sha256OfBytes(bytes.substr(0, start));
    return seal;
}

}  // namespace curatrix
