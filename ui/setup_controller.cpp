/*
 * Drives one gallery engine object at a time for the windows and the unattended runs. Read
 * replaces the engine, configures it from engineSettings_, runs its open operation and reports
 * OnStateRead or OnStateReadFailed. RunEngine runs the actions the collections carry, records the
 * result in lastRun_ and reports OnApplied, OnApplyCanceled or OnApplyFailed. Apply and
 * UpdateInstalled act on the current engine, so they do nothing useful before a successful read.
 * Each operation runs on the engine's worker thread while the calling thread waits through the
 * wait hook, and observers are told afterwards on the calling thread.
 */
#include "ui/setup_controller.h"

#include <algorithm>
#include <unordered_map>

#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/known_folders.h"
#include "platform/result.h"
#include "platform/text.h"

namespace curatrix {

// galleryLocation_ is declared before workflow_, so it already exists when the workflow record is
// constructed with it.
CSetupController::CSetupController(SettingsStore store)
    : workflow_(std::move(store), galleryLocation_) {}

CSetupController::~CSetupController() = default;

fs::path CSetupController::GetGalleryLocation() const {
    return engine_ ? engine_->galleryLocation() : galleryLocation_;
}

namespace {

// Runs the operation on its worker thread and waits for it; false when it could not start.
bool RunOperation(CGalleryThreadBase& operation, const WaitHook& wait_hook) {
    // When Start fails the worker never ran: Wait is skipped and the callers treat the result as
    // E_FAIL.
    if (Failed(operation.Start(false))) {
        return false;
    }
    operation.Wait(wait_hook);
    return true;
}

// What a run of the engine came to; `unknown_ids` are those the run was asked for that
// the catalogue lacks.
RunOutcome RunOutcomeOf(const CGalleryInstallation& engine, HResult result,
                        std::vector<std::string> unknown_ids) {
    RunOutcome outcome;
    // ran is true even when the result is a failure, since the engine was opened and its run
    // attempted.
    outcome.ran = true;
    outcome.result = result;
    outcome.unknownIds = std::move(unknown_ids);
    outcome.runFailure = engine.runFailure();
    outcome.collections = SnapshotCollections(engine);
    for (std::size_t i = 0; i < engine.CollectionCount(); ++i) {
        const CGalleryCollection* collection = engine.Collection(i);
        // This is the same test as CollectionOutcome::Failed: a failure counts only for a
        // collection that had an action. collectionResult keeps the first failing collection in
        // index order; if collections 2 and 5 fail, it holds collection 2's result.
        if (collection->action() != CollectionAction::None && Failed(collection->result())) {
            if (!outcome.anyCollectionFailed) {
                outcome.collectionResult = collection->result();
            }
            outcome.anyCollectionFailed = true;
        }
    }
    return outcome;
}

}  // namespace

void CSetupController::RemoveObserver(ISetupObserver* observer) {
    std::erase(observers_, observer);
}

template <typename Notify>
void CSetupController::NotifyAll(Notify notify) {
    // An observer may close its window, and so remove observers, while it is told.
    const std::vector<ISetupObserver*> observers = observers_;
    for (ISetupObserver* observer : observers) {
        // Each observer is looked up again in the live list before it is told, so one removed by
        // an earlier notification in this loop is skipped.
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

bool CSetupController::Read(IGalleryObserver* progress, bool download_only, bool inspect_only) {
    // The previous engine is destroyed before a new one is made.
    engine_.reset();
    if (const HResult created = CGalleryInstallation::Create(engine_); Failed(created)) {
        // The engine makes its private work folder in the temporary folder first.
        lastRun_ = RunOutcome{};
        // A failed read replaces lastRun_ wholesale, so ran stays false and Succeeded() answers
        // false.
        lastRun_.result = created;
        lastRun_.openFailure.Set(
            FailureStep::ReadGallery, "%s cannot be written: %s",
            {GetKnownFolder(KnownFolder::Temp).string(), DescribeFailure(created)});
        NotifyAll([&](ISetupObserver& o) { o.OnStateReadFailed(engine_.get()); });
        return false;
    }
    engine_->SetSecondaryObserver(engineSettings_.secondaryObserver);
    engine_->SetObserver(progress);
    engine_->SetRunLog(engineSettings_.runLog);
    // The stored options are copied, so the inspectOnly set for this read does not stick to later
    // reads.
    CGalleryInstallation::Options options = engineSettings_.options;
    options.inspectOnly = inspect_only;
    engine_->SetOptions(options);
    // Only download-only reads set the download folder, and they set it to the gallery location.
    if (download_only) {
        engine_->SetDownloadFolder(galleryLocation_);
    }
    auto open = engine_->CreateOpenThread(galleryLocation_, source_, true);
    const bool started = RunOperation(*open, engineSettings_.waitHook);
    // A worker that never started is reported as E_FAIL, with the engine's openFailure as it
    // stands.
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
    // Observers hear OnReloading while the old engine still exists, so they can let go of anything
    // that points into it before it is destroyed.
    NotifyAll([&](ISetupObserver& o) { o.OnReloading(engine_.get()); });
    engine_.reset();
    // A reload is neither download-only nor inspect-only.
    return Read(progress, false);
}

bool CSetupController::RunEngine(IGalleryObserver* progress) {
    if (!engine_) {
        return false;
    }
    engine_->SetObserver(progress);
    auto run = engine_->CreateRunThread();
    const HResult result = RunOperation(*run, engineSettings_.waitHook) ? run->Result() : E_FAIL;
    // The unknownIds that a preceding ChooseActions left in lastRun_ are carried into the new
    // outcome; every other field is rebuilt from the engine.
    lastRun_ = RunOutcomeOf(*engine_, result, std::move(lastRun_.unknownIds));
    // Success needs both a successful result and no run-wide failure recorded by the engine.
    if (Succeeded(result) && lastRun_.runFailure.empty()) {
        NotifyAll([&](ISetupObserver& o) { o.OnApplied(engine_.get()); });
        return true;
    }
    // A canceled run still returns true, though lastRun_ records E_ABORT and its Succeeded() is
    // false.
    if (result == E_ABORT) {
        NotifyAll([&](ISetupObserver& o) { o.OnApplyCanceled(engine_.get()); });
        return true;
    }
    NotifyAll([&](ISetupObserver& o) { o.OnApplyFailed(engine_.get()); });
    return false;
}

bool CSetupController::Apply(IGalleryObserver* progress) {
    // Without an engine, observers still hear OnApplying, and RunEngine then returns false without
    // running anything.
    NotifyAll([&](ISetupObserver& o) { o.OnApplying(engine_.get()); });
    if (engine_) {
        engine_->SetPreDownload(1);
    }
    return RunEngine(progress);
}

void CSetupController::UpdateInstalled(IGalleryObserver* progress) {
    // AnyUpdatable is false without an engine, so the code below can dereference engine_.
    if (!AnyUpdatable()) {
        return;
    }
    NotifyAll([&](ISetupObserver& o) { o.OnApplying(engine_.get()); });
    engine_->SetObserver(progress);
    engine_->SetPreDownload(1);
    // Each collection's action is saved by identifier. It is then replaced by Update for an
    // installed collection with an update, and by None for every other one.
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
    // The saved actions are put back through FindCollection, so a collection the engine no longer
    // finds is skipped.
    for (const auto& [identifier, action] : remembered) {
        if (CGalleryCollection* collection = engine_->FindCollection(identifier)) {
            collection->SetAction(action);
        }
    }
}

namespace {
template <typename Test>
bool AnyCollection(const CGalleryInstallation* engine, Test test) {
    // With no engine, every AnyCollection query answers false.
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
    // A missing file, or a missing folder on its path, just means there is no catalogue. Any other
    // status error is reported and also answers false.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        // Only the first such failure is kept, so the user sees the cause from the earliest
        // candidate that failed.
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
    // An empty text goes straight to the program-folder fallback.
    if (!text.empty()) {
        // A web address given on purpose is the source itself; searching folders for it
        // would silently replace it by the default source.
        if (IsWebAddress(text)) {
            source_ = text;
            return true;
        }
        // Candidates are tried in order: the text itself, then its source-data subfolder, then the
        // source-data folder under a fixed folder name at the mount root of the text, when a root
        // is found.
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
    // The fallbacks pass no unreadable pointer, so failures there go unreported, and the function
    // returns false whichever fallback set source_.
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

}  // namespace curatrix
