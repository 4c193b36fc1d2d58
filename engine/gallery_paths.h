#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace curatrix {

namespace fs = std::filesystem;

// Fixed names of a gallery and its sources.
inline constexpr std::string_view kGalleryManifestName = "imsmanifest.xml";
inline constexpr std::string_view kRecordFolderName = "Uninstall";
inline constexpr std::string_view kCatalogueName = "gallery_categories.xml";
inline constexpr std::string_view kSourceDataFolderName = "Gallery Data Files";
inline constexpr std::string_view kCompanyGalleryFolder = "Orvan Technologies Inc/Gallery";
inline constexpr std::string_view kMyContentFolderName = "My Content";
inline constexpr std::string_view kUserFoldersFolder = "My Inkfolio Content/Folders";
inline constexpr std::string_view kUserCacheFolder = "My Inkfolio Content/Cache (do not edit)";
inline constexpr std::string_view kConverterName = "ikffileconverter.exe";

// The folder that holds the running program.
fs::path ExecutableFolder();

// Where "installall", "installsome" and registration put a gallery when no destination is
// given: "Orvan Technologies Inc/Lesson Trove" in the common application-data folder.
fs::path DefaultGalleryLocation();

}  // namespace curatrix
