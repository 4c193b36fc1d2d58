#pragma once

#include <filesystem>

#include "platform/result.h"

namespace curatrix {

// Copies a regular file into place without ever exposing a partial copy: the bytes go to a
// private temporary file in the target's folder (created with its missing parents), are
// flushed to disk, made readable by everyone (0644) and renamed over the target. A crash
// leaves either the old target or the new one, at worst plus a hidden temporary file.
HResult CopyFileSafely(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace curatrix
