#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/download_progress.h"
#include "engine/failure_detail.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_content.h"
#include "engine/gallery_observer.h"
#include "engine/gallery_thread.h"
#include "engine/http_download.h"
#include "engine/package_journal.h"
#include "engine/parallel_downloads.h"
#include "engine/partial_download_store.h"
#include "engine/run_log.h"
#include "formats/manifest_document.h"
#include "formats/package_archive.h"
#include "platform/result.h"
#include "platform/work_folder.h"

namespace curatrix {

namespace fs = std::filesystem;

class CGalleryI18N;

// Relays progress from the engine and from downloads to the observers of the owner (the
// progress window, and a second one the owner may add). It remembers the last status,
// collection, file and overall percentage, so a download's byte counts can be reported as
// the current file's percentage. It answers a download's cancel question from the engine's
// cancel flag, so that a cancel stops a download that is waiting for bytes.
class CGalleryInstallationMetaObserver : public IDownloadProgress {
  public:
    explicit CGalleryInstallationMetaObserver(const std::atomic<bool>& cancel) : cancel_(cancel) {}

    void SetTarget(IGalleryObserver* target) { target_ = target; }
    void SetSecondaryTarget(IGalleryObserver* target) { secondary_ = target; }

    void Report(std::int32_t status, const CGalleryCollection* collection,
                const std::string& file_name, std::int32_t percent, std::int32_t overall);

    // Always 0: a download is stopped by the cancel question only.
    [[nodiscard]] HResult OnDownloadProgress(std::uint32_t done, std::uint32_t total,
                                             std::int32_t code, const std::string& text) override;
    bool CancelRequested() const override { return cancel_.load(std::memory_order_relaxed); }

  private:
    void Forward(std::int32_t status, const CGalleryCollection* collection,
                 const std::string& file_name, std::int32_t percent, std::int32_t overall);

    const std::atomic<bool>& cancel_;
    IGalleryObserver* target_ = nullptr;
    IGalleryObserver* secondary_ = nullptr;
    std::int32_t lastStatus_ = 0;
    const CGalleryCollection* lastCollection_ = nullptr;
    std::string lastFileName_;
    std::int32_t lastPercent_ = 0;
    std::int32_t lastOverall_ = 0;
};

// The engine that changes a gallery: reads the gallery and a source's catalogue (Open),
// lets its owner set an action on each collection, then carries the actions out (Run):
// fetching packages from a folder or a web server, merging them into the gallery manifest
// with one record per package, removing packages, applying string packs and rebuilding.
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
    void SetRunLog(IRunLog* log) { log_ = log; }
    // Download only: packages are fetched into the folder and not installed.
    void SetDownloadFolder(const fs::path& folder);
    // Open only looks: it repairs nothing, deletes nothing and keeps the fetched catalogue in
    // the private work folder, and Run refuses; for listing a gallery and for dry runs.
    void SetInspectOnly() { inspectOnly_ = true; }
    // Open fails when the source's catalogue cannot be fetched, instead of reading the copy
    // of the last refresh: for runs that nobody watches, where an unreachable source would
    // otherwise go unnoticed and its updates be missed.
    void RequireReadableSource() { sourceRequired_ = true; }
    // Open fetches the catalogue in a single attempt: a person waits for the window, and a
    // source that does not answer within one stall limit (or a cancel) sends Open to the copy
    // of the last refresh at once instead of after retries.
    void FetchCatalogueOnce() { catalogueRetries_ = 0; }
    // 1: every package is downloaded before any is installed.
    void SetPreDownload(std::int32_t value) { preDownload_ = value; }
    // How many downloads from a web source run at once (1 to kMaxConnections; default
    // kDefaultConnections). With more than one, packages arrive while earlier ones install;
    // with one, each package is downloaded when its turn to install comes.
    void SetConnections(std::size_t connections);

    [[nodiscard]] HResult Open(const fs::path& gallery_location, const std::string& source,
                               bool refresh);
    [[nodiscard]] HResult Run();
    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
    bool IsCanceled() const { return cancel_.load(std::memory_order_relaxed); }

    std::size_t CollectionCount() const { return collections_.size(); }
    CGalleryCollection* Collection(std::size_t index) const;
    CGalleryCollection* FindCollection(std::string_view identifier) const;

    const fs::path& galleryLocation() const { return galleryLocation_; }
    const std::string& source() const { return source_; }
    const fs::path& workFolder() const { return workFolder_; }
    bool downloadOnly() const { return downloadOnly_; }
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
    static constexpr std::string_view kUnfinishedRunMarker = ".curatrix-run-unfinished";
    // The identifier of the collection that Open makes from the records when there is
    // neither a source nor a catalogue copy.
    static constexpr std::string_view kRecordsCollectionIdentifier = "installed-records";
    // The name of the private work folders in the temporary folder ("gallery", "gallery1", ...).
    static constexpr std::string_view kWorkFolderName = "gallery";
    // Where broken downloads keep their bytes between runs: this name followed by the user
    // id in the temporary folder, or this name in a download folder.
    static constexpr std::string_view kPartialFolderName = ".curatrix-partial";

