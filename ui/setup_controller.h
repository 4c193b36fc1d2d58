#pragma once

#include <filesystem>
#include <string>

#include "platform/settings_store.h"

namespace curatrix {

namespace fs = std::filesystem;

// The one process-wide object through which the workflow and the windows drive a gallery:
// where content comes from, where it goes, and the gallery registration record.
class CSetupController {
public:
    explicit CSetupController(SettingsStore store);

    // Workflow fields.
    void SetGalleryLocation(const fs::path& path) { galleryLocation_ = path; }
    const fs::path& GetGalleryLocation() const { return galleryLocation_; }
    void SetSource(const std::string& source) { source_ = source; }
    const std::string& source() const { return source_; }
    void SetDefaultSource(const std::string& source) { defaultSource_ = source; }
    const std::string& defaultSource() const { return defaultSource_; }
    void SetGalleryGuid(const std::string& guid) { galleryGuid_ = guid; }
    const std::string& galleryGuid() const { return galleryGuid_; }
    void SetSetupProgramPath(const fs::path& path) { setupProgramPath_ = path; }
    const fs::path& setupProgramPath() const { return setupProgramPath_; }

    SettingsStore& settings() { return store_; }

    // Reads the registration record; when it is missing or names no manifest, writes one
    // for the default gallery location. The gallery location becomes the record's folder.
    void PrepareInteractive();
    // Takes the gallery location from the registration record; false when there is none
    // usable.
    bool PrepareUpdate();
    // Writes the registration record (the default gallery location when none is set).
    bool Register();
    // Deletes the registration record when PrepareUpdate finds a usable one.
    bool Unregister();

    // "gallery_categories.xml" in "Gallery Data Files" beside the program.
    bool HasLocalCatalogue() const;
    // "gallery_categories.xml" in the gallery's "Uninstall" folder.
    bool HasRemovalCatalogue() const;

private:
    SettingsStore store_;
    std::string source_;
    std::string defaultSource_;
    fs::path galleryLocation_;
    fs::path setupProgramPath_;
    std::string galleryGuid_;
};

}  // namespace curatrix
