#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace curatrix {

// The SHA-256 of a file's bytes as 64 lower-case hexadecimal digits, the form the catalogue
// carries in its "sha256" attributes. 0, or the errno code of a failed open or read.
HResult Sha256OfFile(const std::filesystem::path& file, std::string& hex);

// Whether a text has the catalogue's form of a digest: exactly 64 digits 0-9 and a-f.
bool IsSha256Text(std::string_view text);

}  // namespace curatrix
