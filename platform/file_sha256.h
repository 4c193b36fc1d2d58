#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace curatrix {

// The SHA-256 digest of a file's bytes as 64 lower-case hexadecimal digits; nullopt when the
// file cannot be read.
std::optional<std::string> FileSha256Hex(const std::filesystem::path& path);

// True for exactly 64 hexadecimal digits (either case): the written form of a SHA-256 digest.
bool IsSha256Hex(std::string_view text);

}  // namespace curatrix
