#include "engine/gallery_installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "engine/catalogue_reader.h"
#include "engine/checksum_result.h"
#include "engine/gallery_content.h"
#include "engine/gallery_rebuild.h"
#include "engine/gallery_run_progress.h"
#include "engine/gallery_web_fetches.h"
#include "engine/http_download.h"
#include "engine/installed_manifest.h"
#include "engine/installed_package.h"
#include "engine/safe_file_copy.h"
#include "engine/string_pack_choice.h"
#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_lock.h"
#include "formats/manifest_reader.h"
#include "formats/manifest_writer.h"
#include "formats/package_archive.h"
#include "i18n/gallery_i18n.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"
#include "platform/sha256.h"
#include "platform/unique_fd.h"

namespace curatrix {

// ---------------------------------------------------------------------------------------
// Progress relay

void CGalleryInstallationMetaObserver::Report(std::int32_t status,
                                              const CGalleryCollection* collection,
                                              const std::string& file_name, std::int32_t percent,
                                              std::int32_t overall) {
    lastStatus_ = status;
    if (status == kStatusDownloading) {
        lastCollection_ = collection;
        lastFileName_ = file_name;
        lastPercent_ = percent;
        lastOverall_ = overall;
    }
    Forward(status, collection, file_name, percent, overall);
}

HResult CGalleryInstallationMetaObserver::OnDownloadProgress(std::uint32_t done,
                                                             std::uint32_t total, std::int32_t,
                                                             const std::string&) {
    const std::int32_t percent =
        total == 0 ? 0 : static_cast<std::int32_t>(std::uint64_t{done} * 100 / total);
    Forward(lastStatus_, lastCollection_, lastFileName_, percent, lastOverall_);
    return S_OK;
}

void CGalleryInstallationMetaObserver::Forward(std::int32_t status,
                                               const CGalleryCollection* collection,
                                               const std::string& file_name, std::int32_t percent,
                                               std::int32_t overall) {
    if (target_ != nullptr) {
        target_->Progress(status, collection, file_name, percent, overall);
    }
    if (secondary_ != nullptr) {
        secondary_->Progress(status, collection, file_name, percent, overall);
    }
}

// ---------------------------------------------------------------------------------------
// Thread classes

namespace {

class OpenInBackgroundThread : public CGalleryThreadBase {
  public:
    OpenInBackgroundThread(CGalleryInstallation* installation, fs::path gallery_location,
                           std::string source, bool refresh)
        : installation_(installation),
          galleryLocation_(std::move(gallery_location)),
          source_(std::move(source)),
          refresh_(refresh) {}

  protected:
    HResult Run() override {
        return installation_ == nullptr ? E_FAIL
                                        : installation_->Open(galleryLocation_, source_, refresh_);
    }

  private:
    CGalleryInstallation* installation_;
    fs::path galleryLocation_;
    std::string source_;
    bool refresh_;
};

class RunInBackgroundThread : public CGalleryThreadBase {
  public:
    explicit RunInBackgroundThread(CGalleryInstallation* installation)
        : installation_(installation) {}

  protected:
    HResult Run() override { return installation_ == nullptr ? E_FAIL : installation_->Run(); }

