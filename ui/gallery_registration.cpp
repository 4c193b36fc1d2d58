#include "ui/gallery_registration.h"

#include "platform/text.h"

namespace curatrix {

std::string GalleryRegistrationKey(std::string_view kind, std::string_view gallery_guid) {
    return "Software\\Orvan Technologies Inc.\\Gallery\\" + std::string(kind) + "\\" +
           std::string(gallery_guid);
}

std::optional<GalleryRegistrationRecord> ReadGalleryRegistration(const SettingsStore& store,
                                                                 std::string_view kind,
                                                                 std::string_view gallery_guid) {
    const auto values = store.GetKey(kRegistrationHive, GalleryRegistrationKey(kind, gallery_guid));
    if (!values) {
        return std::nullopt;
    }
    GalleryRegistrationRecord record;
    for (const auto& [name, value] : *values) {
        if (EqualsIgnoreCaseAscii(name, "ImsManifestXml")) {
            record.imsManifestXml = value;
        } else if (EqualsIgnoreCaseAscii(name, "MetadataXml")) {
            record.metadataXml = value;
        } else if (EqualsIgnoreCaseAscii(name, "AppPath")) {
            record.appPath = value;
        } else if (EqualsIgnoreCaseAscii(name, "Args")) {
            record.args = value;
        } else if (EqualsIgnoreCaseAscii(name, "Enabled")) {
            record.enabled = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        }
    }
    return record;
}

HResult WriteGalleryRegistration(SettingsStore& store, std::string_view kind,
                                 std::string_view gallery_guid,
                                 const GalleryRegistrationRecord& record) {
    return store.SetValues(kRegistrationHive, GalleryRegistrationKey(kind, gallery_guid),
                           {{"ImsManifestXml", record.imsManifestXml},
                            {"MetadataXml", record.metadataXml},
                            {"AppPath", record.appPath},
                            {"Args", record.args},
                            {"Enabled", std::to_string(record.enabled)}});
}

HResult DeleteGalleryRegistration(SettingsStore& store, std::string_view kind,
                                  std::string_view gallery_guid) {
    return store.DeleteKey(kRegistrationHive, GalleryRegistrationKey(kind, gallery_guid));
}

}  // namespace curatrix
