#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue_opening.h"
#include "engine/failure_detail.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_observer.h"
#include "engine/gallery_progress_relay.h"
#include "engine/gallery_thread.h"
#include "engine/parallel_downloads.h"
#include "engine/run_log.h"
#include "engine/source_fetcher.h"
#include "engine/unfinished_run_guard.h"
#include "formats/manifest_document.h"
#include "formats/package_archive.h"
#include "platform/result.h"
#include "platform/work_folder.h"

namespace curatrix {

namespace fs = std::filesystem;

// The engine that changes a gallery: reads the gallery and a source's catalogue (Open),
// lets its owner set an action on each collection, then carries the actions out (Run):
// fetching packages from a folder or a web server, merging them into the gallery manifest
// with one record per package, removing packages, applying string packs and rebuilding.
// It owns what lasts from Open to the end: the gallery manifest, the collections, the work
// folder and the progress relay. The files of the source come through its SourceFetcher,
// the gallery is kept whole across dying runs by its UnfinishedRunGuard, and each Run is a
// GalleryRun over a context of its own.
class CGalleryInstallation {
  public:
    // Makes the engine and its private work folder, after removing the work folders that
    // runs no longer alive left in the temporary folder. E_INVALIDARG when `out` is not empty.
    [[nodiscard]] static HResult Create(std::unique_ptr<CGalleryInstallation>& out);
    ~CGalleryInstallation();
    CGalleryInstallation(const CGalleryInstallation&) = delete;
    CGalleryInstallation& operator=(const CGalleryInstallation&) = delete;

    void SetObserver(IGalleryObserver* observer) { relay_.SetTarget(observer); }
    void SetSecondaryObserver(IGalleryObserver* observer) { relay_.SetSecondaryTarget(observer); }
    // Receives a line for every action of a run; none by default.
    void SetRunLog(IRunLog* log) {
        log_ = log;
        fetcher_.settings().log = log;
    }
    // Download only: packages are fetched into the folder and not installed.
    void SetDownloadFolder(const fs::path& folder);
    // How Open reads and Run fetches, beyond what the catalogue says.
    struct Options {
        // Open only looks: it repairs nothing, deletes nothing and keeps the fetched
        // catalogue in the private work folder, and Run refuses; for listing a gallery and
        // for dry runs.
        bool inspectOnly = false;
        // Open fails when the source's catalogue cannot be fetched, instead of reading the
        // copy of the last refresh: for runs that nobody watches, where an unreachable source
        // would otherwise go unnoticed and its updates be missed.
        bool requireReadableSource = false;
        // Open fetches the catalogue in a single attempt: a person waits for the window, and
        // a source that does not answer within one stall limit (or a cancel) sends Open to
        // the copy of the last refresh at once instead of after retries.
        bool fetchCatalogueOnce = false;
        // How many downloads from a web source run at once (1 to kMaxConnections). With more
        // than one, packages arrive while earlier ones install; with one, each package is
        // downloaded when its turn to install comes.
        std::size_t connections = kDefaultConnections;
        // The raw 32-byte Ed25519 public keys that may sign the catalogue. With any, a
        // catalogue is read only when one of them verifies its signature, and the gallery's
        // copy keeps the signature beside it; with none, no signature is fetched or kept.
        std::vector<std::string> trustedKeys = {};
    };
    // Before Open; the connections may change until Run.
    void SetOptions(const Options& options);
    // 1: every package is downloaded before any is installed.
    void SetPreDownload(std::int32_t value) { fetcher_.settings().preDownload = value; }

    [[nodiscard]] HResult Open(const fs::path& gallery_location, const std::string& source,
                               bool refresh);
    [[nodiscard]] HResult Run();
    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool IsCanceled() const { return cancel_.load(std::memory_order_relaxed); }

    std::size_t CollectionCount() const { return catalogue_.collections.size(); }
    CGalleryCollection* Collection(std::size_t index) const;
    CGalleryCollection* FindCollection(std::string_view identifier) const;

    const fs::path& galleryLocation() const { return galleryLocation_; }
    const std::string& source() const { return fetcher_.source(); }
    const fs::path& workFolder() const { return workFolder_; }
    [[nodiscard]] bool downloadOnly() const { return downloadOnly_; }
    const ManifestDocument* galleryManifest() const { return gallery_.get(); }
    // Why the last Open failed, in words (empty when nothing more than its code is known).
    const FailureDetail& openFailure() const { return openFailure_; }
    // Why Open read the gallery's copy of the catalogue instead of the source's (the source
    // could not be read, or the read was canceled); empty when the source's was read.
    const FailureDetail& sourceFailure() const { return sourceFailure_; }
    // Why the last Run failed as a whole rather than in one of its collections (the gallery
    // manifest could not be rebuilt or saved, the records could not be listed, the flush to
    // disk failed, a record the catalogue retires could not be deleted); empty otherwise.
    const FailureDetail& runFailure() const { return runFailure_; }

    std::unique_ptr<CGalleryThreadBase> CreateOpenThread(const fs::path& gallery_location,
                                                         const std::string& source, bool refresh);
    std::unique_ptr<CGalleryThreadBase> CreateRunThread();

    // A file in the gallery folder that exists while a run may have left records, files and
    // the gallery manifest out of step; the next Open rebuilds the manifest when it finds it.
    static constexpr std::string_view kUnfinishedRunMarker = UnfinishedRunGuard::kMarkerName;
    // The identifier of the collection that Open makes from the records when there is
    // neither a source nor a catalogue copy.
    static constexpr std::string_view kRecordsCollectionIdentifier =
        CatalogueOpening::kRecordsCollectionIdentifier;
    // The name of the private work folders in the temporary folder ("gallery", "gallery1", ...).
    static constexpr std::string_view kWorkFolderName = "gallery";
    // Where broken downloads keep their bytes between runs: this name followed by the user
    // id in the temporary folder, or this name in a download folder.
    static constexpr std::string_view kPartialFolderName = SourceFetcher::kPartialFolderName;

    // For tests: called with a package's identifier when its files are in the gallery and its
    // record is not written yet (see PackageJournal).
    void SetFilesWrittenHook(std::function<void(const std::string&)> hook) {
        guard_.journal().SetFilesWrittenHook(std::move(hook));
    }

  private:
    CGalleryInstallation() = default;
    [[nodiscard]] HResult Initialise();
    fs::path galleryLocation_;
    FailureDetail openFailure_;
    FailureDetail sourceFailure_;
    FailureDetail runFailure_;
    IRunLog* log_ = nullptr;
    std::atomic<bool> cancel_{false};
    bool downloadOnly_ = false;
    Options options_;
    std::unique_ptr<ManifestDocument> gallery_;
    OpenedCatalogue catalogue_;
    fs::path workFolder_;
    WorkFolder ownWorkFolder_;  // the private one, until a download folder takes its place
    fs::path cataloguePath_;
    CGalleryInstallationMetaObserver relay_{cancel_};
    SourceFetcher fetcher_{relay_, cancel_};
    UnfinishedRunGuard guard_;
    PackageArchive packageArchive_;  // the package being installed; keeps its buffers
};

}  // namespace curatrix
