#pragma once

#include <filesystem>
#include <string>

#include "engine/failure_detail.h"
#include "engine/fetch_types.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_run_context.h"
#include "formats/manifest_document.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// Carries out the actions set on the collections, once: drops the records the catalogue
// retires, removes and installs packages collection by collection (or keeps them in a
// download folder), applies string packs, then rebuilds or saves the gallery manifest and
// clears the gallery's mark. Result: with no failure, S_OK when something succeeded, else
// S_FALSE; with a failure, S_FALSE when something also succeeded, else E_FAIL; E_ABORT when
// canceled.
class GalleryRun {
  public:
    explicit GalleryRun(GalleryRunContext& run) : run_(run) {}

    [[nodiscard]] HResult Execute();

  private:
    // Whether the run has nothing to do: no collection has an action, no record is to be
    // dropped and the gallery manifest has no unsaved change.
    [[nodiscard]] bool NothingToChange() const;
    // False when a record that is to go cannot be deleted (the run's failure says why).
    [[nodiscard]] bool DropObsoleteRecords();
    void RemoveCollection(CGalleryCollection& collection);
    // Removes a package opened from its record, journalled (RemoveInstalledPackage).
    [[nodiscard]] HResult RemovePackage(ManifestDocument& package, const fs::path& record,
                                        FailureDetail& why);
    void InstallCollection(CGalleryCollection& collection);
    [[nodiscard]] HResult InstallPackage(const fs::path& package_path,
                                         const std::string& expected_identifier,
                                         FailureDetail& why);
    [[nodiscard]] HResult KeepDownloadedPackage(FetchedFile& fetched, FailureDetail& why);
    // `idle`: the run started with nothing to do, so no mark was made.
    [[nodiscard]] HResult Finish(bool idle);
    [[nodiscard]] HResult FinishCanceled(bool idle);
    void NoteManifestNotSaved(HResult hr);

    GalleryRunContext& run_;
};

}  // namespace curatrix
