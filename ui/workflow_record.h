#pragma once

#include <filesystem>
#include <string>

#include "platform/settings_store.h"

namespace curatrix {

// What the workflow keeps about the gallery beyond one run: the settings store, the gallery
// GUID and the setup program's path, and the registration record through which the
// authoring application finds the gallery. Owned by the setup controller, whose gallery
// location it reads and sets.
class CWorkflowRecord {
  public:
    // `gallery_location` is the controller's own setting (not the open engine's): the record
    // names the folder the run was pointed at.
    CWorkflowRecord(SettingsStore store, std::filesystem::path& gallery_location);
    CWorkflowRecord(const CWorkflowRecord&) = delete;
    CWorkflowRecord& operator=(const CWorkflowRecord&) = delete;

    SettingsStore& settings() { return store_; }
    void SetGalleryGuid(const std::string& guid) { galleryGuid_ = guid; }
    const std::string& galleryGuid() const { return galleryGuid_; }
    void SetSetupProgramPath(const std::filesystem::path& path) { setupProgramPath_ = path; }
    const std::filesystem::path& setupProgramPath() const { return setupProgramPath_; }

    // Reads the registration record; when it is missing or names no manifest, writes one
    // for the default gallery location. The gallery location becomes the record's folder.
    void PrepareInteractive();
    // Takes the gallery location from the registration record; false when there is none
    // usable, or when the settings cannot be read: then *why (when given) names the file and
    // the cause, and it stays empty when there is simply no record.
    [[nodiscard]] bool PrepareUpdate(std::string* why = nullptr);
    // Writes the registration record (the default gallery location when none is set).
    // On failure, *why (when given) is a one-line message that names the gallery and says
    // why the record could not be written.
    [[nodiscard]] bool Register(std::string* why = nullptr);
    // Deletes the registration record when PrepareUpdate finds a usable one. On a failure
    // to read or delete it, *why (when given) says so; it stays empty when there was no
    // record.
    [[nodiscard]] bool Unregister(std::string* why = nullptr);

    // "gallery_categories.xml" in "Gallery Data Files" beside the program.
    [[nodiscard]] bool HasLocalCatalogue() const;
    // "gallery_categories.xml" in the gallery's "Uninstall" folder.
    [[nodiscard]] bool HasRemovalCatalogue() const;

  private:
    SettingsStore store_;
    std::filesystem::path& galleryLocation_;
    std::filesystem::path setupProgramPath_;
    std::string galleryGuid_;
};

}  // namespace curatrix
