#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// Joins two parts with the platform separator; a name that arrives in data may use "\" or "/".
fs::path JoinPath(const fs::path& base, std::string_view name);

// True when a file or folder exists at the path (errors count as absent).
[[nodiscard]] bool PathExists(const fs::path& path);
// Whether something exists at the path, as PathExists (links followed): S_OK, or why
// that cannot be told. Only a missing entry or folder on the way counts as absent, never a
// path whose state cannot be read.
[[nodiscard]] HResult LookUpPath(const fs::path& path, bool& exists);
[[nodiscard]] bool IsFolder(const fs::path& path);
[[nodiscard]] bool IsRegularFile(const fs::path& path);

// Deletes a file, read-only or not; no retry, no deferral. False when it is still there.
[[nodiscard]] bool DeleteFileForce(const fs::path& path);

// Copies a file over the target, replacing it. False on any failure.
[[nodiscard]] bool CopyFileOverwrite(const fs::path& from, const fs::path& to);

// Creates a folder with its missing parents. True when the folder exists afterwards; when it
// does not, errno tells why (EACCES, ENOSPC, EROFS, ENOTDIR for a file in the way, ...).
[[nodiscard]] bool CreateFolderWithParents(const fs::path& folder);

// Regular files directly in the folder whose names match a pattern with "*" and "?"
// (compared without regard to ASCII case, as file patterns are on the original platform).
// The order is the one the file system gives. A missing folder gives an empty list; a link
// that leads nowhere (or in a circle) is no file. Returns 0, or the system's error (facility 7)
// when the folder cannot be listed, the listing fails part way or a matching name's type cannot be
// told: a folder listed only in part must not pass for one that holds fewer files.
[[nodiscard]] HResult ListFiles(const fs::path& folder, std::string_view pattern,
                                std::vector<fs::path>& files);
// The same for callers to whom a list cut short by a failure does no harm: what cannot be
// listed is left out.
std::vector<fs::path> ListFiles(const fs::path& folder, std::string_view pattern);
[[nodiscard]] bool MatchesPattern(std::string_view name, std::string_view pattern);

// The first of base, base1, base2, ... (the number before the extension when
// keep_extension is set) that does not exist yet.
fs::path UniqueNameWithSuffix(const fs::path& base, bool keep_extension = false);

// A name from data (catalogue file names, string-pack names, hrefs, archive entries), with
// "\" turned into "/". Refused (nullopt) when it is empty, absolute, has a drive letter or a
// ".." component, so that joining it to a folder always stays inside that folder.
[[nodiscard]] std::optional<fs::path> SafeRelativePath(std::string_view name);

// Writes the bytes to a temporary file beside the target, flushes it and renames it over
// the target, so the target is either the old file or the new one, never half written.
[[nodiscard]] HResult WriteFileAtomic(const fs::path& target, std::string_view bytes);

// Renames a finished file over the target (same file system); falls back to copy + delete.
[[nodiscard]] HResult ReplaceFile(const fs::path& from, const fs::path& to);

// The process's umask, read without changing it (see file_util.cpp).
mode_t ProcessUmask();

// The mode a file that takes the place of `replaced` gets: that of the regular file at
// `replaced`, or when there is none the mode a newly created file gets (0666 less the umask).
// A `replaced` whose state cannot be read fails with the system's error rather than count as
// missing.
[[nodiscard]] HResult ModeForReplacing(const fs::path& replaced, mode_t& mode);

// Gives a private file (CreatePrivateTempFile) the mode of ModeForReplacing(replaced).
[[nodiscard]] HResult SetModeOfReplacedFile(const fs::path& file, const fs::path& replaced);

// Creates a new file with a unique name "<prefix>XXXXXX<suffix>" and private permissions
// (0600) in the folder, atomically; returns its path or an empty path.
fs::path CreatePrivateTempFile(const fs::path& folder, std::string_view prefix,
                               std::string_view suffix);

// Creates a new folder with a unique name "<prefix>XXXXXX" and private permissions (0700).
fs::path CreatePrivateTempFolder(const fs::path& folder, std::string_view prefix);

// Writes every byte to an open descriptor, retrying interrupted and short writes; false on
// the first error (errno tells which).
[[nodiscard]] bool WriteAllToDescriptor(int fd, std::string_view bytes);

// Reads a whole file; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadFileBytes(const fs::path& path);

// Reads a whole file into `bytes`; 0, or the error number (ENOENT when there is no file).
[[nodiscard]] int ReadWholeFile(const fs::path& path, std::string& bytes);

// Appends everything an open descriptor gives until its end, retrying interrupted reads;
// false on a read error (errno tells which).
[[nodiscard]] bool ReadAllFromDescriptor(int fd, std::string& bytes);
// Fills the buffer from the descriptor unless the file ends first, retrying interrupted and
// short reads; how many bytes it got, or -1 on a read error.
[[nodiscard]] ssize_t ReadUpTo(int fd, char* buffer, std::size_t length);

// Whether two regular files hold the same bytes; false when either cannot be read.
[[nodiscard]] bool SameFileBytes(const fs::path& first, const fs::path& second);

// Whether an open descriptor is the entry of that name in an open folder (same device and
// inode, the name not followed): a file deleted or replaced since it was opened is not.
[[nodiscard]] bool IsEntryOf(int descriptor, int folder, const char* name);
// The same question, telling a look that fails from an answer: S_OK with `same` set (false
// also when the name is gone), or why either file cannot be looked at.
[[nodiscard]] HResult LookUpEntryOf(int descriptor, int folder, const char* name, bool& same);

// Removes a folder tree; errors are ignored.
void RemoveTree(const fs::path& path);

}  // namespace curatrix
