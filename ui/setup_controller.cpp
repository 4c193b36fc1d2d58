#include "ui/setup_controller.h"

#include <algorithm>
#include <unordered_map>

#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "ui/gallery_registration.h"

namespace curatrix {

CSetupController::CSetupController(SettingsStore store) : store_(std::move(store)) {}

CSetupController::~CSetupController() = default;

fs::path CSetupController::GetGalleryLocation() const {
    return engine_ ? engine_->galleryLocation() : galleryLocation_;
}

void CSetupController::RemoveObserver(ISetupObserver* observer) {
    std::erase(observers_, observer);
}

template <typename Notify>
void CSetupController::NotifyAll(Notify notify) {
    // An observer may close its window, and so remove observers, while it is told.
    const std::vector<ISetupObserver*> observers = observers_;
    for (ISetupObserver* observer : observers) {
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
            notify(*observer);
        }
    }
}

void CSetupController::CancelEngine() {
    if (engine_) {
        engine_->Cancel();
    }
}

bool CSetupController::RunOperation(CGalleryThreadBase& operation) {
    if (Failed(operation.Start(false))) {
        return false;
    }
    running_ = &operation;
    operation.Wait(waitHook_);
    running_ = nullptr;
    return true;
}

bool CSetupController::Read(IGalleryObserver* progress, bool download_only, bool inspect_only) {
    engine_.reset();
    if (const HResult created = CGalleryInstallation::Create(engine_); Failed(created)) {
        // The engine makes its private work folder in the temporary folder first.
        lastRun_ = RunOutcome{};
        lastRun_.result = created;
        lastRun_.openFailure.Set(
            FailureStep::ReadGallery, "%s cannot be written: %s",
            {GetKnownFolder(KnownFolder::Temp).string(), DescribeFailure(created)});
        NotifyAll([&](ISetupObserver& o) { o.OnStateReadFailed(engine_.get()); });
        return false;
    }
    engine_->SetSecondaryObserver(secondaryObserver_);
    engine_->SetObserver(progress);
    engine_->SetRunLog(runLog_);
    engine_->SetConnections(connections_);
    if (sourceRequired_) {
        engine_->RequireReadableSource();
    }
    if (catalogueOnce_) {
        engine_->FetchCatalogueOnce();
    }
    if (download_only) {
        engine_->SetDownloadFolder(galleryLocation_);
    }
    if (inspect_only) {
        engine_->SetInspectOnly();
    }
    auto open = engine_->CreateOpenThread(galleryLocation_, source_, true);
    const bool started = RunOperation(*open);
    const HResult result = started ? open->Result() : E_FAIL;
    if (Failed(result)) {
        lastRun_ = RunOutcome{};
        lastRun_.result = result;
        lastRun_.openFailure = engine_->openFailure();
        NotifyAll([&](ISetupObserver& o) { o.OnStateReadFailed(engine_.get()); });
        return false;
    }
    NotifyAll([&](ISetupObserver& o) { o.OnStateRead(engine_.get()); });
    return true;
}

bool CSetupController::Reload(IGalleryObserver* progress) {
    NotifyAll([&](ISetupObserver& o) { o.OnReloading(engine_.get()); });
    engine_.reset();
    return Read(progress, false);
}

void CSetupController::RecordOutcome(bool ran, HResult result) {
    std::vector<std::string> unknown = std::move(lastRun_.unknownIds);
    lastRun_ = RunOutcome{};
    lastRun_.ran = ran;
    lastRun_.result = result;
    lastRun_.unknownIds = std::move(unknown);
    if (!engine_) {
        return;
    }
    if (ran) {
        lastRun_.runFailure = engine_->runFailure();
    }
    SnapshotCollections();
    for (std::size_t i = 0; i < engine_->CollectionCount(); ++i) {
        const CGalleryCollection* collection = engine_->Collection(i);
        if (collection->action() != CollectionAction::None && Failed(collection->result())) {
            if (!lastRun_.anyCollectionFailed) {
                lastRun_.collectionResult = collection->result();
            }
            lastRun_.anyCollectionFailed = true;
        }
    }
}

