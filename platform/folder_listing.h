#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace curatrix {

// Reading a folder of many small files (the records of a gallery) through one descriptor
// held on it: names come from one pass over the listing, and files are opened relative to
// the folder, so no path is walked again for each of them.

// Opens a folder for listing and for opening its files (a link to a folder is followed);
// an invalid descriptor, with errno set, when it cannot be opened.
UniqueFd OpenFolderForReading(const std::filesystem::path& folder);

// The names of the regular files directly in an open folder (links followed) that match a
// pattern as MatchesPattern does ("*" and "*.*" match every name), in the order the file
// system gives them. What cannot be listed is left out.
std::vector<std::string> ListFileNamesAt(int folder, std::string_view pattern);

}  // namespace curatrix
