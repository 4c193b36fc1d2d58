#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/failure_detail.h"
#include "engine/fetch_types.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_run_context.h"
#include "engine/package_read_ahead.h"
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
    // `prepared`: the package read ahead from `package_path`, installed from memory; null to
    // read it from its file.
    [[nodiscard]] HResult InstallPackage(const fs::path& package_path,
                                         const std::string& expected_identifier, FailureDetail& why,
                                         PreparedPackage* prepared);
    [[nodiscard]] HResult KeepDownloadedPackage(FetchedFile& fetched, FailureDetail& why);
    // `idle`: the run started with nothing to do, so no mark was made.
    [[nodiscard]] HResult Finish(bool idle);
    [[nodiscard]] HResult FinishCanceled(bool idle);
    void NoteManifestNotSaved(HResult hr);

    // Reading ahead: the packages to install, in the run's order, are offered to the
    // read-ahead a few dozen ahead of the one being installed; how many it prepares is up to
    // its memory limits.
    static constexpr std::size_t kPackagesOffered = 64;
    void StartReadAhead();
    // Offers the packages after the last one the run has come to that can be read now.
    void ReadAhead();
    // The package `name`, which the installation has come to, when it was prepared.
    [[nodiscard]] std::unique_ptr<PreparedPackage> TakePrepared(const std::string& name);

    GalleryRunContext& run_;
    std::unique_ptr<PackageReadAhead> readAhead_;  // null when nothing is installed
    std::vector<const CGalleryCollectionFile*> installOrder_;
    std::size_t offered_ = 0;  // installOrder_ positions offered or passed over
    std::size_t reached_ = 0;  // packages the installation has come to
};

}  // namespace curatrix