    // For tests: called with a package's identifier when its files are in the gallery and its
    // record is not written yet (see PackageJournal).
    void SetFilesWrittenHook(std::function<void(const std::string&)> hook) {
        journal_.SetFilesWrittenHook(std::move(hook));
    }

  private:
    CGalleryInstallation() = default;
    [[nodiscard]] HResult Initialise();

    struct Fetched {
        fs::path path;
        bool temporary = false;  // a file of this run's own, deleted after use
        fs::path finalPath;      // download only: where it goes once it has been checked
    };
    // A fetch that ended: the file, or why there is none.
    struct FetchOutcome {
        HResult code = E_FAIL;
        Fetched fetched;
        FailureDetail why;
    };
    // Package and pack names fetched before the installation began.
    using Predownloaded = std::unordered_map<std::string, FetchOutcome>;
    // A name of the catalogue checked for fetching: where it lies below the source, and the
    // digest its entry gives.
    struct FetchRequest {
        fs::path relative;
        std::optional<std::string> expected;
    };
    // A download from a web source: the address, the file it goes to and, in a download
    // folder, the place the file takes once checked.
    struct PlannedDownload {
        std::string url;
        fs::path local;
        fs::path finalPath;
        std::optional<std::string> expected;
    };
    struct DownloadEnd {
        std::string actualSha256;
        std::uint64_t bytes = 0;
        std::chrono::milliseconds elapsed{0};
        std::string failure;     // why the download failed
        std::string fetchedUrl;  // where the body came from, after redirects
    };
    class WebFetches;
    struct RunMarks {
        bool anySuccess = false;
        bool anyFailure = false;
    };
    class RunProgress;

