#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "formats/manifest_document.h"
#include "formats/pending_references.h"
#include "formats/sax_reader.h"
#include "platform/result.h"

namespace curatrix {

// Told how far a manifest read has come; a negative answer cancels the read, which then
// returns that status.
class IGalleryManifestOpenObserver {
  public:
    virtual ~IGalleryManifestOpenObserver() = default;
    [[nodiscard]] virtual HResult OnManifestOpenProgress(float fraction) = 0;
};

// Reads a content package into the document. The package may be
// - a folder, or a path without extension that names nothing: its "imsmanifest.xml";
// - a ".zip" or ".gallery" archive: unpacked into a fresh private temporary folder, which
//   becomes document.unpackedFolder (the package's files stay readable there for as long as
//   the document lives), then read as a folder;
// - an ".xbc" file of the authoring application: converted to a ".gallery" package with its
//   converter, then read as one;
// - an ".xml" file: the manifest itself.
// Afterwards document.path is the manifest file that was read and lastWriteTime its time.
// When that file cannot be written (read-only file or medium), every organization is
// marked read-only. A failed read leaves whatever was read so far in the document; the
// caller discards it. The document must be fresh (no nodes, no unpacked folder).
// E_INVALIDARG for an empty path; E_NOTIMPL for any other extension (the compact cache form
// of the model is not used by this program: manifests are always parsed from XML).
[[nodiscard]] HResult OpenManifest(const std::filesystem::path& path, ManifestDocument& document,
                                   IGalleryManifestOpenObserver* observer = nullptr);

// OpenManifest for the manifest file `name` (an ".xml" file, such as a record) of an open
// folder whose path is `folder`: the file is opened, looked at and read relative to the
// folder's descriptor, so reading many files of one folder walks no path again.
[[nodiscard]] HResult OpenManifestAt(int folder_fd, const std::filesystem::path& folder,
                                     const std::string& name, ManifestDocument& document,
                                     IGalleryManifestOpenObserver* observer = nullptr);

// Builds the manifest model from the reader's events. Strict about nesting (an element in
// the wrong place fails the read with E_FAIL) and lenient about content (unknown elements
// are passed over; missing texts, languages and titles get defaults).
class ORVANSaxOpenXmlHandler : public ORVANSaxContentHandler {
  public:
    explicit ORVANSaxOpenXmlHandler(ManifestDocument& document,
                                    IGalleryManifestOpenObserver* observer = nullptr);

    [[nodiscard]] HResult endDocument() override;
    [[nodiscard]] HResult startElement(const SaxString& namespace_uri, const SaxString& local_name,
                                       const SaxString& qualified_name,
                                       const SaxAttributes& attributes, const SaxString& text,
                                       std::size_t position, std::size_t buffer_length) override;
    [[nodiscard]] HResult endElement(const SaxString& namespace_uri, const SaxString& local_name,
                                     const SaxString& qualified_name, std::size_t position,
                                     std::size_t buffer_length) override;

  private:
    [[nodiscard]] HResult StartFolderItem(const SaxAttributes& attributes);
    [[nodiscard]] HResult StartResourceReference(const SaxAttributes& attributes,
                                                 const SaxString& reference);
    void ResolveResources(const SaxAttributes& attributes);
    [[nodiscard]] HResult StartOrganization(const SaxAttributes& attributes);
    // Titles and keywords are gathered here and moved into their node in one piece once the
    // node's metadata is left: lists of exactly the right size, texts moved.
    struct DeferredStrings {
        LanguageStrings* target = nullptr;
        LanguageStrings strings;
    };
    [[nodiscard]] HResult StartNodeStrings(LanguageStrings LomRecord::*list,
                                           DeferredStrings& deferred);
    static void Flush(DeferredStrings& deferred);
    void SetMetadata(LomRecord* metadata);
    [[nodiscard]] HResult EndItem();
    [[nodiscard]] HResult EndOrganization();
    // The "en" text of the current list (the sort override and version elements); empty
    // when there is no list.
    [[nodiscard]] HResult EndGathered(std::string LomRecord::*field);
    // Into text_; the views stay valid until the next call.
    std::string_view Decode(const SaxString& raw);
    // Decoded, without surrounding whitespace, and empty when it counts as empty.
    std::string_view DecodeTrimmed(const SaxString& raw);

    ManifestDocument& document_;
    IGalleryManifestOpenObserver* observer_;

    ManifestOrganization* organization_ = nullptr;
    ManifestItem* item_ = nullptr;
    ManifestResource* resource_ = nullptr;
    std::vector<ManifestItem*> itemStack_;  // ancestors of the current folder item
    // Item references waiting for their resource entry, by the reference they hold.
    PendingReferences pending_;

    LomRecord* metadata_ = nullptr;
    LanguageStrings* strings_ = nullptr;
    DeferredStrings titles_;
    DeferredStrings keywords_;
    LanguageStrings gathered_;  // sort override or version strings being read
    bool insideGeneral_ = false;
    bool insideIdentifier_ = false;
    std::string pendingTitle_;

    // Reused decoding buffers: no allocation per element once they have grown.
    std::string text_;
    std::string language_;
    std::string href_;
};

}  // namespace curatrix
