#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/failure_detail.h"
#include "engine/fetch_types.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_progress_relay.h"
#include "engine/http_download.h"
#include "engine/parallel_downloads.h"
#include "engine/partial_download_store.h"
#include "engine/run_log.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

class RunProgress;
class WebFetches;

// Brings the files of a source to the run: from a folder (where they are read in place),
// one download at a time, or many downloads at once that the run takes in catalogue order.
// Names come from the catalogue and are checked to stay inside the source and the work
// folder; a name with a checksum must have that SHA-256 digest. In a download folder, a
// download replaces the folder's copy only once it has been checked (Commit).
class SourceFetcher {
  public:
    // Where broken downloads keep their bytes between runs: this name followed by the user
    // id in the temporary folder, or this name in a download folder.
    static constexpr std::string_view kPartialFolderName = ".curatrix-partial";

    SourceFetcher(CGalleryInstallationMetaObserver& relay, const std::atomic<bool>& cancel)
        : relay_(relay), cancel_(cancel) {}

    // How the fetcher works, beyond where it fetches from and to.
    struct Settings {
        // A look changes nothing, not even a folder of partial files.
        bool inspectOnly = false;
        int catalogueRetries = kDownloadRetries;
        // How many downloads run at once, 1 to kMaxConnections.
        std::size_t connections = kDefaultConnections;
        // 1: every file is downloaded before any is installed, with no limit on how far the
        // downloads run ahead.
        std::int32_t preDownload = 0;
        IRunLog* log = nullptr;
    };
    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }

    void SetSource(const std::string& source) { source_ = source; }
    const std::string& source() const { return source_; }
    // The folder fetched files go to; with `download_only`, the download folder, which keeps
    // them.
    void SetWorkFolder(const fs::path& folder, bool download_only) {
        workFolder_ = folder;
        downloadOnly_ = download_only;
    }
    const fs::path& workFolder() const { return workFolder_; }

    // Fetches a file of the source. With a checksum (the catalogue's sha256 attribute as
    // written) the file must have that SHA-256 digest: kMalformedChecksum when the value is
    // not 64 hexadecimal digits, kChecksumMismatch when the bytes differ, with the reason in
    // `why`. `read_digest`, when given, is the digest of the bytes that will be installed,
    // taken as they were read ahead: a folder source's file is not read again for it.
    [[nodiscard]] HResult Fetch(const std::string& file_name, const CGalleryCollection* collection,
                                std::int32_t overall, FetchedFile& fetched,
                                const std::string* sha256 = nullptr, FailureDetail* why = nullptr,
                                const std::string* read_digest = nullptr);
    // The catalogue, in as many attempts as SetCatalogueRetries allows.
    [[nodiscard]] HResult FetchCatalogue(const std::string& name, FetchedFile& fetched,
                                         FailureDetail& why);
    // The catalogue's signature, in one attempt like any file: ENOENT (as an HResult) when
    // the source has no such file (a web source answered 404 or 410), with the reason in
    // `why`.
    [[nodiscard]] HResult FetchSignature(const std::string& name, FetchedFile& fetched,
                                         FailureDetail& why);
    // The version of the catalogue the gallery holds (an ETag, a Last-Modified date; either
    // may be empty), for the next FetchCatalogue from a web source outside a download folder
    // to ask conditionally: that fetch ends with kNotModified and no file when the source's
    // catalogue is still that version. The fetch uses it up.
    void AskCatalogueSince(std::string if_none_match, std::string if_modified_since) {
        catalogueCondition_ = {std::move(if_none_match), std::move(if_modified_since)};
    }
    // What the answer of the last catalogue download said of its version.
    const DownloadAnswer& catalogueAnswer() const { return catalogueAnswer_; }
    // The pre-downloaded copy (or its failure) when there is one, else the download that
    // runs for it, else a fetch.
    [[nodiscard]] HResult FetchOrTake(const std::string& name, const CGalleryCollection* collection,
                                      const RunProgress& progress,
                                      const Predownloaded& predownloaded, WebFetches* web,
                                      FetchedFile& fetched, const std::string* sha256,
                                      FailureDetail* why, const std::string* read_digest = nullptr);
    // Where the file of a name can be read before the run fetches it, for reading it ahead:
    // in a folder source, the file itself; from a web server, a download that has ended
    // (fetched before the installation or among the downloads under way). nullopt while
    // there is none.
    [[nodiscard]] std::optional<fs::path> ReadablePath(const std::string& name,
                                                       const Predownloaded& predownloaded,
                                                       const WebFetches* web) const;
    // Starts the downloads of every file the run will fetch from a web source: the packages,
    // collection by collection, then the string packs. Null when there is nothing to fetch.
    std::unique_ptr<WebFetches> StartWebFetches(const CollectionList& collections);
    // Fetches every package and string pack of the collections to install before any is
    // installed; a failure is kept with its reason, which the installation of the file gives.
    void PreDownload(const CollectionList& collections, RunProgress& progress,
                     Predownloaded& predownloaded, WebFetches* web);
    // Download only: moves a checked download to its place in the download folder.
    [[nodiscard]] HResult Commit(FetchedFile& fetched);
    // Deletes the file when it is the run's own.
    static void DeleteFetched(const FetchedFile& fetched);
    // Closes the store of partial downloads at the end of a run.
    void ClosePartials() { partials_.Close(); }

  private:
    [[nodiscard]] HResult CheckFetchRequest(const std::string& file_name, const std::string* sha256,
                                            FetchRequest& request, FailureDetail* why) const;
    // Makes the folder of the download's file (a private file of its own in a download
    // folder).
    [[nodiscard]] HResult PlanDownload(const std::string& file_name, const FetchRequest& request,
                                       PlannedDownload& plan) const;
    DownloadOptions OptionsFor(const PlannedDownload& plan);
    // The fetched file of a download that ended with `hr`, or the reason it has none.
    [[nodiscard]] HResult EndDownload(const PlannedDownload& plan, HResult hr,
                                      const DownloadEnd& end, FetchedFile& fetched,
                                      FailureDetail* why) const;
    // Waits for the download of the name, telling the observers how far the downloads have
    // come meanwhile.
    [[nodiscard]] HResult TakeWebFetch(WebFetches& web, const std::string& name,
                                       const CGalleryCollection* collection,
                                       const RunProgress& progress, FetchedFile& fetched,
                                       FailureDetail* why);
    // Where downloads that break off keep their bytes for a later run; null when no such
    // folder can be had (downloads then start from zero in the next run).
    PartialDownloadStore* Partials();
    [[nodiscard]] bool Canceled() const { return cancel_.load(std::memory_order_relaxed); }
    void Note(std::string_view sentence, const std::vector<std::string>& values) const {
        if (settings_.log != nullptr) {
            settings_.log->Note(sentence, values);
        }
    }

    CGalleryInstallationMetaObserver& relay_;
    const std::atomic<bool>& cancel_;
    std::string source_;
    fs::path workFolder_;
    bool downloadOnly_ = false;
    Settings settings_;
    bool fetchingCatalogue_ = false;  // the catalogue's fetch is under way
    struct CatalogueCondition {
        std::string ifNoneMatch;
        std::string ifModifiedSince;
    } catalogueCondition_;
    DownloadAnswer catalogueAnswer_;
    bool fetchingSignature_ = false;  // the signature's fetch is under way
    DownloadAnswer signatureAnswer_;
    PartialDownloadStore partials_;
};

}  // namespace curatrix
