#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/gallery_installation.h"

namespace curatrix {

// One collection as a run (or a preview of one) left it.
struct CollectionOutcome {
    std::string identifier;
    std::string title;
    std::string installedVersion;  // empty: not installed
    std::string availableVersion;  // the catalogue's
    bool installed = false;
    bool updateAvailable = false;
    std::uint64_t size = 0;      // bytes to download, as the catalogue says
    std::uint64_t diskSize = 0;  // bytes its packages take once installed, as the catalogue says
    CollectionAction action = CollectionAction::None;
    // What the action fetches or removes: package file names as the catalogue gives them.
    std::vector<std::string> packages;
    HResult result = S_FALSE;   // of the run; S_FALSE when nothing was done
    std::string failedPackage;  // the last package that failed, and why
    FailureDetail failure;
    [[nodiscard]] bool Failed() const {
        return action != CollectionAction::None && curatrix::Failed(result);
    }
};

// What runs and previews choose to do with the collections.
enum class RunKind { InstallAll, InstallSome, DownloadAll, DownloadSome, RemoveAll, ReadOnly };

// What the last change run of the controller came to, for callers that must report it
// (an unattended run's exit code).
struct RunOutcome {
    bool ran = false;                     // the engine was opened and run
    HResult result = E_FAIL;              // the engine's result (read failure when it did not run)
    bool anyCollectionFailed = false;     // a collection with an action ended with a failure
    HResult collectionResult = S_OK;      // the first such collection's result
    std::vector<std::string> unknownIds;  // asked for by identifier but not in the catalogue
    FailureDetail openFailure;            // why the gallery or the catalogue could not be read
    FailureDetail runFailure;             // why the run failed as a whole (not in one collection)
    std::vector<CollectionOutcome> collections;  // in catalogue order
    [[nodiscard]] bool Succeeded() const {
        return ran && curatrix::Succeeded(result) && !anyCollectionFailed && runFailure.empty() &&
               unknownIds.empty();
    }
};

// Each collection of the engine as it stands, in catalogue order.
std::vector<CollectionOutcome> SnapshotCollections(const CGalleryInstallation& engine);

}  // namespace curatrix
