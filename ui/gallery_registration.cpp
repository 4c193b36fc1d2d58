/*
 * Maps a gallery's registration record to and from the settings store and words its failures. Each
 * record lives in kRegistrationHive under the key GalleryRegistrationKey builds. Writing stores
 * all five values as strings, and reading turns the named values back into a record.
 * RegistrationFor fills the path values from a gallery location and a program path and keeps
 * Enabled from the record already held.
 */
#include "ui/gallery_registration.h"

#include <cstring>

#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/text.h"

namespace curatrix {

namespace {

GalleryRegistrationRecord RecordFromValues(const SettingsStore::Values& values) {
    GalleryRegistrationRecord record;
    // Names match regardless of ASCII case, and unknown names are ignored. A later duplicate
    // overwrites an earlier one, and a value missing from the store keeps the record's default, so
    // Enabled stays 1.
    for (const auto& [name, value] : values) {
        if (EqualsIgnoreCaseAscii(name, "ImsManifestXml")) {
            record.imsManifestXml = value;
        } else if (EqualsIgnoreCaseAscii(name, "MetadataXml")) {
            record.metadataXml = value;
        } else if (EqualsIgnoreCaseAscii(name, "AppPath")) {
            record.appPath = value;
        } else if (EqualsIgnoreCaseAscii(name, "Args")) {
            record.args = value;
        } else if (EqualsIgnoreCaseAscii(name, "Enabled")) {
            // Base 0 reads "0x10" as 16 and "010" as 8, and text with no leading digits gives 0.
            record.enabled = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        }
    }
    return record;
}

}  // namespace

std::string GalleryRegistrationKey(std::string_view kind, std::string_view gallery_guid) {
    // The kind and the GUID are appended under the fixed prefix with backslashes, so
    // kTeamContentKind and a GUID G give the prefix followed by TeamContent\G.
    return "Software\\Orvan Technologies Inc.\\Gallery\\" + std::string(kind) + "\\" +
           std::string(gallery_guid);
}

bool LeadsToGallery(const GalleryRegistrationRecord& record) {
    // A manifest alone is enough, but a metadata file without a program path is not.
    return !record.imsManifestXml.empty() ||
           (!record.metadataXml.empty() && !record.appPath.empty());
}

GalleryRegistrationRecord RegistrationFor(const std::filesystem::path& gallery_location,
                                          const std::filesystem::path& program_path,
                                          GalleryRegistrationRecord held) {
    // The manifest is always set, even for an empty location, where the result is the bare
    // manifest name.
    held.imsManifestXml = (gallery_location / kGalleryManifestName).string();
    // For "/opt/app/prog" the metadata file is "/opt/app/metadata.xml". An empty program path
    // leaves both MetadataXml and AppPath empty.
    held.metadataXml = program_path.empty()
                           ? std::string()
                           : (program_path.parent_path() / "metadata.xml").string();
    held.appPath = program_path.string();
    held.args.clear();
    return held;
}

HResult ReadGalleryRegistration(const SettingsStore& store, std::string_view kind,
                                std::string_view gallery_guid,
                                std::optional<GalleryRegistrationRecord>& record,
                                SettingsReadFailure* failure) {
    // Resetting first means a failed read and a missing key both leave the record empty.
    record.reset();
    std::optional<SettingsStore::Values> values;
    if (const HResult read = store.ReadKey(
            kRegistrationHive, GalleryRegistrationKey(kind, gallery_guid), values, failure);
        Failed(read)) {
        return read;
    }
    // A missing key gives no values, so the record stays empty and S_OK is still returned. A key
    // with no values gives a record of defaults.
    if (values) {
        record = RecordFromValues(*values);
    }
    return S_OK;
}

std::optional<GalleryRegistrationRecord> ReadGalleryRegistration(const SettingsStore& store,
                                                                 std::string_view kind,
                                                                 std::string_view gallery_guid) {
    std::optional<GalleryRegistrationRecord> record;
    // A file that cannot be read gives no record, as documented.
    IgnoreResult(ReadGalleryRegistration(store, kind, gallery_guid, record));
    return record;
}

HResult WriteGalleryRegistration(SettingsStore& store, std::string_view kind,
                                 std::string_view gallery_guid,
                                 const GalleryRegistrationRecord& record,
                                 SettingsWriteFailure* failure) {
    // Every write passes all five values, with Enabled as decimal text that RecordFromValues
    // parses back.
    return store.SetValues(kRegistrationHive, GalleryRegistrationKey(kind, gallery_guid),
                           {{"ImsManifestXml", record.imsManifestXml},
                            {"MetadataXml", record.metadataXml},
                            {"AppPath", record.appPath},
                            {"Args", record.args},
                            {"Enabled", std::to_string(record.enabled)}},
                           failure);
}

HResult DeleteGalleryRegistration(SettingsStore& store, std::string_view kind,
                                  std::string_view gallery_guid, SettingsWriteFailure* failure) {
    return store.DeleteKey(kRegistrationHive, GalleryRegistrationKey(kind, gallery_guid), failure);
}

std::string DescribeSettingsReadFailure(const SettingsReadFailure& failure) {
    // The store's own reason takes priority, and only without one is the errno in failure.error
    // turned into text. Control characters in the file name are escaped.
    return FormatText(
        GetString("The settings file %s cannot be read: %s"),
        {EscapeControlCharacters(failure.file.string()),
         failure.reason.empty() ? std::string(std::strerror(failure.error)) : failure.reason});
}

std::string DescribeRegistrationFailure(const SettingsWriteFailure& failure) {
    using Cause = SettingsWriteFailure::Cause;
    switch (failure.cause) {
        case Cause::FileNotWritten:
            return FormatText(GetString("the settings file %s cannot be written: %s"),
                              {EscapeControlCharacters(failure.file.string()),
                               failure.reason.empty() ? std::string(std::strerror(failure.error))
                                                      : failure.reason});
        case Cause::UnstorableValue:
            // The record's values are paths; only a line break makes one unstorable.
            if (EqualsIgnoreCaseAscii(failure.text, "ImsManifestXml")) {
                return GetString("the gallery path holds a line break");
            }
            if (EqualsIgnoreCaseAscii(failure.text, "AppPath") ||
                EqualsIgnoreCaseAscii(failure.text, "MetadataXml")) {
                return GetString("the program path holds a line break");
            }
            return FormatText(GetString("the value %s holds a line break"),
                              {EscapeControlCharacters(failure.text)});
        case Cause::UnstorableKey:
        case Cause::UnstorableName:
            return FormatText(GetString("the settings file cannot hold the name %s"),
                              {EscapeControlCharacters(failure.text)});
        // Cause::None, and any cause not handled above, ends in the general sentence after the
        // switch.
        case Cause::None:
            break;
    }
    return GetString("the settings could not be written");
}

}  // namespace curatrix
