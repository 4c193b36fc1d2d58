/*
 * Drives a gallery installation from creation to finished run. Create builds the object and sets
 * up a private work folder. Open reads or starts the gallery manifest, deletes or repairs what an
 * interrupted run left and then reads the catalogue. Run carries out the chosen actions on the
 * collections, working on the state Open filled in: the gallery document, its location, the
 * catalogue and the guard. Open and Run can each be wrapped in a background thread object that
 * only calls them on this installation, and failures leave their explanation in openFailure_ or
 * runFailure_ beside the returned code.
 */
#include "engine/gallery_installation.h"

#include <algorithm>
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
    // Holds a raw pointer: a null installation makes the thread fail with E_FAIL instead of
    // dereferencing it.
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

// The thread object keeps this and copies of the arguments, so it must not outlive the
// installation.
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
    // Refuses to overwrite an installation the caller already holds.
    if (out) {
        return E_INVALIDARG;
    }
    // The nothrow form turns an allocation failure into E_OUTOFMEMORY rather than an exception.
    std::unique_ptr<CGalleryInstallation> installation(new (std::nothrow) CGalleryInstallation());
    if (!installation) {
        return E_OUTOFMEMORY;
    }
    const HResult hr = installation->Initialise();
    // On failure out stays empty and the half-set-up object is destroyed on return.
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
    // Runs before this run's own folder is created under the same name.
    RemoveAbandonedWorkFolders(temp, kWorkFolderName);
    if (const HResult hr = ownWorkFolder_.Create(temp, kWorkFolderName); Failed(hr)) {
        return hr;
    }
    workFolder_ = ownWorkFolder_.path();
    // The flag is false here and true in SetDownloadFolder, which is how the fetcher tells the
    // private work folder from a caller's download folder.
    fetcher_.SetWorkFolder(workFolder_, false);
    return S_OK;
}

CGalleryInstallation::~CGalleryInstallation() = default;  // the work folder goes with its owner

void CGalleryInstallation::SetDownloadFolder(const fs::path& folder) {
    // The private folder made by Initialise is removed and the caller's folder takes its place.
    // Open passes downloadOnly_ on to the guard and the catalogue reading, so this must come
    // before Open.
    ownWorkFolder_.Remove();
    downloadOnly_ = true;
    workFolder_ = folder;
    fetcher_.SetWorkFolder(folder, true);
}

void CGalleryInstallation::SetOptions(const Options& options) {
    options_ = options;
    // Connections are kept between 1 and kMaxConnections: 0 becomes 1.
    options_.connections = std::clamp<std::size_t>(options.connections, 1, kMaxConnections);
    SourceFetcher::Settings& settings = fetcher_.settings();
    settings.inspectOnly = options_.inspectOnly;
    settings.connections = options_.connections;
    // The fetcher keeps its own copy of these settings, and Open reads options_.inspectOnly, so
    // options should be set before Open.
    settings.catalogueRetries = options_.fetchCatalogueOnce ? 0 : kDownloadRetries;
}

CGalleryCollection* CGalleryInstallation::Collection(std::size_t index) const {
    const CollectionList& collections = catalogue_.collections;
    return index < collections.size() ? collections[index].get() : nullptr;
}

CGalleryCollection* CGalleryInstallation::FindCollection(std::string_view identifier) const {
    // Null for every identifier while the catalogue holds no index.
    return catalogue_.index ? catalogue_.index->Find(identifier) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Open

HResult CGalleryInstallation::Open(const fs::path& gallery_location, const std::string& source,
                                   bool refresh) {
    // gallery_ is set just below and never cleared here, so any second call, even after a failed
    // one, is refused.
    if (gallery_) {
        return E_FAIL;
    }
    galleryLocation_ = gallery_location;
    gallery_ = std::make_unique<ManifestDocument>();
    const fs::path manifest = gallery_location / kGalleryManifestName;
    bool manifest_held = false;
    // Failing to tell whether the manifest exists counts as a read failure, unlike its plain
    // absence.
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
    // The guard is attached even when only inspecting, but only a modifying open deletes
    // interrupted writes and repairs the gallery.
    guard_.Attach(gallery_location, downloadOnly_);
    if (!options_.inspectOnly) {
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
                // Repair may fill in its own detail; the general sentence is used only when it did
                // not.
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
    // The source is set only once the gallery has been read and, when needed, repaired. The
    // catalogue path lies in the gallery's record folder.
    fetcher_.SetSource(source);
    cataloguePath_ = gallery_location / kRecordFolderName / kCatalogueName;
    // The catalogue reading is handed this installation's fetcher, catalogue and both failure
    // details, and its Read result is what Open returns.
    return CatalogueOpening({galleryLocation_, cataloguePath_, workFolder_, downloadOnly_,
                             options_.inspectOnly, options_.requireReadableSource,
                             options_.trustedKeys, fetcher_, relay_, cancel_, catalogue_,
                             openFailure_, sourceFailure_})
        .Read(refresh);
}

// ---------------------------------------------------------------------------------------
// Run

HResult CGalleryInstallation::Run() {
    // An inspect-only installation never runs, and Run needs the gallery document that Open
    // creates.
    if (!gallery_ || options_.inspectOnly) {
        return E_FAIL;
    }
    GalleryRunContext run(
        GalleryRunParts{*gallery_, catalogue_.collections, catalogue_.removals, galleryLocation_,
                        downloadOnly_, fetcher_, guard_, relay_, packageArchive_, cancel_, log_},
        IsWebAddress(fetcher_.source()));
    // Cleared first so that a detail from an earlier run does not survive into this one; the
    // context's failure replaces it afterwards.
    runFailure_ = {};
    const HResult hr = GalleryRun(run).Execute();
    runFailure_ = std::move(run.failure);
    return hr;
}

}  // namespace curatrix
