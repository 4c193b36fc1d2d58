#include "ui/setup_controller.h"

#include "formats/gallery_paths.h"
#include "platform/file_util.h"
#include "ui/gallery_registration.h"

namespace curatrix {

CSetupController::CSetupController(SettingsStore store) : store_(std::move(store)) {}

void CSetupController::PrepareInteractive() {
    auto record = ReadGalleryRegistration(store_, kTeamContentKind, galleryGuid_);
    if (!record || record->imsManifestXml.empty()) {
        GalleryRegistrationRecord fresh = record.value_or(GalleryRegistrationRecord{});
        fresh.imsManifestXml = (DefaultGalleryLocation() / kGalleryManifestName).string();
        fresh.args.clear();
        WriteGalleryRegistration(store_, kTeamContentKind, galleryGuid_, fresh);
        record = fresh;
    }
    galleryLocation_ = fs::path(record->imsManifestXml).parent_path();
    if (galleryLocation_.empty()) {
        galleryLocation_ = DefaultGalleryLocation();
        Register();
    }
}

bool CSetupController::PrepareUpdate() {
    const auto record = ReadGalleryRegistration(store_, kTeamContentKind, galleryGuid_);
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

bool CSetupController::Register() {
    if (galleryLocation_.empty()) {
        galleryLocation_ = DefaultGalleryLocation();
    }
    GalleryRegistrationRecord record =
        ReadGalleryRegistration(store_, kTeamContentKind, galleryGuid_)
            .value_or(GalleryRegistrationRecord{});
    record.imsManifestXml = (galleryLocation_ / kGalleryManifestName).string();
    record.metadataXml = setupProgramPath_.empty()
                             ? std::string()
                             : (setupProgramPath_.parent_path() / "metadata.xml").string();
    record.appPath = setupProgramPath_.string();
    record.args.clear();
    return Succeeded(WriteGalleryRegistration(store_, kTeamContentKind, galleryGuid_, record));
}

bool CSetupController::Unregister() {
    if (!PrepareUpdate()) {
        return false;
    }
    return Succeeded(DeleteGalleryRegistration(store_, kTeamContentKind, galleryGuid_));
}

bool CSetupController::HasLocalCatalogue() const {
    return PathExists(ExecutableFolder() / kSourceDataFolderName / kCatalogueName);
}

bool CSetupController::HasRemovalCatalogue() const {
    return PathExists(galleryLocation_ / kRecordFolderName / kCatalogueName);
}

}  // namespace curatrix
