/*
 * Keeps the gallery's registration record in the settings store, keyed by the content kind and the
 * gallery GUID, and derives the gallery location from it. galleryLocation_ refers to the
 * controller's own path, so every assignment here changes the controller's setting.
 * PrepareInteractive creates a record when none names a manifest. PrepareUpdate only reads the
 * record. Register merges the current location into the stored record, and Unregister deletes the
 * record only after PrepareUpdate accepts it.
 */
#include "ui/workflow_record.h"

#include <optional>

#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "ui/gallery_registration.h"

namespace curatrix {

namespace fs = std::filesystem;

// Only a reference to gallery_location is stored, so that path must outlive this object.
CWorkflowRecord::CWorkflowRecord(SettingsStore store, fs::path& gallery_location)
    : store_(std::move(store)), galleryLocation_(gallery_location) {}

void CWorkflowRecord::PrepareInteractive() {
    auto record = ReadGalleryRegistration(store_, kTeamContentKind, galleryGuid_);
    if (!record || record->imsManifestXml.empty()) {
        // An existing record with an empty manifest keeps its other fields, but its args are
        // cleared.
        GalleryRegistrationRecord fresh = record.value_or(GalleryRegistrationRecord{});
        fresh.imsManifestXml = (DefaultGalleryLocation() / kGalleryManifestName).string();
        fresh.args.clear();
        // The interactive run registers the gallery again (Register) and reports a failure
        // to write it there.
        IgnoreResult(WriteGalleryRegistration(store_, kTeamContentKind, galleryGuid_, fresh));
        record = fresh;
    }
    // The location is the manifest's folder, e.g. "D:/Gallery/x.xml" gives "D:/Gallery". A bare
    // file name has no folder, so the default location is used and registered.
    galleryLocation_ = fs::path(record->imsManifestXml).parent_path();
    if (galleryLocation_.empty()) {
        galleryLocation_ = DefaultGalleryLocation();
        // As above: the registration after the window reports a failure.
        IgnoreResult(Register());
    }
}

bool CWorkflowRecord::PrepareUpdate(std::string* why) {
    std::optional<GalleryRegistrationRecord> record;
    SettingsReadFailure unreadable;
    if (Failed(
            ReadGalleryRegistration(store_, kTeamContentKind, galleryGuid_, record, &unreadable))) {
        if (why != nullptr) {
            *why = DescribeSettingsReadFailure(unreadable);
        }
        return false;
    }
    // A record that exists but does not lead to a gallery fails without setting *why.
    if (!record || !LeadsToGallery(*record)) {
        return false;
    }
    galleryLocation_ = fs::path(record->imsManifestXml).parent_path();
    return true;
}

bool CWorkflowRecord::Register(std::string* why) {
    // The default is filled in before the read, so both the written record and any failure message
    // name it.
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
    // With no stored record, an empty one supplies the values this run does not set.
    const GalleryRegistrationRecord record = RegistrationFor(
        galleryLocation_, setupProgramPath_, held.value_or(GalleryRegistrationRecord{}));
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

bool CWorkflowRecord::Unregister(std::string* why) {
    // With no usable record, this returns false and leaves *why untouched.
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

// The catalogue path is relative to the executable's folder, not to the gallery.
bool CWorkflowRecord::HasLocalCatalogue() const {
    return PathExists(ExecutableFolder() / kSourceDataFolderName / kCatalogueName);
}

// Uses the current galleryLocation_, so it looks in the right place only after a Prepare call or
// Register has set it.
bool CWorkflowRecord::HasRemovalCatalogue() const {
    return PathExists(galleryLocation_ / kRecordFolderName / kCatalogueName);
}

}  // namespace curatrix