bool CSetupController::RunEngine(IGalleryObserver* progress) {
    if (!engine_) {
        return false;
    }
    engine_->SetObserver(progress);
    auto run = engine_->CreateRunThread();
    const HResult result = RunOperation(*run) ? run->Result() : E_FAIL;
    RecordOutcome(true, result);
    if (Succeeded(result) && lastRun_.runFailure.empty()) {
        NotifyAll([&](ISetupObserver& o) { o.OnApplied(engine_.get()); });
        return true;
    }
    if (result == E_ABORT) {
        NotifyAll([&](ISetupObserver& o) { o.OnApplyCanceled(engine_.get()); });
        return true;
    }
    NotifyAll([&](ISetupObserver& o) { o.OnApplyFailed(engine_.get()); });
    return false;
}

bool CSetupController::Apply(IGalleryObserver* progress) {
    NotifyAll([&](ISetupObserver& o) { o.OnApplying(engine_.get()); });
    if (engine_) {
        engine_->SetPreDownload(1);
    }
    return RunEngine(progress);
}

void CSetupController::UpdateInstalled(IGalleryObserver* progress) {
    if (!AnyUpdatable()) {
        return;
    }
    NotifyAll([&](ISetupObserver& o) { o.OnApplying(engine_.get()); });
    engine_->SetObserver(progress);
    engine_->SetPreDownload(1);
    std::unordered_map<std::string, CollectionAction> remembered;
    for (std::size_t i = 0; i < engine_->CollectionCount(); ++i) {
        CGalleryCollection* collection = engine_->Collection(i);
        remembered[collection->identifier()] = collection->action();
        collection->SetAction(collection->anyInstalled() && collection->updateAvailable()
                                  ? CollectionAction::Update
                                  : CollectionAction::None);
    }
    // The observers hear how the run ended (OnApplied, OnApplyFailed) and lastRun() keeps it.
    IgnoreResult(RunEngine(progress));
    for (const auto& [identifier, action] : remembered) {
        if (CGalleryCollection* collection = engine_->FindCollection(identifier)) {
            collection->SetAction(action);
        }
    }
}

bool CSetupController::InstallAll(IGalleryObserver* progress) {
    return DownloadOrInstallAll(progress, false);
}

bool CSetupController::DownloadAll(IGalleryObserver* progress) {
    return DownloadOrInstallAll(progress, true);
}

bool CSetupController::InstallSome(const std::vector<std::string>& ids,
                                   IGalleryObserver* progress) {
    return DownloadOrInstallSome(ids, progress, false);
}

bool CSetupController::DownloadSome(const std::vector<std::string>& ids,
                                    IGalleryObserver* progress) {
    return DownloadOrInstallSome(ids, progress, true);
}

void CSetupController::ChooseActions(RunKind kind, const std::vector<std::string>& ids) {
    lastRun_.unknownIds.clear();
    for (std::size_t i = 0; i < engine_->CollectionCount(); ++i) {
        CGalleryCollection* collection = engine_->Collection(i);
        CollectionAction action = CollectionAction::None;
        switch (kind) {
            case RunKind::InstallAll:
            case RunKind::DownloadAll:
                if (!collection->anyInstalled() || collection->updateAvailable()) {
                    action = CollectionAction::Install;
                }
                break;
            case RunKind::RemoveAll:
                if (collection->anyInstalled()) {
                    action = CollectionAction::Remove;
                }
                break;
            default:
                break;
        }
        collection->SetAction(action);
    }
    if (kind != RunKind::InstallSome && kind != RunKind::DownloadSome) {
        return;
    }
    for (const std::string& id : ids) {
        if (CGalleryCollection* collection = engine_->FindCollection(id)) {
            collection->SetAction(CollectionAction::Install);
        } else {
            lastRun_.unknownIds.push_back(id);
        }
    }
}

void CSetupController::SnapshotCollections() {
    lastRun_.collections.clear();
    for (std::size_t i = 0; i < engine_->CollectionCount(); ++i) {
        const CGalleryCollection& collection = *engine_->Collection(i);
        CollectionOutcome outcome;
        outcome.identifier = collection.identifier();
        outcome.title = collection.Title(CurrentContentLanguage());
        outcome.installedVersion = collection.installedVersion();
        outcome.availableVersion = collection.version();
        outcome.installed = collection.anyInstalled();
        outcome.updateAvailable = collection.anyInstalled() && collection.updateAvailable();
        outcome.size = collection.size();
        outcome.diskSize = collection.diskSize();
        outcome.action = collection.action();
        if (outcome.action == CollectionAction::Remove) {
            for (const CGalleryCollectionFile* file : collection.InstalledFiles()) {
                outcome.packages.push_back(file->name);
            }
        } else if (outcome.action != CollectionAction::None) {
            outcome.packages =
                collection.PackagesToFetch(outcome.action == CollectionAction::Update);
        }
        outcome.result = collection.result();
        if (Failed(collection.result())) {
            outcome.failedPackage = collection.lastFailedPackage();
            outcome.failure = collection.lastFailure();
        }
        lastRun_.collections.push_back(std::move(outcome));
    }
}

