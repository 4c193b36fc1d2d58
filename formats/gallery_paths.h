#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// Fixed names of a gallery and its sources.
inline constexpr std::string_view kGalleryManifestName = "imsmanifest.xml";
inline constexpr std::string_view kRecordFolderName = "Uninstall";
inline constexpr std::string_view kCatalogueName = "gallery_categories.xml";
// The catalogue's signature, beside it: one line of base64 (platform/ed25519.h).
inline constexpr std::string_view kCatalogueSignatureName = "gallery_categories.xml.sig";
// The signature of a catalogue at `catalogue`, in the same folder.
inline fs::path CatalogueSignaturePath(const fs::path& catalogue) {
    return catalogue.parent_path() / kCatalogueSignatureName;
}
inline constexpr std::string_view kSourceDataFolderName = "Gallery Data Files";
inline constexpr std::string_view kCompanyGalleryFolder = "Orvan Technologies Inc/Gallery";
inline constexpr std::string_view kMyContentFolderName = "My Content";
inline constexpr std::string_view kUserFoldersFolder = "My Inkfolio Content/Folders";
inline constexpr std::string_view kUserCacheFolder = "My Inkfolio Content/Cache (do not edit)";
inline constexpr std::string_view kConverterName = "ikffileconverter.exe";
inline constexpr std::string_view kDefaultTempPrefix = "IKFTemp";
// Identifiers minted by this program live on a host reserved for examples, so they can
// never name a real resource.
inline constexpr std::string_view kUniqueIdHost = "http://gallery.curatrix.invalid/";

// Every name this program gives its own working files in a gallery or a download folder
// holds this mark (".curatrix-run-unfinished", ".circle.svg.curatrix-partial",
// ".curatrix-journal", ...), so that one rule tells them from content: a name from data that
// holds it is refused, and content can never be taken for a working file and deleted.
inline constexpr std::string_view kWorkingNameMark = ".curatrix-";

// Whether a relative name ("/" between parts) is one of the working names: a part holds
// kWorkingNameMark, or it is the temporary file the gallery manifest is saved through at the
// top of the gallery ("imsmanifest_temp*.xml"). ASCII case is ignored, as the clean-ups that
// look for leftovers ignore it.
[[nodiscard]] bool IsWorkingFileName(std::string_view relative);

// The folder that holds the running program.
fs::path ExecutableFolder();

// The authoring application's default folder: "Orvan Reded Software" in the common-files
// folder.
fs::path DefaultApplicationFolder();

// Where "installall", "installsome" and registration put a gallery when no destination is
// given: "Orvan Technologies Inc/Lesson Trove" in the common application-data folder.
fs::path DefaultGalleryLocation();

// "Gallery/imsmanifest.xml" beside the program, or the one in the default application folder
// when only that one exists.
fs::path DefaultGalleryManifest();
// "Orvan Technologies Inc/Gallery/My Content/imsmanifest.xml" in the roaming data folder.
fs::path PerUserContentManifest();
// "Orvan Technologies Inc/Gallery" in the local data folder, created when missing (the
// temporary folder when it cannot be created).
fs::path LocalGalleryDataFolder();
// The user's "My Inkfolio Content/Folders" or ".../Cache (do not edit)" folder.
fs::path UserContentFolder(bool cache);

// The absolute, normalised form of a path, with symbolic links resolved where it exists.
fs::path MakeLongPath(const fs::path& path);

// The hash that names records and caches: h = h * 33 + unit over the UTF-16 code units of
// the text, starting from 5381, modulo 2^32.
std::uint32_t GalleryNameHash(std::u16string_view units);
std::uint32_t GalleryNameHash(std::string_view utf8);

// The cache file that belongs to a manifest (the cache itself is not used by this program).
fs::path ManifestCacheFile(const fs::path& manifest_path);

// Creates a new empty file in the temporary folder named prefix + extension, or
// prefix + "(n)" + extension for the first n that is free ("IKFTemp" for an empty prefix).
// The file is created atomically with private permissions, so nobody else can take the
// name between choosing and using it. Empty path on failure.
fs::path CreateTemporaryFile(std::string_view prefix, std::string_view extension);
// The same rule for a folder ("IKFTemp", "IKFTemp(1)", ...), created with mode 0700.
fs::path CreateTemporaryFolder(std::string_view prefix);

// A new GUID in upper-case text form (without braces).
std::string NewIdentifier();
// The unique identifier URI for a type ("unknown" when empty).
std::string NewUniqueIdentifierUri(std::string_view type);
// "type-uri/identifier", with a fresh URI for the type "activity" and a fresh identifier
// for whatever is empty.
std::string NewItemIdentifier(std::string_view type_uri, std::string_view identifier);

// Runs the authoring application's converter on a file: 0 when the target exists
// afterwards, E_FAIL when no converter is found, it cannot start, it does not exit normally
// (killed by a signal), or nothing was written.
[[nodiscard]] HResult ConvertWithConverter(const fs::path& source, const fs::path& target,
                                           const WaitHook& hook = {});

}  // namespace curatrix
