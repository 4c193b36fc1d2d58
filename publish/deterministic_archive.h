#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace curatrix {

// Writes a package archive whose bytes depend only on the names and contents of its files:
// entries in the order given (the caller sorts them), each deflated at level 6, stamped
// 1980-01-01 00:00 and marked as a Unix file readable by everyone (0644), whatever the
// times, owners and permissions of the files on disk. Publishing the same tree twice gives
// identical archives, so their checksums and mirrors stay stable.
//
// `names` are relative paths below `folder` with "/" between parts; each is stored as
// written. The archive is written to a temporary file beside it and renamed into place.
// False with `error` set to the reason (in English words) when any step fails.
[[nodiscard]] bool WriteDeterministicArchive(const std::filesystem::path& archive,
                                             const std::filesystem::path& folder,
                                             const std::vector<std::string>& names,
                                             std::string& error);

}  // namespace curatrix