bool CSetupController::Preview(RunKind kind, const std::vector<std::string>& ids,
                               IGalleryObserver* progress) {
    const bool read = Read(progress, false, true);
    if (read) {
        lastRun_ = RunOutcome{};
        lastRun_.result = S_FALSE;
        ChooseActions(kind, ids);
        SnapshotCollections();
    }
    engine_.reset();
    return read;
}

bool CSetupController::DownloadOrInstallAll(IGalleryObserver* progress, bool download_only) {
    if (!Read(progress, download_only)) {
        engine_.reset();
        return false;
    }
    ChooseActions(download_only ? RunKind::DownloadAll : RunKind::InstallAll, {});
    const bool ok = RunEngine(progress);
    engine_.reset();
    return ok;
}

bool CSetupController::DownloadOrInstallSome(const std::vector<std::string>& ids,
                                             IGalleryObserver* progress, bool download_only) {
    if (!Read(progress, download_only)) {
        engine_.reset();
        return false;
    }
    ChooseActions(download_only ? RunKind::DownloadSome : RunKind::InstallSome, ids);
    const bool ok = RunEngine(progress);
    engine_.reset();
    return ok;
}

fs::path CSetupController::RemoveAll(IGalleryObserver* progress) {
    if (Read(progress, false)) {
        ChooseActions(RunKind::RemoveAll, {});
        IgnoreResult(RunEngine(progress));  // the caller reads the outcome from lastRun()
    }
    const fs::path location = GetGalleryLocation();
    engine_.reset();
    return location;
}

namespace {
template <typename Test>
bool AnyCollection(const CGalleryInstallation* engine, Test test) {
    if (engine == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < engine->CollectionCount(); ++i) {
        if (test(*engine->Collection(i))) {
            return true;
        }
    }
    return false;
}

// Whether the folder holds the catalogue. A catalogue whose state cannot be read for any
// reason but its absence is not a missing one: the first such failure goes to *unreadable
// (when given and still empty), worded for the user.
bool HoldsCatalogue(const fs::path& folder, std::string* unreadable = nullptr) {
    const fs::path file = folder / kCatalogueName;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        if (unreadable != nullptr && unreadable->empty()) {
            *unreadable = FormatText(GetString("the catalogue from %s cannot be read: %s"),
                                     {EscapeControlCharacters(file.string()), ec.message()});
        }
        return false;
    }
    return fs::exists(status);
}
}  // namespace

bool CSetupController::AnyInstalled() const {
    return AnyCollection(engine_.get(),
                         [](const CGalleryCollection& c) { return c.anyInstalled(); });
}

bool CSetupController::HasPendingChanges() const {
    return AnyCollection(engine_.get(), [](const CGalleryCollection& c) {
        return c.action() != CollectionAction::None;
    });
}

bool CSetupController::AnyUpdatable() const {
    return AnyCollection(engine_.get(), [](const CGalleryCollection& c) {
        return c.anyInstalled() && c.updateAvailable();
    });
}

bool CSetupController::LocateSource(const std::string& text, std::string* unreadable) {
    if (!text.empty()) {
        // A web address given on purpose is the source itself; searching folders for it
        // would silently replace it by the default source.
        if (IsWebAddress(text)) {
            source_ = text;
            return true;
        }
        const fs::path given(text);
        // Only a folder can hold the catalogue: no separate look at the folder is needed.
        if (HoldsCatalogue(given, unreadable)) {
            source_ = given.string();
            return true;
        }
        if (HoldsCatalogue(given / kSourceDataFolderName, unreadable)) {
            source_ = (given / kSourceDataFolderName).string();
            return true;
        }
        const fs::path root = MountRootOf(given, 100);
        const fs::path on_medium = root / "Orvan Lesson Trove" / kSourceDataFolderName;
        if (!root.empty() && HoldsCatalogue(on_medium, unreadable)) {
            source_ = on_medium.string();
            return true;
        }
    }
    const fs::path program = ExecutableFolder();
    if (HoldsCatalogue(program)) {
        source_ = program.string();
    } else if (HoldsCatalogue(program / kSourceDataFolderName)) {
        source_ = (program / kSourceDataFolderName).string();
    } else {
        source_ = defaultSource_;
    }
    return false;
}