  private:
    CGalleryInstallation* installation_;
};

}  // namespace

std::unique_ptr<CGalleryThreadBase> CGalleryInstallation::CreateOpenThread(
    const fs::path& gallery_location, const std::string& source, bool refresh) {
    return std::make_unique<OpenInBackgroundThread>(this, gallery_location, source, refresh);
}

std::unique_ptr<CGalleryThreadBase> CGalleryInstallation::CreateRunThread() {
    return std::make_unique<RunInBackgroundThread>(this);
}

// ---------------------------------------------------------------------------------------
// Life cycle

HResult CGalleryInstallation::Create(std::unique_ptr<CGalleryInstallation>& out) {
    if (out) {
        return E_INVALIDARG;
    }
    std::unique_ptr<CGalleryInstallation> installation(new (std::nothrow) CGalleryInstallation());
    if (!installation) {
        return E_OUTOFMEMORY;
    }
    const HResult hr = installation->Initialise();
    if (Failed(hr)) {
        return hr;
    }
    out = std::move(installation);
    return S_OK;
}

HResult CGalleryInstallation::Initialise() {
    // A run that was killed or crashed leaves its work folder, with whatever it was
    // downloading, behind; the lock in each folder tells whether its run is still alive.
    const fs::path temp = GetKnownFolder(KnownFolder::Temp);
    RemoveAbandonedWorkFolders(temp, kWorkFolderName);
    if (const HResult hr = ownWorkFolder_.Create(temp, kWorkFolderName); Failed(hr)) {
        return hr;
    }
    workFolder_ = ownWorkFolder_.path();
    return S_OK;
}

CGalleryInstallation::~CGalleryInstallation() = default;  // the work folder goes with its owner

void CGalleryInstallation::SetDownloadFolder(const fs::path& folder) {
    ownWorkFolder_.Remove();
    downloadOnly_ = true;
    workFolder_ = folder;
}

CGalleryCollection* CGalleryInstallation::Collection(std::size_t index) const {
    return index < collections_.size() ? collections_[index].get() : nullptr;
}

CGalleryCollection* CGalleryInstallation::FindCollection(std::string_view identifier) const {
    return index_ ? index_->Find(identifier) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Open

namespace {

// ListFiles for a folder of the gallery; `why` names the folder and the cause when it
// cannot be listed.
HResult ListFolder(const fs::path& folder, std::string_view pattern, std::vector<fs::path>& files,
                   FailureDetail& why) {
    const HResult hr = ListFiles(folder, pattern, files);
    if (Failed(hr)) {
        why.Set(FailureStep::ReadGallery, "the folder %s cannot be listed: %s",
                {folder.string(), DescribeFailure(hr)});
    }
    return hr;
}

}  // namespace

HResult CGalleryInstallation::Open(const fs::path& gallery_location, const std::string& source,
                                   bool refresh) {
    if (gallery_) {
        return E_FAIL;
    }
    galleryLocation_ = gallery_location;
    gallery_ = std::make_unique<ManifestDocument>();
    const fs::path manifest = gallery_location / kGalleryManifestName;
    bool manifest_held = false;
    if (const HResult hr = LookUpPath(manifest, manifest_held); Failed(hr)) {
        openFailure_.Set(FailureStep::ReadGallery, "the gallery manifest %s cannot be read: %s",
                         {manifest.string(), DescribeFailure(hr)});
        return hr;
    }
    if (manifest_held) {
        const HResult hr = OpenManifest(manifest, *gallery_, nullptr);
        if (Failed(hr)) {
            openFailure_.Set(FailureStep::ReadGallery, "the gallery manifest %s cannot be read: %s",
                             {manifest.string(), DescribeFailure(hr)});
            return hr;
        }
    } else {
        // A first installation into a new folder starts from an empty gallery.
        gallery_->path = manifest;
    }
    if (!inspectOnly_) {
        if (const HResult hr = DeleteInterruptedWrites(); Failed(hr)) {
            return hr;
        }
    }
    bool unfinished = false;
    if (!inspectOnly_) {
        const fs::path marker = gallery_location / kUnfinishedRunMarker;
        if (const HResult hr = LookUpPath(marker, unfinished); Failed(hr)) {
            openFailure_.Set(FailureStep::ReadGallery,
                             "the mark of an unfinished run %s cannot be read: %s",
                             {marker.string(), DescribeFailure(hr)});
            return hr;
        }
    }
    if (unfinished) {
        FailureDetail why;
        const HResult hr = RepairUnfinishedRun(&why);
        if (Failed(hr)) {
            if (why.empty()) {
                why.Set(FailureStep::ReadGallery,
                        "the gallery %s, left unfinished by an earlier run, cannot be repaired: %s",
                        {gallery_location.string(), DescribeFailure(hr)});
            }
            openFailure_ = std::move(why);
            return hr;
        }
    }

    source_ = source;
    cataloguePath_ = gallery_location / kRecordFolderName / kCatalogueName;
    // One look at the copy: one whose state cannot be read is not a missing one.
    std::error_code looked;
    const bool copy_held = fs::exists(cataloguePath_, looked);
    if (looked) {
        openFailure_.Set(FailureStep::ReadCatalogue, "the catalogue copy %s cannot be read: %s",
                         {cataloguePath_.string(), looked.message()});
        return HResultFromErrno(looked.value());
    }
    if (source_.empty() && !copy_held) {
        return ReadRecordsAsCatalogue();
    }
    if (!refresh && copy_held) {
        return ReadCatalogue(cataloguePath_);
    }
    Fetched fetched;
    FailureDetail why;
    fetchingCatalogue_ = true;
    const HResult fetched_result =
        Fetch(std::string(kCatalogueName), nullptr, 0, fetched, nullptr, &why);
    fetchingCatalogue_ = false;
    if (Failed(fetched_result)) {
        if (fetched_result == E_ABORT && why.empty()) {
            why.Set(FailureStep::Fetch, "the read of the catalogue from %s was canceled",
                    {source_});
        }
        if (!sourceRequired_ && copy_held) {
            // Offline: the copy of the last refresh, and why the source's was not read.
            sourceFailure_ = std::move(why);
            return ReadCatalogue(cataloguePath_);
        }
        if (why.empty()) {
            why.Set(FailureStep::Fetch, "the catalogue cannot be fetched from %s: %s",
                    {source_, DescribeFailure(fetched_result)});
        }
        openFailure_ = std::move(why);
        return fetched_result;
    }
    // The local copy tells a later uninstall what is installed: it is replaced only by a
    // catalogue that reads, and a copy that cannot be written fails the open rather than
    // leaving the run to compare against a stale one. A download folder keeps the catalogue
    // beside the packages instead, so that it is a source of its own.
    HResult hr = ReadCatalogue(fetched.path);
    if (inspectOnly_) {
        DeleteFetched(fetched);
        return hr;
    }
    if (Succeeded(hr)) {
        hr = Commit(fetched);
        if (Failed(hr)) {
            openFailure_.Set(FailureStep::ReadCatalogue, "the catalogue cannot be saved in %s: %s",
                             {workFolder_.string(), DescribeFailure(hr)});
        }
    }
    std::error_code ec;
    if (Succeeded(hr) && !downloadOnly_ && !fs::equivalent(fetched.path, cataloguePath_, ec)) {
        // Most runs fetch the catalogue they already hold: an unchanged copy is not written
        // again (nor flushed).
        const std::optional<std::string> bytes = ReadFileBytes(fetched.path);
        hr = !bytes ? HResultFromLastError()
             : ContainedFileHolds(galleryLocation_, cataloguePath_, *bytes)
                 ? S_OK
                 : WriteContainedFileAtomic(galleryLocation_, cataloguePath_, *bytes);
        if (Failed(hr)) {
            openFailure_.Set(FailureStep::ReadCatalogue,
                             "the catalogue copy %s cannot be written: %s",
                             {cataloguePath_.string(), DescribeFailure(hr)});
        }
    }
    DeleteFetched(fetched);
    return hr;
}

HResult CGalleryInstallation::ReadRecordsAsCatalogue() {
    collections_.clear();
    index_.reset();
    removals_.clear();
    RecordIndex records;
    if (const HResult hr = LoadRecordIndex(galleryLocation_, records, &openFailure_); Failed(hr)) {
        return hr;
    }
    std::unordered_map<std::string, const CGalleryInstalledManifest*> by_file;
    for (const auto& [identifier, record] : records) {
        by_file[record.path().filename().string()] = &record;
    }
    auto collection = std::make_unique<CGalleryCollection>();
    collection->SetIdentifier(std::string(kRecordsCollectionIdentifier));
    collection->titles().Add("en", "Installed content");
    std::vector<fs::path> files;
    if (const HResult hr =
            ListFolder(RecordFolder(galleryLocation_), "imsmanifest*.xml", files, openFailure_);
        Failed(hr)) {
        return hr;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        CGalleryCollectionFile file;
        file.recordPath = path;
        file.installed = true;
        file.needsUpdate = false;
        // Without a catalogue the package's identifier, which its record holds, is its
        // name; a damaged record is known by its file name alone.
        if (const auto found = by_file.find(path.filename().string()); found != by_file.end()) {
            file.identifier = found->second->identifier();
            file.installedVersion = found->second->version();
            file.name = file.identifier;
        } else {
            file.name = path.filename().string();
        }
        collection->AddFile(std::move(file));
    }
    if (collection->fileCount() > 0) {
        collections_.push_back(std::move(collection));
    }
    index_.emplace(collections_);
    return S_OK;
}

HResult CGalleryInstallation::ReadCatalogue(const fs::path& catalogue) {
    relay_.Report(kStatusReading, nullptr, std::string(kCatalogueName), 0, 0);
    cancel_ = false;
    collections_.clear();
    index_.reset();
    removals_.clear();
    RecordIndex records;
    // A record that cannot be read would pass its package for not installed.
    if (const HResult hr = LoadRecordIndex(galleryLocation_, records, &openFailure_); Failed(hr)) {
        index_.emplace(collections_);
        return hr;
    }
    std::string detail;
    const HResult hr = ReadCatalogueFile(catalogue, records, collections_, removals_, &detail);
    index_.emplace(collections_);
    if (Failed(hr)) {
        // Named by where it came from, or by the copy when that is what was read.
        const bool copy = catalogue == cataloguePath_ || source_.empty();
        openFailure_.Set(
            FailureStep::ReadCatalogue,
            copy ? "the catalogue copy %s cannot be read: %s"
                 : "the catalogue from %s cannot be read: %s",
            {copy ? catalogue.string() : source_, detail.empty() ? DescribeFailure(hr) : detail});
        return hr;
    }
    relay_.Report(kStatusReading, nullptr, std::string(kCatalogueName), 100, 0);
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Interrupted runs

HResult CGalleryInstallation::MarkRunUnfinished() {
    if (downloadOnly_) {
        return S_OK;
    }
    if (!CreateFolderWithParents(galleryLocation_)) {
        const HResult hr = HResultFromLastError();
        runFailure_.Set(FailureStep::None, "the gallery %s cannot be marked as being changed: %s",
                        {galleryLocation_.string(), DescribeFailure(hr)});
        return hr;
    }
    const fs::path marker = galleryLocation_ / kUnfinishedRunMarker;
    UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    // The marker must be on disk before the first change is: the file, and its name in the
    // gallery folder.
    const UniqueFd folder(::open(galleryLocation_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0 || !folder || ::fsync(folder.get()) != 0) {
        const HResult hr = HResultFromLastError();
        // Nothing has changed yet: a marker that may not last is of no use to anyone.
        static_cast<void>(DeleteFileForce(marker));
        runFailure_.Set(FailureStep::None, "the gallery %s cannot be marked as being changed: %s",
                        {galleryLocation_.string(), DescribeFailure(hr)});
        return hr;
    }
    return S_OK;
}

HResult CGalleryInstallation::ClearRunUnfinished(FailureDetail& why) {
    if (downloadOnly_) {
        return S_OK;
    }
    // Files and records are written without a flush each: the journal and the marker go
    // only once everything the run wrote (and deleted) is on disk.
    journal_.Close();
    if (const HResult hr = SyncFileSystemOf(galleryLocation_); Failed(hr)) {
        why.Set(FailureStep::None,
                "what the run changed in the gallery %s cannot be flushed to disk: %s",
                {galleryLocation_.string(), DescribeFailure(hr)});
        return hr;
    }
    // Either file left behind loses nothing: a journal is read only by a repair, which a
    // marker left behind asks for, and a repair finds the gallery in step. Still the run
    // fails: the gallery is not as it should be until the next run repairs it, and a removal
    // of the whole gallery cannot finish with them in place. The marker goes only after
    // the journal, so that the next run's repair removes a journal that cannot be deleted
    // now; without the marker it would stay for good.
    const fs::path journal = PackageJournal::PathIn(galleryLocation_);
    if (const HResult hr = PackageJournal::Remove(galleryLocation_); Failed(hr)) {
        why.Set(FailureStep::None, "the journal %s cannot be deleted: %s",
                {journal.string(), DescribeFailure(hr)});
        return hr;
    }
    const fs::path marker = galleryLocation_ / kUnfinishedRunMarker;
    if (const HResult hr = DeleteContainedFile(galleryLocation_, marker); Failed(hr)) {
        why.Set(FailureStep::None, "the mark of an unfinished run %s cannot be deleted: %s",
                {marker.string(), DescribeFailure(hr)});
        return hr;
    }
    return S_OK;
}

HResult CGalleryInstallation::DeleteInterruptedWrites() {
    // Temporary copies of records, of the catalogue and of manifests that were being written
    // when a run stopped: they would keep the record folder from ever being removed (the
    // uninstall removes it only when empty), and a finished temporary manifest in the record
    // folder would even be read as a record. Only one instance runs at a time, so none of
    // them is being written now.
    const fs::path records = galleryLocation_ / kRecordFolderName;
    std::vector<fs::path> files;
    if (const HResult hr = ListFolder(records, "*", files, openFailure_); Failed(hr)) {
        return hr;
    }
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        if (MatchesPattern(name, ".imsmanifest*.xml.*") ||
            MatchesPattern(name, ".gallery_categories.xml.*") ||
            MatchesPattern(name, "imsmanifest_temp*.xml")) {
            // Never through a linked folder. One that stays would be read as a record.
            if (const HResult hr = DeleteContainedFile(galleryLocation_, file); Failed(hr)) {
                openFailure_.Set(FailureStep::ReadGallery, "%s cannot be deleted: %s",
                                 {file.string(), DescribeFailure(hr)});
                return hr;
            }
        }
    }
    // In the gallery folder: temporary manifests; downloads of a download folder that were
    // never checked and put in place, and the partial files of downloads cut short.
    if (const HResult hr = ListFolder(galleryLocation_, "*", files, openFailure_); Failed(hr)) {
        return hr;
    }
    // Downloads of a download folder that were never checked and put in place, and the
    // partial files of downloads cut short. Earlier versions named the latter without the
    // working-name mark; only a download folder, which holds no package content, can hold them.
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        if (MatchesPattern(name, "imsmanifest_temp*.xml") ||
            MatchesPattern(name, ".curatrix-download-*") ||
            (downloadOnly_ && MatchesPattern(name, ".download-??????.part"))) {
            DeleteFileForce(file);
        }
    }
    return S_OK;
}

HResult CGalleryInstallation::RepairUnfinishedRun(FailureDetail* why) {
    // Records are written last when a package goes in and deleted last when it goes out,
    // so a record stands for every file of its package that may still be there; the
    // manifest is rebuilt from them. Only then does the journal tell which files of the
    // package that was being written no record lists.
    HResult hr = RebuildGalleryManifest(*gallery_, nullptr, {}, {}, why);
    if (Succeeded(hr)) {
        hr = FinishInterruptedRemovals(why);
    }
    if (Succeeded(hr)) {
        hr = PackageJournal::DeleteUnrecordedFiles(galleryLocation_, *gallery_);
        if (Failed(hr)) {
            Explain(why, FailureStep::ReadGallery,
                    "the files an unfinished run left in the gallery %s cannot be deleted: %s",
                    {galleryLocation_.string(), DescribeFailure(hr)});
        }
    }
    if (Succeeded(hr)) {
        FailureDetail cleared;
        hr = ClearRunUnfinished(cleared);
        if (Failed(hr) && why != nullptr) {
            *why = std::move(cleared);
        }
    }
    return hr;
}

HResult CGalleryInstallation::FinishInterruptedRemovals(FailureDetail* why) {
    bool removed = false;
    bool kept = false;
    std::vector<std::string> interrupted;
    if (const HResult hr = PackageJournal::InterruptedRemovals(galleryLocation_, interrupted);
        Failed(hr)) {
        Explain(why, FailureStep::ReadGallery, "the journal %s cannot be read: %s",
                {PackageJournal::PathIn(galleryLocation_).string(), DescribeFailure(hr)});
        return hr;
    }
    for (const std::string& name : interrupted) {
        const fs::path record = RecordFolder(galleryLocation_) / name;
        bool held = false;
        if (const HResult hr = LookUpPath(record, held); Failed(hr)) {
            Explain(why, FailureStep::ReadGallery, "the record %s cannot be read: %s",
                    {record.string(), DescribeFailure(hr)});
            return hr;
        }
        if (!held) {
            continue;  // the removal got as far as its record
        }
        ManifestDocument package;
        const HResult opened = OpenManifest(record, package, nullptr);
        if (IsReadFailure(opened)) {
            Explain(why, FailureStep::ReadGallery, "the record %s cannot be read: %s",
                    {record.string(), DescribeFailure(opened)});
            return opened;
        }
        if (Failed(opened)) {
            continue;  // damaged: the rebuild left it out, and nothing of it is known
        }
        // The rebuilt manifest counts the uses of every recorded package.
        ManifestLockGuard lock;
        if (Succeeded(RemoveInstalledPackage(*gallery_, package, nullptr, nullptr))) {
            removed = true;
        } else {
            // Its record stays and leads the next removal to it: the package stays installed
            // and goes back into the manifest with the rebuild below.
            kept = true;
        }
    }
    if (kept) {
        return RebuildGalleryManifest(*gallery_, nullptr, {}, {}, why);
    }
    return removed ? SaveManifestToOwnPath(*gallery_) : S_OK;
}

// ---------------------------------------------------------------------------------------
// Run

void CGalleryInstallation::SetConnections(std::size_t connections) {
    connections_ = std::clamp<std::size_t>(connections, 1, kMaxConnections);
}

HResult CGalleryInstallation::Run() {
    if (!gallery_ || inspectOnly_) {
        return E_FAIL;
    }
    const bool remote = IsWebAddress(source_);
    RunProgress progress(collections_, remote);
    RunMarks marks;
    runFailure_ = {};
    changed_ = false;
    droppedHrefs_.clear();
    hrefUses_.reset();
    runFailure_ = FailureDetail();
    // A run with nothing to do (the common rerun of an unattended mode) changes nothing, so
    // it needs neither the marker nor the flush that guard a change.
    const bool idle = NothingToChange();
    if (!idle) {
        if (const HResult hr = MarkRunUnfinished(); Failed(hr)) {
            return hr;
        }
    }
    journal_.Start(galleryLocation_);

    if (!DropObsoleteRecords()) {
        marks.anyFailure = true;
    }
    Predownloaded predownloaded;
    std::unique_ptr<WebFetches> web;
    if (remote && connections_ > 1) {
        web = StartWebFetches();
    }
    if (remote && preDownload_ == 1) {
        PreDownload(progress, predownloaded, web.get());
    }
    for (const auto& collection : collections_) {
        if (IsCanceled()) {
            break;
        }
        switch (collection->action()) {
            case CollectionAction::None:
                collection->SetResult(S_FALSE);
                collection->SetFinished(true);
                break;
            case CollectionAction::Remove:
                RemoveCollection(*collection, progress, marks);
                break;
            default:
                InstallCollection(*collection, remote, predownloaded, web.get(), progress, marks);
                break;
        }
    }
    ApplyStringPacks(predownloaded, web.get(), progress, marks);
    web.reset();  // stops downloads that nobody took before their store closes
    for (const auto& [name, outcome] : predownloaded) {
        DeleteFetched(outcome.fetched);
    }
    partials_.Close();
    return Finish(marks, idle);
}

bool CGalleryInstallation::NothingToChange() const {
    if (gallery_->modified) {
        return false;
    }
    for (const auto& collection : collections_) {
        if (collection->action() != CollectionAction::None) {
            return false;
        }
    }
    if (downloadOnly_) {
        return true;
    }
    const fs::path records = RecordFolder(galleryLocation_);
    for (const std::string& identifier : removals_) {
        // One whose state cannot be read is left to DropObsoleteRecords, which says why.
        bool held = false;
        if (Failed(LookUpPath(records / RecordFileName(identifier), held)) || held) {
            return false;  // dropped by this run
        }
    }
    return true;
}

bool CGalleryInstallation::DropObsoleteRecords() {
    if (downloadOnly_) {
        return true;  // a download folder holds no records
    }
    bool all_dropped = true;
    for (const std::string& identifier : removals_) {
        const fs::path record = RecordPath(identifier, galleryLocation_);
        bool held = false;
        if (const HResult hr = LookUpPath(record, held); Failed(hr)) {
            all_dropped = false;
            runFailure_.Set(FailureStep::Remove,
                            "the record %s, which the catalogue retires, cannot be read: %s",
                            {record.string(), DescribeFailure(hr)});
            continue;
        }
        if (!held) {
            continue;
        }
        // The rebuild may delete the files of a dropped record, and only those it knows of.
        ManifestDocument package;
        const HResult opened = OpenManifest(record, package, nullptr);
        if (IsReadFailure(opened)) {
            // Deleted unread, its files would stay in the gallery for good: it stays instead.
            all_dropped = false;
            runFailure_.Set(FailureStep::Remove,
                            "the record %s, which the catalogue retires, cannot be read: %s",
                            {record.string(), DescribeFailure(opened)});
            continue;
        }
        const bool read = Succeeded(opened);
        const HResult deleted = DeleteContainedFile(galleryLocation_, record);
        if (Failed(deleted)) {
            // The record stays, and with it the package and every file it lists.
            all_dropped = false;
            runFailure_.Set(FailureStep::Remove,
                            "the record %s, which the catalogue retires, cannot be deleted: %s",
                            {record.string(), DescribeFailure(deleted)});
            Note("the record %s, which the catalogue retires, cannot be deleted: %s",
                 {record.string(), DescribeFailure(deleted)});
            continue;
        }
        if (read) {
            ForEachResource(package, [&](const ManifestResource& resource) {
                droppedHrefs_.push_back(resource.href);
            });
        }
        changed_ = true;
        Note("removed the record of %s, which the catalogue retires", {identifier});
    }
    return all_dropped;
}

namespace {
// A collection keeps the first failure of its packages: a later package that works must
// not hide it. The reason of the latest failure goes with the collection to whoever shows it.
void Settle(CGalleryCollection& collection, HResult code, const std::string& package,
            FailureDetail why) {
    if (!collection.finished() || Succeeded(collection.result())) {
        collection.SetResult(code);
    }
    collection.SetFinished(true);
    if (Failed(code)) {
        if (why.empty()) {
            why.Set(FailureStep::None, "%s", {DescribeFailure(code)});
        }
        collection.SetLastFailure(package, std::move(why));
    }
}
}  // namespace

GalleryHrefUses& CGalleryInstallation::HrefUses() {
    if (!hrefUses_) {
        hrefUses_.emplace();
        hrefUses_->AddAll(*gallery_);
    }
    return *hrefUses_;
}

void CGalleryInstallation::RemoveCollection(CGalleryCollection& collection, RunProgress& progress,
                                            RunMarks& marks) {
    marks.anySuccess = true;
    // Progress, failures and the report name the package as the catalogue does; its record's
    // file name is the gallery's own business.
    for (const CGalleryCollectionFile* file : collection.InstalledFiles()) {
        const fs::path& record = file->recordPath;
        const std::string& name = file->name;
        HResult code = E_ABORT;
        FailureDetail why;
        if (!IsCanceled()) {
            relay_.Report(kStatusUninstalling, &collection, name, 0, progress.Count());
            ManifestDocument package;
            code = OpenManifest(record, package, nullptr);
            if (Succeeded(code)) {
                code = RemovePackage(package, record, why);
                if (Succeeded(code)) {
                    Note("removed %s and its record %s",
                         {package.metadata.identifier, record.filename().string()});
                } else {
                    // The package is out of the gallery manifest while its record stays:
                    // the manifest is rebuilt from the records.
                    changed_ = true;
                }
            } else {
                why.Set(FailureStep::Remove, "the record %s cannot be read: %s",
                        {record.string(), DescribeFailure(code)});
            }
        }
        // A failed removal takes back the success mark but sets no failure mark.
        if (Failed(code)) {
            marks.anySuccess = false;
        }
        Settle(collection, code, name, std::move(why));
        relay_.Report(Failed(code) ? kStatusFailed : kStatusUninstalling, &collection, name, 100,
                      progress.Overall());
    }
}

HResult CGalleryInstallation::RemovePackage(ManifestDocument& package, const fs::path& record,
                                            FailureDetail& why) {
    // Journalled, so that a run that dies between the files and the record leaves the next
    // repair enough to finish the removal.
    HResult code = journal_.BeforeRemoval(record.filename().string(), false);
    if (Failed(code)) {
        why.Set(FailureStep::Remove, "%s cannot be written: %s",
                {PackageJournal::PathIn(galleryLocation_).string(), DescribeFailure(code)});
        return code;
    }
    {
        ManifestLockGuard lock;
        code = RemoveInstalledPackage(*gallery_, package, &HrefUses(), &why);
    }
    journal_.RemovalEnded();
    return code;
}

void CGalleryInstallation::InstallCollection(CGalleryCollection& collection, bool remote,
                                             const Predownloaded& predownloaded, WebFetches* web,
                                             RunProgress& progress, RunMarks& marks) {
    const bool update = collection.action() == CollectionAction::Update;
    for (const CGalleryCollectionFile* file : collection.FilesToFetch(update)) {
        if (IsCanceled()) {
            return;
        }
        const std::string& name = file->name;
        relay_.Report(kStatusDownloading, &collection, name, 0, progress.Count());
        const bool was_predownloaded = predownloaded.count(name) != 0;
        Fetched fetched;
        FailureDetail why;
        HResult code = FetchOrTake(name, &collection, progress, predownloaded, web, fetched,
                                   file->sha256 ? &*file->sha256 : nullptr, &why);
        if (remote && !was_predownloaded) {
            progress.Count();
        }
        if (Failed(code)) {
            if (why.empty()) {
                why.Set(FailureStep::Fetch,
                        IsWebAddress(source_) ? "it cannot be downloaded from %s: %s"
                                              : "it cannot be read from %s: %s",
                        {source_, DescribeFailure(code)});
            }
        } else {
            relay_.Report(kStatusDownloading, &collection, name, 100, progress.Overall());
            if (downloadOnly_) {
                code = KeepDownloadedPackage(fetched, why);
            } else {
                relay_.Report(kStatusInstalling, &collection, name, 0, progress.Overall());
                code = InstallPackage(fetched.path, file->identifier, why);
            }
        }
        Settle(collection, code, name, std::move(why));
        DeleteFetched(fetched);
        if (Failed(code)) {
            marks.anyFailure = true;
            relay_.Report(kStatusFailed, &collection, name, 100, progress.Overall());
        } else {
            marks.anySuccess = true;
            relay_.Report(kStatusInstalling, &collection, name, 100, progress.Overall());
        }
    }
}

HResult CGalleryInstallation::KeepDownloadedPackage(Fetched& fetched, FailureDetail& why) {
    // An error page, an empty answer or a body cut short must not replace a good copy: only
    // an archive whose directory reads goes in.
    if (IsPackageArchiveName(fetched.finalPath)) {
        const bool readable = packageArchive_.Open(fetched.path);
        const std::string refusal = packageArchive_.refusal();
        packageArchive_.Close();
        if (!readable) {
            why.Set(FailureStep::OpenArchive, "the download is refused: %s", {refusal});
            return E_FAIL;
        }
    }
    const HResult hr = Commit(fetched);
    if (Failed(hr)) {
        why.Set(FailureStep::Copy, "it cannot be saved in %s: %s",
                {workFolder_.string(), DescribeFailure(hr)});
    }
    return hr;
}

HResult CGalleryInstallation::InstallPackage(const fs::path& package_path,
                                             const std::string& expected_identifier,
                                             FailureDetail& why) {
    // An archive is installed straight from itself, not unpacked first; files are synced
    // once, before the run's marker goes (ClearRunUnfinished).
    ManifestDocument package;
    const bool packed = IsPackageArchiveName(package_path);
    HResult code = packed ? OpenManifestFromArchive(packageArchive_, package_path, package)
                          : OpenManifest(package_path, package, nullptr);
    if (code == kDuplicateManifestEntry) {
        why.Set(FailureStep::OpenArchive, "the package holds more than one imsmanifest.xml");
    } else if (code == E_FAIL && packed && !packageArchive_.refusal().empty()) {
        why.Set(FailureStep::OpenArchive, "the package is refused: %s",
                {packageArchive_.refusal()});
    } else if (code == E_FAIL && packed) {
        why.Set(FailureStep::OpenArchive, "the package is not a readable archive with a manifest");
    } else if (Failed(code)) {
        why.Set(FailureStep::ReadPackageManifest, "the package manifest cannot be read: %s",
                {DescribeFailure(code)});
    } else if (package.metadata.identifier.empty()) {
        why.Set(FailureStep::CheckNames, "the package manifest has no identifier");
        code = kPackageIdentifierMismatch;
    } else if (package.metadata.identifier != expected_identifier) {
        // Installed under another name it would come back on every run and stay behind after
        // an uninstall, or silently replace the package whose name it took.
        why.Set(FailureStep::CheckNames, "the catalogue names package %s but its manifest says %s",
                {expected_identifier, package.metadata.identifier});
        code = kPackageIdentifierMismatch;
    } else {
        ManifestLockGuard lock;
        std::size_t files = 0;
        if (log_ != nullptr) {
            ForEachResource(package, [&](const ManifestResource&) { ++files; });
        }
        code = AddInstalledPackage(*gallery_, package, packed ? &packageArchive_ : nullptr, false,
                                   &HrefUses(), &why, &journal_);
        // A failed add may have left the gallery manifest out of step with the records (a
        // merge stopped half way): it is rebuilt from them.
        if (code == kPackageReplaced || Failed(code)) {
            changed_ = true;
        }
        if (Failed(code)) {
            hrefUses_.reset();  // count again from the rebuilt gallery
        } else {
            Note("installed %s %s from %s: %s files, record %s",
                 {expected_identifier, package.metadata.version, package_path.filename().string(),
                  std::to_string(files), RecordFileName(expected_identifier)});
        }
    }
    packageArchive_.Close();
    return code;
}

struct CGalleryInstallation::LoadedStringPack {
    CGalleryCollection* collection;
    std::string name;
    CGalleryI18N strings;
};

void CGalleryInstallation::FailStringPack(CGalleryCollection& collection, const std::string& name,
                                          HResult code, FailureDetail why, RunProgress& progress,
                                          RunMarks& marks) {
    Settle(collection, code, name, std::move(why));
    marks.anyFailure = true;
    relay_.Report(kStatusFailed, &collection, name, 100, progress.Overall());
}

HResult CGalleryInstallation::LoadStringPack(const CGalleryCollection& collection,
                                             const std::string& name,
                                             const Predownloaded& predownloaded, WebFetches* web,
                                             RunProgress& progress, CGalleryI18N& strings,
                                             FailureDetail& why) {
    Fetched fetched;
    HResult code = FetchOrTake(name, &collection, progress, predownloaded, web, fetched,
                               collection.StringPackSha256(name), &why);
    const bool web_source = IsWebAddress(source_);
    const std::string address =
        web_source ? MakeDownloadUrl(source_, name) : (fs::path(source_) / name).string();
    if (Failed(code)) {
        if (why.empty()) {
            why.Set(FailureStep::ApplyStringPack,
                    web_source ? "it cannot be downloaded from %s: %s"
                               : "it cannot be read from %s: %s",
                    {address, DescribeFailure(code)});
        }
        return code;
    }
    std::string cause;
    code = strings.Load(fetched.path, &cause);
    if (Failed(code)) {
        // A downloaded pack is read from this run's own copy; the reader wants its address.
        why.Set(FailureStep::ApplyStringPack, "it cannot be read from %s: %s",
                {fetched.temporary ? address : fetched.path.string(), cause});
    } else if (code = Commit(fetched); Failed(code)) {
        why.Set(FailureStep::ApplyStringPack, "it cannot be saved in %s: %s",
                {fetched.finalPath.parent_path().string(), DescribeFailure(code)});
    }
    DeleteFetched(fetched);
    return code;
}

void CGalleryInstallation::ApplyStringPacks(const Predownloaded& predownloaded, WebFetches* web,
                                            RunProgress& progress, RunMarks& marks) {
    std::vector<LoadedStringPack> packs;
    for (const auto& collection : collections_) {
        if (IsCanceled()) {
            break;
        }
        if (!collection->InstallsOrUpdates()) {
            continue;
        }
        const auto names =
            ChooseStringPacks(*collection, collection->action() == CollectionAction::Update, {});
        if (!names.empty()) {
            changed_ = true;
        }
        for (const std::string& name : names) {
            LoadedStringPack pack{collection.get(), name, {}};
            FailureDetail why;
            const HResult code =
                LoadStringPack(*collection, name, predownloaded, web, progress, pack.strings, why);
            if (Failed(code)) {
                FailStringPack(*collection, name, code, std::move(why), progress, marks);
            } else {
                packs.push_back(std::move(pack));
            }
        }
    }
    if (IsCanceled() || packs.empty() || downloadOnly_) {
        return;
    }
    std::vector<fs::path> records;
    if (Failed(
            ListFolder(RecordFolder(galleryLocation_), "imsmanifest*.xml", records, runFailure_))) {
        marks.anyFailure = true;
        return;
    }
    for (const fs::path& record : records) {
        if (IsCanceled()) {
            return;
        }
        ApplyStringPacksToRecord(record, packs, progress, marks);
    }
}

void CGalleryInstallation::ApplyStringPacksToRecord(const fs::path& record,
                                                    const std::vector<LoadedStringPack>& packs,
                                                    RunProgress& progress, RunMarks& marks) {
    ManifestDocument document;
    if (const HResult opened = OpenManifest(record, document, nullptr); Failed(opened)) {
        // Records are named after their package, so the packs that hold strings for the
        // package of a record that cannot be read are still known: their collections fail.
        // A record no pack concerns is left to the steps that read every record.
        for (const LoadedStringPack& pack : packs) {
            for (const auto& manifest : pack.strings.manifests()) {
                if (RecordFileName(manifest.identifier) == record.filename().string()) {
                    FailureDetail why;
                    why.Set(FailureStep::ApplyStringPack, "the record %s cannot be read: %s",
                            {record.string(), DescribeFailure(opened)});
                    FailStringPack(*pack.collection, pack.name, opened, std::move(why), progress,
                                   marks);
                    break;
                }
            }
        }
        return;
    }
    // Every pack that holds strings for the package applies (the chosen packs are one per
    // language, so a record of a collection with German and Spanish packs gets both and is
    // then up to date in both). Merge only says whether the pack held strings for it.
    std::vector<const LoadedStringPack*> applied;
    for (const LoadedStringPack& pack : packs) {
        if (pack.strings.Merge(document) == S_OK) {
            applied.push_back(&pack);
        }
    }
    if (applied.empty()) {
        return;
    }
    if (const HResult saved = SaveRecord(document, record); Failed(saved)) {
        for (const LoadedStringPack* pack : applied) {
            FailureDetail why;
            why.Set(FailureStep::ApplyStringPack, "the record %s cannot be written: %s",
                    {record.string(), DescribeFailure(saved)});
            FailStringPack(*pack->collection, pack->name, saved, std::move(why), progress, marks);
        }
        return;
    }
    Note("applied a string pack to the record %s", {record.filename().string()});
}

HResult CGalleryInstallation::SaveRecord(const ManifestDocument& document,
                                         const fs::path& record) const {
    // Written in memory and put in place below the gallery folder, never through a link.
    std::unique_ptr<IORVANXMLWriter> writer = CreateXmlMemoryWriter();
    const HResult hr = WriteManifestXml(document, *writer);
    return Failed(hr) ? hr : WriteContainedFileAtomic(galleryLocation_, record, writer->GetText());
}

void CGalleryInstallation::NoteManifestNotSaved(HResult hr) {
    runFailure_.Set(FailureStep::SaveGalleryManifest, "the gallery manifest %s cannot be saved: %s",
                    {ManifestFileOf(*gallery_).string(), DescribeFailure(hr)});
}

HResult CGalleryInstallation::Finish(const RunMarks& marks, bool idle) {
    if (IsCanceled()) {
        HResult saved = S_OK;
        if (gallery_->modified && !downloadOnly_) {
            saved = SaveManifestToOwnPath(*gallery_);
        }
        for (const auto& collection : collections_) {
            if (collection->action() != CollectionAction::None && !collection->finished()) {
                collection->SetResult(E_ABORT);
                collection->SetFinished(true);
            }
        }
        // A manifest that could not be saved, like records that changed without a rebuild,
        // leaves the marker behind: the next Open brings the manifest back in step with them.
        if (Failed(saved)) {
            NoteManifestNotSaved(saved);
            return saved;
        }
        if (!changed_ && !idle) {
            if (const HResult hr = ClearRunUnfinished(runFailure_); Failed(hr)) {
                return hr;
            }
        }
        return E_ABORT;
    }

    if (!downloadOnly_) {
        HResult saved = S_OK;
        if (changed_) {
            FailureDetail why;
            saved = RebuildGalleryManifest(*gallery_, nullptr, droppedHrefs_, {}, &why);
            if (Succeeded(saved)) {
                Note("rebuilt the gallery manifest from the records", {});
            } else if (!why.empty()) {
                runFailure_ = std::move(why);
            }
        } else if (gallery_->modified) {
            saved = SaveManifestToOwnPath(*gallery_);
        }
        // A gallery whose manifest could not be written is not a success, whatever the
        // packages did; the marker stays so that the next run repairs it.
        if (Failed(saved)) {
            // A rebuild that failed first has the better reason already.
            if (runFailure_.empty()) {
                NoteManifestNotSaved(saved);
            }
            return saved;
        }
        // Packages that failed after their first file (every failed add rebuilds, so the
        // manifest now lists what the records list) leave none of their new files.
        // One that cannot be deleted keeps the journal and the marker, so that the next
        // run's repair tries again.
        if (journal_.HoldsEntries()) {
            if (const HResult hr =
                    PackageJournal::DeleteUnrecordedFiles(galleryLocation_, *gallery_);
                Failed(hr)) {
                runFailure_.Set(FailureStep::None,
                                "the files of failed packages cannot be deleted from the "
                                "gallery %s: %s",
                                {galleryLocation_.string(), DescribeFailure(hr)});
                return hr;
            }
        }
    }
    if (!idle) {
        if (const HResult hr = ClearRunUnfinished(runFailure_); Failed(hr)) {
            return hr;
        }
    }
    if (!marks.anyFailure) {
        return marks.anySuccess ? S_OK : S_FALSE;
    }
    return marks.anySuccess ? S_FALSE : E_FAIL;
}

}  // namespace curatrix
