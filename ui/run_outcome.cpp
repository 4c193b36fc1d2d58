/*
 * Builds a flat copy of every collection the engine holds, in the engine's index order. The
 * outcome keeps sizes, actions, package lists and failures, so a run can still be reported once
 * the engine object is gone.
 */
#include "ui/run_outcome.h"

#include "i18n/gui_lang.h"

namespace curatrix {

std::vector<CollectionOutcome> SnapshotCollections(const CGalleryInstallation& engine) {
    std::vector<CollectionOutcome> collections;
    for (std::size_t i = 0; i < engine.CollectionCount(); ++i) {
        const CGalleryCollection& collection = *engine.Collection(i);
        CollectionOutcome outcome;
        outcome.identifier = collection.identifier();
        outcome.title = collection.Title(CurrentContentLanguage());
        outcome.installedVersion = collection.installedVersion();
        outcome.availableVersion = collection.version();
        outcome.installed = collection.anyInstalled();
        // An update counts only for a collection that has something installed.
        outcome.updateAvailable = collection.anyInstalled() && collection.updateAvailable();
        outcome.size = collection.size();
        outcome.diskSize = collection.diskSize();
        outcome.action = collection.action();
        // A removal lists the files already installed. Any other action lists what must be
        // fetched, and the flag tells PackagesToFetch whether the action is an update.
        if (outcome.action == CollectionAction::Remove) {
            for (const CGalleryCollectionFile* file : collection.InstalledFiles()) {
                outcome.packages.push_back(file->name);
            }
        } else if (outcome.action != CollectionAction::None) {
            outcome.packages =
                collection.PackagesToFetch(outcome.action == CollectionAction::Update);
        }
        outcome.result = collection.result();
        // The failing package and its detail are copied only when the collection's result is a
        // failure; otherwise they stay empty.
        if (Failed(collection.result())) {
            outcome.failedPackage = collection.lastFailedPackage();
            outcome.failure = collection.lastFailure();
        }
        collections.push_back(std::move(outcome));
    }
    return collections;
}

}  // namespace curatrix
