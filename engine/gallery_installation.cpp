#include "engine/gallery_installation.h"

#include <system_error>
#include <utility>

#include "engine/catalogue_reader.h"
#include "engine/gallery_run.h"
#include "engine/gallery_run_context.h"
#include "engine/installed_manifest.h"
#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_reader.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"

namespace curatrix {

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
    fetcher_.SetWorkFolder(workFolder_, false);
    return S_OK;
}

CGalleryInstallation::~CGalleryInstallation() = default;  // the work folder goes with its owner

void CGalleryInstallation::SetDownloadFolder(const fs::path& folder) {
    ownWorkFolder_.Remove();
    downloadOnly_ = true;
    workFolder_ = folder;
    fetcher_.SetWorkFolder(folder, true);
}

CGalleryCollection* CGalleryInstallation::Collection(std::size_t index) const {
    return index < collections_.size() ? collections_[index].get() : nullptr;
}

CGalleryCollection* CGalleryInstallation::FindCollection(std::string_view identifier) const {
    return index_ ? index_->Find(identifier) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Open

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
    guard_.Attach(gallery_location, downloadOnly_);
    if (!inspectOnly_) {
        bool unfinished = false;
        if (const HResult hr = guard_.DeleteInterruptedWrites(openFailure_); Failed(hr)) {
            return hr;
        }
        if (const HResult hr = guard_.LookForMark(unfinished, openFailure_); Failed(hr)) {
            return hr;
        }
        if (unfinished) {
            FailureDetail why;
            if (const HResult hr = guard_.Repair(*gallery_, &why); Failed(hr)) {
                if (why.empty()) {
                    why.Set(FailureStep::ReadGallery,
                            "the gallery %s, left unfinished by an earlier run, cannot be "
                            "repaired: %s",
                            {gallery_location.string(), DescribeFailure(hr)});
                }
                openFailure_ = std::move(why);
                return hr;
            }
        }
    }
    fetcher_.SetSource(source);
    cataloguePath_ = gallery_location / kRecordFolderName / kCatalogueName;
    return OpenCatalogue(refresh);
}

HResult CGalleryInstallation::OpenCatalogue(bool refresh) {
    const std::string& source = fetcher_.source();
    // One look at the copy: one whose state cannot be read is not a missing one.
    std::error_code looked;
    const bool copy_held = fs::exists(cataloguePath_, looked);
    if (looked) {
        openFailure_.Set(FailureStep::ReadCatalogue, "the catalogue copy %s cannot be read: %s",
                         {cataloguePath_.string(), looked.message()});
        return HResultFromErrno(looked.value());
    }
    if (source.empty() && !copy_held) {
        return ReadRecordsAsCatalogue();
    }
    if (!refresh && copy_held) {
        return ReadCatalogue(cataloguePath_);
    }
    FetchedFile fetched;
    FailureDetail why;
    const HResult fetched_result =
        fetcher_.FetchCatalogue(std::string(kCatalogueName), fetched, why);
    if (Failed(fetched_result)) {
        if (fetched_result == E_ABORT && why.empty()) {
            why.Set(FailureStep::Fetch, "the read of the catalogue from %s was canceled",
                    {source});
        }
        if (!sourceRequired_ && copy_held) {
            // Offline: the copy of the last refresh, and why the source's was not read.
            sourceFailure_ = std::move(why);
            return ReadCatalogue(cataloguePath_);
        }
        if (why.empty()) {
            why.Set(FailureStep::Fetch, "the catalogue cannot be fetched from %s: %s",
                    {source, DescribeFailure(fetched_result)});
        }
        openFailure_ = std::move(why);
        return fetched_result;
    }
    HResult hr = ReadCatalogue(fetched.path);
    if (Succeeded(hr) && !inspectOnly_) {
        hr = KeepFetchedCatalogue(fetched);
    }
    SourceFetcher::DeleteFetched(fetched);
    return hr;
}

HResult CGalleryInstallation::KeepFetchedCatalogue(FetchedFile& fetched) {
    // The local copy tells a later uninstall what is installed: it is replaced only by a
    // catalogue that reads, and a copy that cannot be written fails the open rather than
    // leaving the run to compare against a stale one. A download folder keeps the catalogue
    // beside the packages instead, so that it is a source of its own.
    HResult hr = fetcher_.Commit(fetched);
    if (Failed(hr)) {
        openFailure_.Set(FailureStep::ReadCatalogue, "the catalogue cannot be saved in %s: %s",
                         {workFolder_.string(), DescribeFailure(hr)});
        return hr;
    }
    std::error_code ec;
    if (downloadOnly_ || fs::equivalent(fetched.path, cataloguePath_, ec)) {
        return S_OK;
    }
    // Most runs fetch the catalogue they already hold: an unchanged copy is not written
    // again (nor flushed).
    const std::optional<std::string> bytes = ReadFileBytes(fetched.path);
    hr = !bytes ? HResultFromLastError()
         : ContainedFileHolds(galleryLocation_, cataloguePath_, *bytes)
             ? S_OK
             : WriteContainedFileAtomic(galleryLocation_, cataloguePath_, *bytes);
    if (Failed(hr)) {
        openFailure_.Set(FailureStep::ReadCatalogue, "the catalogue copy %s cannot be written: %s",
                         {cataloguePath_.string(), DescribeFailure(hr)});
    }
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
            ListGalleryFolder(RecordFolder(galleryLocation_), "imsmanifest*.xml", files, openFailure_);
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
        const bool copy = catalogue == cataloguePath_ || fetcher_.source().empty();
        openFailure_.Set(
            FailureStep::ReadCatalogue,
            copy ? "the catalogue copy %s cannot be read: %s"
                 : "the catalogue from %s cannot be read: %s",
            {copy ? catalogue.string() : fetcher_.source(), detail.empty() ? DescribeFailure(hr) : detail});
        return hr;
    }
    relay_.Report(kStatusReading, nullptr, std::string(kCatalogueName), 100, 0);
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Run

HResult CGalleryInstallation::Run() {
    if (!gallery_ || inspectOnly_) {
        return E_FAIL;
    }
    GalleryRunContext run(GalleryRunParts{*gallery_, collections_, removals_, galleryLocation_,
                                          downloadOnly_, fetcher_, guard_, relay_,
                                          packageArchive_, cancel_, log_},
                          IsWebAddress(fetcher_.source()));
    runFailure_ = {};
    const HResult hr = GalleryRun(run).Execute();
    runFailure_ = std::move(run.failure);
    return hr;
}

}  // namespace curatrix
