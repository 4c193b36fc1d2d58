#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace fs = std::filesystem;

// Writes, renames and deletes below a root folder (a gallery, a download folder) that never
// pass through a symbolic link: every folder below the root is opened relative to its
// parent's descriptor with O_NOFOLLOW, so a link that someone placed inside the tree (say
// "gallery/arts" -> "/etc") cannot lead a change outside it, not even by racing the check.
// The root itself may be a link: it is the folder the user named.

// The result of an operation refused because a folder on its way is a symbolic link.
inline constexpr HResult kPathThroughLink = static_cast<HResult>(0x80070000u | ELOOP);
// The result of an operation refused because something on its way that must be a folder is
// a file (say, another package's file where this one needs a folder of that name).
inline constexpr HResult kPathThroughFile = static_cast<HResult>(0x80070000u | ENOTDIR);

// Whether a result is one of the two refusals above, which no retry or other copy mends.
[[nodiscard]] inline bool IsBlockedPath(HResult hr) {
    return hr == kPathThroughLink || hr == kPathThroughFile;
}

// The part of `path` below `root` with "/" between parts ("arts/a.png"), compared lexically
// after normalising both; nullopt when the path is the root itself or does not lie below it.
[[nodiscard]] std::optional<std::string> RelativeBelow(const fs::path& root, const fs::path& path);

// Opens the folder `relative` ("/" between parts; "" is `root_fd` itself, duplicated) below an
// open folder, one part at a time without following links, making missing folders when
// `create` is set. kPathThroughLink when a part is a link, kPathThroughFile when it is a file
// (or anything else that is not a folder); the errno code otherwise
// (ENOENT when a part is missing and `create` is not set).
[[nodiscard]] HResult OpenFolderBelow(int root_fd, std::string_view relative, bool create,
                                      UniqueFd& folder);

// Opens the root folder (following a link there, made with its parents when `create`).
[[nodiscard]] HResult OpenRootFolder(const fs::path& root, bool create, UniqueFd& folder);

// Opens the folder that holds `path` (which must lie below `root`) and gives the file's name
// in it, for openat/renameat/unlinkat. E_INVALIDARG when the path is not below the root.
[[nodiscard]] HResult OpenContainedParent(const fs::path& root, const fs::path& path, bool create,
                                          UniqueFd& folder, std::string& leaf);

// Deletes the file at `path` below `root` (a link in its place is deleted, not followed).
// S_OK when deleted, S_FALSE when it (or a folder on its way) was not there.
[[nodiscard]] HResult DeleteContainedFile(const fs::path& root, const fs::path& path);

// Removes the folder `relative` ("/" between parts) below an open root folder, then each
// folder above it up to, never including, the root, for as long as each is empty: what a
// removal that deleted files leaves. A folder that holds anything, is not a folder (a link
// in its place) or cannot be reached without passing a link ends the climb quietly, and one
// already gone lets it go on. S_OK then; any other refusal (no permission, a busy mount
// point, a read-only file system) is returned with `failed` set to that folder's path below
// the root.
[[nodiscard]] HResult RemoveEmptiedFolders(int root_fd, std::string relative, std::string& failed);

// Replaces the file at `path` below `root` whole (private temporary file in the same folder,
// flushed, made readable by everyone, renamed over it), making missing folders.
[[nodiscard]] HResult WriteContainedFileAtomic(const fs::path& root, const fs::path& path,
                                               std::string_view bytes);

// Whether WriteContainedFileAtomic(root, path, bytes) would leave the file as it already is:
// the file below `root` is a regular file of ours (not a link) with the permissions that
// call gives (0644) holding exactly these bytes, and its folder may be written, as that call
// needs. False when anything differs or cannot be read; callers then write it.
[[nodiscard]] bool ContainedFileHolds(const fs::path& root, const fs::path& path,
                                      std::string_view bytes);

// WriteContainedFileAtomic unless ContainedFileHolds says the file already is as it would
// leave it: a file that did not change is neither written again nor flushed.
[[nodiscard]] HResult WriteContainedFileIfChanged(const fs::path& root, const fs::path& path,
                                                  std::string_view bytes);

// Puts a temporary file of an open folder in place as `leaf` once its bytes are written
// (`written` false: writing them failed, errno tells why): flushed to disk when `flush`,
// readable by everyone (0644), closed (a late write error counts) and renamed over the
// target, which a link in its place cannot redirect; with `flush` the folder is flushed
// too, so that the new name lasts. On a failure before the rename the temporary file is
// deleted; the cause is returned.
[[nodiscard]] HResult PublishWrittenFile(int folder, const std::string& temporary,
                                         const std::string& leaf, UniqueFd& file, bool written,
                                         bool flush);

// Renames a finished file (anywhere on the same file system) over `to` below `root`,
// making missing folders.
[[nodiscard]] HResult MoveIntoContainedFolder(const fs::path& from, const fs::path& root,
                                              const fs::path& to);

// Keeps the folder last opened below a root, so that runs of files written into one folder
// (the files of a package) cost one walk rather than one per file.
class ContainedFolderCache {
  public:
    // The descriptor of the folder that holds `path` below `root` (valid until the next call
    // or Clear) and the file's name in it.
    [[nodiscard]] HResult ParentOf(const fs::path& root, const fs::path& path, bool create,
                                   int& folder, std::string& leaf);
    // DeleteContainedFile through the kept folder: many deletions in few folders (the files
    // of a package) cost one walk per folder.
    [[nodiscard]] HResult Delete(const fs::path& root, const fs::path& path);
    void Clear();

  private:
    fs::path root_;
    std::string relative_;  // of the folder below root_
    UniqueFd rootFd_;
    UniqueFd folder_;
};

}  // namespace curatrix
