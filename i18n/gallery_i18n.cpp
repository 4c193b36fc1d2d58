/*
 * Reads a language pack of item titles and keywords, from an XML file or from the "i18n.xml" entry
 * of a zip archive, and merges it into manifest documents. Load clears the previous pack. It then
 * lets a SAX handler write the pack's language and its manifest, item, title and keyword entries
 * straight into the object's fields as each element arrives. Merge looks up the document's package
 * among those entries and walks the document's item tree, setting texts for the pack's language.
 */
#include "i18n/gallery_i18n.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "formats/sax_decode.h"
#include "formats/sax_reader.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace {

constexpr std::string_view kI18nEntryName = "i18n.xml";

// Nesting is not enforced: every element attaches to the last element read one level up.
class I18nHandler : public ORVANSaxContentHandler {
  public:
    // Holds references to the loading object's own fields, so the handler must not outlive that
    // object, and every parsed element lands in it directly.
    I18nHandler(std::string& language, std::vector<CGalleryI18N::ManifestEntry>& manifests)
        : language_(language), manifests_(manifests) {}

    HResult startElement(const SaxString&, const SaxString&, const SaxString& name,
                         const SaxAttributes& attributes, const SaxString& text, std::size_t,
                         std::size_t) override {
        if (name == "i18n") {
            language_ = SaxDecodeText(attributes.Value("language"));
        } else if (name == "manifest") {
            manifests_.push_back({SaxDecodeText(attributes.Value("id")),
                                  SaxDecodeText(attributes.Value("languagestringversion")),
                                  {}});
        } else if (name == "item" && !manifests_.empty()) {
            // An item that comes before any manifest is dropped; each new item starts with an
            // empty title and no keywords.
            manifests_.back().items.push_back({SaxDecodeText(attributes.Value("id")), {}, {}});
        } else if (name == "title" && HasItem()) {
            // Goes to the last item of the last manifest, trimmed: "<title>  Sunset </title>"
            // gives "Sunset". A second title replaces the first, while keywords accumulate.
            manifests_.back().items.back().title = std::string(TrimWhitespace(SaxDecodeText(text)));
        } else if (name == "keyword" && HasItem()) {
            manifests_.back().items.back().keywords.emplace_back(
                TrimWhitespace(SaxDecodeText(text)));
        }
        return S_OK;
    }

  private:
    bool HasItem() const { return !manifests_.empty() && !manifests_.back().items.empty(); }

    std::string& language_;
    std::vector<CGalleryI18N::ManifestEntry>& manifests_;
};

}  // namespace

HResult CGalleryI18N::Load(const std::filesystem::path& path, std::string* why) {
    language_.clear();
    manifests_.clear();
    // Writes the cause only on failure, so a successful load leaves `why` untouched, and returns
    // the status so that each failure is a single return.
    const auto explain = [why](HResult hr, const char* cause) {
        if (why != nullptr) {
            *why = cause;
        }
        return hr;
    };
    // The readers below only say that they failed; a file that cannot even be opened is
    // told apart first, with the system's reason.
    char magic[4] = {};
    ssize_t magic_size = 0;
    {
        // The descriptor lives only in this block, so it is closed before a reader opens the file
        // again by path.
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!file) {
            const int error = errno;
            return explain(HResultFromErrno(error), std::strerror(error));
        }
        magic_size = ReadUpTo(file.get(), magic, sizeof magic);
        if (magic_size < 0) {
            const int error = errno;
            return explain(HResultFromErrno(error), std::strerror(error));
        }
    }
    I18nHandler handler(language_, manifests_);
    const std::string name = path.filename().string();
    // The name, compared without regard to ASCII case, chooses the reader; the XML branch never
    // looks at the magic bytes.
    if (EndsWithIgnoreCaseAscii(name, ".xml")) {
        const HResult hr = SaxParseFile(path, handler);
        return Failed(hr) ? explain(hr, "it is not well-formed XML") : hr;
    }
    if (EndsWithIgnoreCaseAscii(name, ".zip")) {
        // A file shorter than four bytes is refused even when it starts with "PK".
        if (magic_size < 4 || std::memcmp(magic, "PK", 2) != 0) {
            return explain(E_FAIL, "it is not a zip archive");
        }
        // Read whole first: a read that fails part way is the file's fault, not the archive's.
        std::string archive;
        if (const int error = ReadWholeFile(path, archive); error != 0) {
            return explain(HResultFromErrno(error), std::strerror(error));
        }
        std::string bytes;
        if (!ReadArchiveEntryFromBytes(archive, kI18nEntryName, bytes)) {
            return explain(E_FAIL, "the archive holds no readable i18n.xml");
        }
        const HResult hr = SaxParseBuffer(bytes.data(), bytes.size(), handler);
        return Failed(hr) ? explain(hr, "its i18n.xml is not well-formed XML") : hr;
    }
    return explain(E_FAIL, "its name ends neither in .xml nor in .zip");
}

HResult CGalleryI18N::Merge(ManifestDocument& document) const {
    const ManifestEntry* entry = nullptr;
    for (const ManifestEntry& manifest : manifests_) {
        // The first manifest carrying the document's identifier wins; a document with none is left
        // untouched.
        if (manifest.identifier == document.metadata.identifier) {
            entry = &manifest;
            break;
        }
    }
    if (entry == nullptr) {
        return S_FALSE;
    }
    document.stringVersions.SetTexts(language_, {entry->stringVersion});

    // The keys view the pack's own strings, which stay put because Merge is const; with duplicate
    // item identifiers, emplace keeps the first.
    std::unordered_map<std::string_view, const ItemEntry*> by_identifier;
    for (const ItemEntry& item : entry->items) {
        by_identifier.emplace(item.identifier, &item);
    }
    std::vector<ManifestItem*> pending;
    for (ManifestOrganization* organization : document.organizations) {
        // Pushed in reverse so that popping yields the first item first: organization items [A,
        // B], with A holding [A1], are visited A, A1, B.
        for (auto it = organization->items.end(); it != organization->items.begin();) {
            pending.push_back(*--it);
        }
    }
    // Depth first, in document order.
    while (!pending.empty()) {
        ManifestItem* item = pending.back();
        pending.pop_back();
        if (const auto found = by_identifier.find(item->metadata.identifier);
            found != by_identifier.end()) {
            // Items the pack does not name keep their texts.
            item->metadata.titles.SetTexts(language_, {found->second->title});
            item->metadata.keywords.SetTexts(language_, found->second->keywords);
        }
        for (auto it = item->children.end(); it != item->children.begin();) {
            pending.push_back(*--it);
        }
    }
    // Set even when no item matched, since the string version was written.
    document.modified = true;
    return S_OK;
}

}  // namespace curatrix
