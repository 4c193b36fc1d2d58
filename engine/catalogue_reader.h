#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gallery_collection.h"
#include "engine/installed_manifest.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// Reads a local copy of a source's catalogue into collections joined with the gallery's
// records: which packages are installed, at which version, and which need an update.
//
// The collection list is emptied first, then filled in document order; package
// identifiers whose records must be dropped are appended to `removals`. Returns 0, or:
// - the loader's code when the file cannot be read (an errno code when it cannot be opened,
//   E_FAIL when it is not well-formed XML);
// - E_FAIL when "categories", a collection's "title" or its "files" is missing;
// - E_INVALIDARG when a required attribute is missing ("id" and "version" of collections
//   and packages, "language" of titles and string packs), when a collection's "size",
//   "count" or "disksize" is present but not a number that 64 bits hold, or when an
//   identifier is used twice (two collections, or two packages anywhere in the catalogue).
// Reading stops at the first failure; collections read so far (including the one that
// failed) stay in the list. `error_detail`, when given, receives a line-numbered
// explanation of a failure for people to read.
//
// File names and string-pack names are kept as the catalogue writes them.
[[nodiscard]] HResult ReadCatalogueFile(const fs::path& catalogue, const RecordIndex& records,
                                        CollectionList& collections,
                                        std::vector<std::string>& removals,
                                        std::string* error_detail = nullptr);

// The same, from the catalogue's bytes already read (`catalogue` names it in explanations).
[[nodiscard]] HResult ReadCatalogueBytes(const fs::path& catalogue, std::string_view bytes,
                                         const RecordIndex& records, CollectionList& collections,
                                         std::vector<std::string>& removals,
                                         std::string* error_detail = nullptr);

// A number of a catalogue attribute: decimal digits, optionally surrounded by whitespace.
// False, leaving `value` alone, for anything else: no digits, a sign, other characters, or
// a value beyond 64 bits.
[[nodiscard]] bool ParseCatalogueNumber(std::string_view text, std::uint64_t& value);

// The pairs of a "strings" attribute such as "fr:1.0;de:2.1": split at every ":" and ";",
// empty pieces dropped, pieces taken as language, version, language, version...; a
// trailing language without version is ignored. A later pair replaces an earlier one of the
// same language.
std::map<std::string, std::string> ParseStringVersions(std::string_view text);

}  // namespace curatrix