void CSetupController::PrepareInteractive() {
    auto record = ReadGalleryRegistration(store_, kTeamContentKind, galleryGuid_);
    if (!record || record->imsManifestXml.empty()) {
        GalleryRegistrationRecord fresh = record.value_or(GalleryRegistrationRecord{});
        fresh.imsManifestXml = (DefaultGalleryLocation() / kGalleryManifestName).string();
        fresh.args.clear();
        // The interactive run registers the gallery again (Register) and reports a failure
        // to write it there.
        IgnoreResult(WriteGalleryRegistration(store_, kTeamContentKind, galleryGuid_, fresh));
        record = fresh;
    }
    galleryLocation_ = fs::path(record->imsManifestXml).parent_path();
    if (galleryLocation_.empty()) {
        galleryLocation_ = DefaultGalleryLocation();
        IgnoreResult(Register());  // as above: the interactive run registers and reports
    }
}

bool CSetupController::PrepareUpdate(std::string* why) {
    std::optional<GalleryRegistrationRecord> record;
    SettingsReadFailure unreadable;
    if (Failed(
            ReadGalleryRegistration(store_, kTeamContentKind, galleryGuid_, record, &unreadable))) {
        if (why != nullptr) {
            *why = DescribeSettingsReadFailure(unreadable);
        }
        return false;
    }
    if (!record) {
        return false;
    }
    if (record->imsManifestXml.empty() &&
        (record->metadataXml.empty() || record->appPath.empty())) {
        return false;
    }
    galleryLocation_ = fs::path(record->imsManifestXml).parent_path();
    return true;
}

bool CSetupController::Register(std::string* why) {
    if (galleryLocation_.empty()) {
        galleryLocation_ = DefaultGalleryLocation();
    }
    // The values this run does not set (Enabled) are kept, so a record that cannot be read
    // is not written over.
    std::optional<GalleryRegistrationRecord> held;
    SettingsReadFailure unreadable;
    if (Failed(
            ReadGalleryRegistration(store_, kTeamContentKind, galleryGuid_, held, &unreadable))) {
        if (why != nullptr) {
            *why = DescribeSettingsReadFailure(unreadable);
        }
        return false;
    }
    GalleryRegistrationRecord record = held.value_or(GalleryRegistrationRecord{});
    record.imsManifestXml = (galleryLocation_ / kGalleryManifestName).string();
    record.metadataXml = setupProgramPath_.empty()
                             ? std::string()
                             : (setupProgramPath_.parent_path() / "metadata.xml").string();
    record.appPath = setupProgramPath_.string();
    record.args.clear();
    SettingsWriteFailure failure;
    if (Succeeded(
            WriteGalleryRegistration(store_, kTeamContentKind, galleryGuid_, record, &failure))) {
        return true;
    }
    if (why != nullptr) {
        *why = FormatText(GetString("The registration of the gallery %s failed: %s"),
                          {EscapeControlCharacters(galleryLocation_.string()),
                           DescribeRegistrationFailure(failure)});
    }
    return false;
}

bool CSetupController::Unregister(std::string* why) {
    if (!PrepareUpdate(why)) {
        return false;
    }
    SettingsWriteFailure failure;
    if (Succeeded(DeleteGalleryRegistration(store_, kTeamContentKind, galleryGuid_, &failure))) {
        return true;
    }
    if (why != nullptr) {
        *why = FormatText(GetString("The registration of the gallery %s cannot be removed: %s"),
                          {EscapeControlCharacters(galleryLocation_.string()),
                           DescribeRegistrationFailure(failure)});
    }
    return false;
}

bool CSetupController::HasLocalCatalogue() const {
    return PathExists(ExecutableFolder() / kSourceDataFolderName / kCatalogueName);
}

bool CSetupController::HasRemovalCatalogue() const {
    return PathExists(galleryLocation_ / kRecordFolderName / kCatalogueName);
}

}  // namespace curatrix
