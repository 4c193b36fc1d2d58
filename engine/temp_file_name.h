#pragma once

#include <filesystem>
#include <string_view>

namespace curatrix {

inline constexpr std::string_view kDefaultTempFilePrefix = "IKFTemp";

// Creates a new, empty file with private permissions in the temporary folder and returns its
// path: the prefix ("IKFTemp" when empty), a unique part, then the extension as given (with
// its dot, for example ".xml"). The file is created atomically, so two callers never get the
// same name and nobody can plant a file or link there first. Empty path on failure.
std::filesystem::path CreateTempFileName(std::string_view prefix, std::string_view extension);

}  // namespace curatrix
