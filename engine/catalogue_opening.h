#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/failure_detail.h"
#include "engine/fetch_types.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_progress_relay.h"
#include "engine/source_fetcher.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// What an open learns of a source: its collections in catalogue order, an index of them by
// identifier, and the identifiers of the packages whose records the catalogue retires.
struct OpenedCatalogue {
    CollectionList collections;
    std::optional<CollectionIndex> index;
    std::vector<std::string> removals;

    void Clear() {
        collections.clear();
        index.reset();
        removals.clear();
    }
};

// What the reading of a catalogue works with; none of it belongs to the reading.
struct CatalogueOpeningParts {
    const fs::path& galleryLocation;
    const fs::path& cataloguePath;  // the gallery's copy of the catalogue
    const fs::path& workFolder;
    bool downloadOnly;
    bool inspectOnly;
    bool sourceRequired;
    // The raw public keys of which one must have signed the catalogue; none: no signature is
    // fetched, kept or asked for.
    const std::vector<std::string>& trustedKeys;
    SourceFetcher& fetcher;
    CGalleryInstallationMetaObserver& relay;
    std::atomic<bool>& cancel;
    OpenedCatalogue& catalogue;
    FailureDetail& openFailure;    // why the reading failed
    FailureDetail& sourceFailure;  // why the copy was read instead of the source's
};

// An open's reading of the catalogue, joined with the gallery's records: the gallery's copy,
// or the source's when a refresh asks for it or there is no copy. A source's catalogue that
// reads replaces the copy (or goes beside the packages of a download folder); one that
// cannot be fetched leaves the copy of the last refresh to be read, unless the source is
// required. Without a source and a copy, the records themselves make one collection.
class CatalogueOpening {
  public:
    // The identifier of the collection that the records make.
    static constexpr std::string_view kRecordsCollectionIdentifier = "installed-records";

    explicit CatalogueOpening(const CatalogueOpeningParts& parts) : parts_(parts) {}

    [[nodiscard]] HResult Read(bool refresh);

  private:
    // A catalogue and its signature as read once, checked, then parsed and kept.
    struct SignedBytes {
        std::string catalogue;
        std::string signature;
    };
    [[nodiscard]] bool signedOnly() const { return !parts_.trustedKeys.empty(); }
    // Reads the gallery's copy and its signature and checks them against the trusted keys.
    [[nodiscard]] HResult VerifyCopy(SignedBytes& copy);
    // Fetches the signature of a catalogue fetched from the source, reads both and checks
    // them against the trusted keys.
    [[nodiscard]] HResult VerifyFetched(const FetchedFile& fetched, FetchedFile& signature,
                                        SignedBytes& bytes);
    // The gallery's copy: the bytes checked when catalogues must be signed.
    [[nodiscard]] HResult ReadCopy(const SignedBytes& copy);
    // Keeps a catalogue fetched from the source that reads (and its checked signature, when
    // catalogues must be signed): beside the packages in a download folder, as the gallery's
    // copy otherwise. `copy_sha256` receives the digest of the copy's bytes when they were
    // at hand (empty otherwise).
    [[nodiscard]] HResult KeepFetched(FetchedFile& fetched, FetchedFile& signature,
                                      const SignedBytes& bytes, std::string& copy_sha256);
    [[nodiscard]] HResult ReadFrom(const fs::path& catalogue, const std::string* bytes = nullptr);
    // A web open asks for the catalogue only if it changed since the copy was fetched, when
    // the copy is still the one its kept validator belongs to.
    void AskSinceCopy(bool copy_held);
    // Keeps, beside the gallery's copy, the validator of the web answer that brought it, or
    // deletes the one kept when the answer gave none. `copy_sha256`: the copy's digest, or
    // empty to read it from the copy.
    [[nodiscard]] HResult KeepValidator(const std::string& copy_sha256);
    // Without a source and a catalogue copy, the records alone say what is installed: they
    // make one collection, which can be removed.
    [[nodiscard]] HResult ReadRecords();

    CatalogueOpeningParts parts_;
};

}  // namespace curatrix
