/*
 * Carries out the command-line runs on the controller's private state. Each run reads the gallery
 * and chooses the collections' actions by run kind, and every kind but a preview then runs them.
 * The engine is destroyed at the end of every run, success or not, so lastRun() is what remains
 * for reporting. The unknownIds gathered by ChooseActions land in lastRun_ and RunEngine carries
 * them into the run's outcome.
 */
#include "ui/unattended_runs.h"

#include "ui/setup_controller.h"

namespace curatrix {

bool CUnattendedRuns::InstallAll(IGalleryObserver* progress) {
    return DownloadOrInstall(RunKind::InstallAll, {}, progress);
}

bool CUnattendedRuns::DownloadAll(IGalleryObserver* progress) {
    return DownloadOrInstall(RunKind::DownloadAll, {}, progress);
}

bool CUnattendedRuns::InstallSome(const std::vector<std::string>& ids, IGalleryObserver* progress) {
    return DownloadOrInstall(RunKind::InstallSome, ids, progress);
}

bool CUnattendedRuns::DownloadSome(const std::vector<std::string>& ids,
                                   IGalleryObserver* progress) {
    return DownloadOrInstall(RunKind::DownloadSome, ids, progress);
}

void CUnattendedRuns::ChooseActions(RunKind kind, const std::vector<std::string>& ids) {
    // A successful read must come first: engine_ is dereferenced without a check.
    CGalleryInstallation& engine = *setup_.engine_;
    std::vector<std::string>& unknown = setup_.lastRun_.unknownIds;
    unknown.clear();
    for (std::size_t i = 0; i < engine.CollectionCount(); ++i) {
        CGalleryCollection* collection = engine.Collection(i);
        CollectionAction action = CollectionAction::None;
        switch (kind) {
            case RunKind::InstallAll:
            case RunKind::DownloadAll:
                // Install is chosen for a collection with nothing installed and for any that
                // reports an update; an installed, current one stays at None.
                if (!collection->anyInstalled() || collection->updateAvailable()) {
                    action = CollectionAction::Install;
                }
                break;
            case RunKind::RemoveAll:
                if (collection->anyInstalled()) {
                    action = CollectionAction::Remove;
                }
                break;
            // The Some kinds and ReadOnly start every collection at None.
            default:
                break;
        }
        collection->SetAction(action);
    }
    if (kind != RunKind::InstallSome && kind != RunKind::DownloadSome) {
        return;
    }
    // Each listed identifier marks its collection Install, even one already installed. Identifiers
    // the catalogue lacks are kept in order, duplicates included.
    for (const std::string& id : ids) {
        if (CGalleryCollection* collection = engine.FindCollection(id)) {
            collection->SetAction(CollectionAction::Install);
        } else {
            unknown.push_back(id);
        }
    }
}

bool CUnattendedRuns::Preview(RunKind kind, const std::vector<std::string>& ids,
                              IGalleryObserver* progress) {
    // A preview reads inspect-only and never runs the engine.
    const bool read = setup_.Read(progress, false, true);
    if (read) {
        // The outcome is reset before ChooseActions, so the new unknownIds end up in it, with
        // result S_FALSE and ran false.
        setup_.lastRun_ = RunOutcome{};
        setup_.lastRun_.result = S_FALSE;
        ChooseActions(kind, ids);
        setup_.lastRun_.collections = SnapshotCollections(*setup_.engine_);
    }
    setup_.engine_.reset();
    return read;
}

bool CUnattendedRuns::DownloadOrInstall(RunKind kind, const std::vector<std::string>& ids,
                                        IGalleryObserver* progress) {
    // For download runs, Read sets the download folder to the gallery location.
    const bool download_only = kind == RunKind::DownloadAll || kind == RunKind::DownloadSome;
    if (!setup_.Read(progress, download_only)) {
        setup_.engine_.reset();
        return false;
    }
    ChooseActions(kind, ids);
    const bool ok = setup_.RunEngine(progress);
    setup_.engine_.reset();
    return ok;
}

std::filesystem::path CUnattendedRuns::RemoveAll(IGalleryObserver* progress) {
    if (setup_.Read(progress, false)) {
        ChooseActions(RunKind::RemoveAll, {});
        // What the run came to is in lastRun(); the location is handed back either way.
        IgnoreResult(setup_.RunEngine(progress));
    }
    // The location is taken before the engine is reset, while GetGalleryLocation still returns the
    // engine's own.
    const std::filesystem::path location = setup_.GetGalleryLocation();
    setup_.engine_.reset();
    return location;
}

}  // namespace curatrix
