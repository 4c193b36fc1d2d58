#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/settings_store.h"

namespace curatrix {

// The record through which the authoring application finds a gallery: key
// "Software\Orvan Technologies Inc.\Gallery\<kind>\<gallery GUID>" of the settings store.
// Records are kept in the current user's hive, which every user may write.
struct GalleryRegistrationRecord {
    std::string imsManifestXml;
    std::string metadataXml;
    std::string appPath;
    std::string args;
    std::uint32_t enabled = 1;
};

inline constexpr std::string_view kTeamContentKind = "TeamContent";
inline constexpr Hive kRegistrationHive = Hive::CurrentUser;

std::string GalleryRegistrationKey(std::string_view kind, std::string_view gallery_guid);

// Whether the record leads to a gallery: it names the gallery manifest, or both the metadata
// file and the program.
[[nodiscard]] bool LeadsToGallery(const GalleryRegistrationRecord& record);
// The record this program writes for the gallery: the manifest in `gallery_location`, the
// metadata file beside the program (none without a program path) and no arguments; the
// values it does not set (Enabled) are kept from `held`.
GalleryRegistrationRecord RegistrationFor(const std::filesystem::path& gallery_location,
                                          const std::filesystem::path& program_path,
                                          GalleryRegistrationRecord held);

// Reads the record into *record (nullopt when there is none). A settings file that exists
// but cannot be read fails with the system's error, and *failure (when given) names it:
// such a file is never taken for one without a registration.
[[nodiscard]] HResult ReadGalleryRegistration(const SettingsStore& store, std::string_view kind,
                                              std::string_view gallery_guid,
                                              std::optional<GalleryRegistrationRecord>& record,
                                              SettingsReadFailure* failure = nullptr);
// The record, or nullopt when there is none or the settings cannot be read (for checks
// where both mean the same).
[[nodiscard]] std::optional<GalleryRegistrationRecord> ReadGalleryRegistration(
    const SettingsStore& store, std::string_view kind, std::string_view gallery_guid);
// On failure, *failure (when given) says why; DescribeRegistrationFailure words it.
[[nodiscard]] HResult WriteGalleryRegistration(SettingsStore& store, std::string_view kind,
                                               std::string_view gallery_guid,
                                               const GalleryRegistrationRecord& record,
                                               SettingsWriteFailure* failure = nullptr);
[[nodiscard]] HResult DeleteGalleryRegistration(SettingsStore& store, std::string_view kind,
                                                std::string_view gallery_guid,
                                                SettingsWriteFailure* failure = nullptr);

// Why a registration record could not be written or deleted, in the user's language, for
// example "the gallery path holds a line break".
[[nodiscard]] std::string DescribeRegistrationFailure(const SettingsWriteFailure& failure);
// "The settings file <file> cannot be read: <cause>", in the user's language.
[[nodiscard]] std::string DescribeSettingsReadFailure(const SettingsReadFailure& failure);

}  // namespace curatrix
