#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

// Reading a folder of many small files (the records of a gallery) through one descriptor
// held on it: names come from one pass over the listing, and files are opened relative to
// the folder, so no path is walked again for each of them.

// Opens a folder for listing and for opening its files (a link to a folder is followed);
// an invalid descriptor, with errno set, when it cannot be opened.
[[nodiscard]] UniqueFd OpenFolderForReading(const std::filesystem::path& folder);

// The names of the regular files directly in an open folder (links followed) that match a
// pattern as MatchesPattern does ("*" and "*.*" match every name), in the order the file
// system gives them; a link that leads nowhere (or in a circle) is no file. Returns 0, or the
// system's error (facility 7) when the listing fails part way or a matching name's type cannot be
// told: a folder listed only in part must not pass for one that holds fewer files.
[[nodiscard]] HResult ListFileNamesAt(int folder, std::string_view pattern,
                                      std::vector<std::string>& names);

}  // namespace curatrix