    // Fetches a file of the source. With a checksum (the catalogue's sha256 attribute as
    // written) the file must have that SHA-256 digest: kMalformedChecksum when the value is
    // not 64 hexadecimal digits, kChecksumMismatch when the bytes differ, with the reason in
    // `why`.
    [[nodiscard]] HResult Fetch(const std::string& file_name, const CGalleryCollection* collection,
                                std::int32_t overall, Fetched& fetched,
                                const std::string* sha256 = nullptr, FailureDetail* why = nullptr);
    [[nodiscard]] HResult CheckFetchRequest(const std::string& file_name, const std::string* sha256,
                                            FetchRequest& request, FailureDetail* why) const;
    // Makes the folder of the download's file (a private file of its own in a download
    // folder).
    [[nodiscard]] HResult PlanDownload(const std::string& file_name, const FetchRequest& request,
                                       PlannedDownload& plan) const;
    DownloadOptions OptionsFor(const PlannedDownload& plan);
    // The fetched file of a download that ended with `hr`, or the reason it has none.
    [[nodiscard]] HResult EndDownload(const PlannedDownload& plan, HResult hr,
                                      const DownloadEnd& end, Fetched& fetched,
                                      FailureDetail* why) const;
    // The pre-downloaded copy (or its failure) when there is one, else the download that
    // runs for it, else a fetch.
    [[nodiscard]] HResult FetchOrTake(const std::string& name, const CGalleryCollection* collection,
                                      const RunProgress& progress,
                                      const Predownloaded& predownloaded, WebFetches* web,
                                      Fetched& fetched, const std::string* sha256,
                                      FailureDetail* why);
    // Starts the downloads of every file the run will fetch from a web source.
    std::unique_ptr<WebFetches> StartWebFetches();
    // Waits for the download of the name, telling the observers how far the downloads have
    // come meanwhile.
    [[nodiscard]] HResult TakeWebFetch(WebFetches& web, const std::string& name,
                                       const CGalleryCollection* collection,
                                       const RunProgress& progress, Fetched& fetched,
                                       FailureDetail* why);
    // Where downloads that break off keep their bytes for a later run; null when no such
    // folder can be had (downloads then start from zero in the next run).
    PartialDownloadStore* Partials();
    // False when a record that is to go cannot be deleted (runFailure_ says why).
    bool DropObsoleteRecords();
    void PreDownload(RunProgress& progress, Predownloaded& predownloaded, WebFetches* web);
    void RemoveCollection(CGalleryCollection& collection, RunProgress& progress, RunMarks& marks);
    // Removes a package opened from its record, journalled (RemoveInstalledPackage).
    [[nodiscard]] HResult RemovePackage(ManifestDocument& package, const fs::path& record,
                                        FailureDetail& why);
    void InstallCollection(CGalleryCollection& collection, bool remote,
                           const Predownloaded& predownloaded, WebFetches* web,
                           RunProgress& progress, RunMarks& marks);
    [[nodiscard]] HResult InstallPackage(const fs::path& package_path,
                                         const std::string& expected_identifier,
                                         FailureDetail& why);
    [[nodiscard]] HResult KeepDownloadedPackage(Fetched& fetched, FailureDetail& why);
    [[nodiscard]] HResult SaveRecord(const ManifestDocument& document,
                                     const fs::path& record) const;
    // How many resources use each gallery file, counted at the first change of a run and kept
    // in step by every package added or removed.
    GalleryHrefUses& HrefUses();
    void ApplyStringPacks(const Predownloaded& predownloaded, WebFetches* web,
                          RunProgress& progress, RunMarks& marks);
    // A string pack read for a collection of the run; defined with ApplyStringPacks.
    struct LoadedStringPack;
    // Fetches and reads one pack of the collection; the reason in `why` on failure.
    [[nodiscard]] HResult LoadStringPack(const CGalleryCollection& collection,
                                         const std::string& name,
                                         const Predownloaded& predownloaded, WebFetches* web,
                                         RunProgress& progress, CGalleryI18N& strings,
                                         FailureDetail& why);
    // Merges the packs that hold strings for the record's package and saves it; a record
    // that cannot be read or written fails the collections whose packs it needed.
    void ApplyStringPacksToRecord(const fs::path& record,
                                  const std::vector<LoadedStringPack>& packs, RunProgress& progress,
                                  RunMarks& marks);
    // The pack did not apply: its collection fails with the reason.
    void FailStringPack(CGalleryCollection& collection, const std::string& name, HResult code,
                        FailureDetail why, RunProgress& progress, RunMarks& marks);
    // Whether the run about to start has nothing to do: no collection has an action, no
    // record is to be dropped and the gallery manifest has no unsaved change.
    bool NothingToChange() const;
    // `idle`: the run started with nothing to do (NothingToChange), so no marker was made.
    [[nodiscard]] HResult Finish(const RunMarks& marks, bool idle);
    void NoteManifestNotSaved(HResult hr);
    [[nodiscard]] HResult ReadCatalogue(const fs::path& catalogue);
    // Without a source and a catalogue copy, the records alone say what is installed: they
    // make one collection, which can be removed.
    [[nodiscard]] HResult ReadRecordsAsCatalogue();
    // Download only: moves a checked download to its place in the download folder.
    [[nodiscard]] HResult Commit(Fetched& fetched);
    // Fails, with the reason in openFailure_, when a folder of the gallery cannot be listed.
    [[nodiscard]] HResult DeleteInterruptedWrites();
    [[nodiscard]] HResult RepairUnfinishedRun(FailureDetail* why);
    // Removals that a dead run began: their packages' files that nothing else uses go, then
    // their records, and the gallery manifest is saved without them.
    [[nodiscard]] HResult FinishInterruptedRemovals(FailureDetail* why);
    [[nodiscard]] HResult MarkRunUnfinished();
    // Flushes what the run wrote, then removes the journal and the marker; with a failed
    // flush both stay (the next Open repairs). The first error is returned, its reason in
    // `why`.
    [[nodiscard]] HResult ClearRunUnfinished(FailureDetail& why);
    void DeleteFetched(const Fetched& fetched) const;

    std::string source_;
    fs::path galleryLocation_;
    FailureDetail openFailure_;
    FailureDetail sourceFailure_;
    int catalogueRetries_ = kDownloadRetries;
    bool fetchingCatalogue_ = false;  // Open's fetch of the catalogue is under way
    FailureDetail runFailure_;
    IRunLog* log_ = nullptr;
    void Note(std::string_view sentence, const std::vector<std::string>& values) const {
        if (log_ != nullptr) {
            log_->Note(sentence, values);
        }
    }
    std::atomic<bool> cancel_{false};
    bool downloadOnly_ = false;
    bool inspectOnly_ = false;
    bool sourceRequired_ = false;
    std::unique_ptr<ManifestDocument> gallery_;
    CollectionList collections_;
    std::optional<CollectionIndex> index_;  // by identifier, over collections_
    std::vector<std::string> removals_;
    fs::path workFolder_;
    WorkFolder ownWorkFolder_;  // the private one, until a download folder takes its place
    fs::path cataloguePath_;
    CGalleryInstallationMetaObserver relay_{cancel_};
    std::int32_t preDownload_ = 0;
    std::size_t connections_ = kDefaultConnections;
    bool changed_ = false;
    std::vector<std::string> droppedHrefs_;    // files of records dropped by this run
    std::optional<GalleryHrefUses> hrefUses_;  // see HrefUses()
    PackageArchive packageArchive_;            // the package being installed; keeps its buffers
    PackageJournal journal_;
    PartialDownloadStore partials_;
};

}  // namespace curatrix
