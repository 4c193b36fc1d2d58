#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publish/publish_fault.h"

namespace curatrix {

namespace fs = std::filesystem;

// What a package says of itself once it has passed the installer's checks.
struct PackageFacts {
    std::string identifier;  // from its manifest's metadata
    std::string version;
    std::uint64_t objects = 0;         // resources its manifest lists
    std::uint64_t installedBytes = 0;  // the distinct files it writes into a gallery
    // A package folder: every file to pack, relative with "/" between parts, in byte order.
    std::vector<std::string> files;
};

// Checks a package folder (its "imsmanifest.xml" and content files) as the installer will
// check the archive made of it: the manifest reads, names an identifier and a version, and
// every resource has an href that a gallery allows and whose file is there. Every file
// below the folder must be a regular file with a name that reads the same everywhere (UTF-8,
// no "\" or control characters). Each fault is added to `faults` with `where` (the folder as
// the user knows it) in front; false when there was any.
[[nodiscard]] bool CheckPackageFolder(const fs::path& folder, const std::string& where,
                                      PackageFacts& facts, PublishFaults& faults);

// The same checks of a package archive (".zip" or ".gallery"): the archive opens as the
// installer opens it (no unsafe entry names, no links, within the size limits), holds one
// manifest, and every resource's entry is there and inflates whole.
[[nodiscard]] bool CheckPackageArchive(const fs::path& archive, const std::string& where,
                                       PackageFacts& facts, PublishFaults& faults);

// What a content string pack says of itself.
struct StringPackFacts {
    std::string language;
    std::map<std::string, std::string> versions;  // package identifier -> string version
    std::vector<std::string> files;               // a pack folder: every file to pack
};

// A string-pack folder holding "i18n.xml", or a ".zip" pack, as the installer loads it.
[[nodiscard]] bool CheckStringPackFolder(const fs::path& folder, const std::string& where,
                                         StringPackFacts& facts, PublishFaults& faults);
[[nodiscard]] bool CheckStringPackArchive(const fs::path& archive, const std::string& where,
                                          StringPackFacts& facts, PublishFaults& faults);

// A relative name that every reader of a source takes the same way: UTF-8, no control
// characters, no "\", not absolute, no drive letter and no "." or ".." parts.
[[nodiscard]] bool IsPublishableName(std::string_view name);

}  // namespace curatrix
