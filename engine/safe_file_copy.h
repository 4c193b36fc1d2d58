#pragma once

#include <filesystem>

#include "platform/result.h"

namespace curatrix {

// Copies a regular file to `to`, which lies below `root`, without ever exposing a partial
// copy and without passing through a symbolic link below the root (kPathThroughLink): the
// bytes go to the target's private partial file (PartialFileFor; missing folders are made),
// are flushed to disk (unless `flush` is false: the caller syncs many files at once with
// SyncFileSystemOf), made readable by everyone (0644) and renamed over the target. A crash
// leaves either the old target or the new one, at worst plus the partial file, which the
// next copy to the same target takes over.
[[nodiscard]] HResult CopyFileSafely(const std::filesystem::path& from,
                                     const std::filesystem::path& root,
                                     const std::filesystem::path& to, bool flush = true);

// Writes everything of the file system that holds the path to disk (syncfs): one wait for
// the disk in place of one per file written.
[[nodiscard]] HResult SyncFileSystemOf(const std::filesystem::path& path);

}  // namespace curatrix
