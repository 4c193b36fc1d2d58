/*
 * Reads, writes, moves and deletes files that must stay below a root folder. It resolves each path
 * one folder at a time with openat and O_NOFOLLOW, so a symbolic link at any folder below the root
 * stops the call. RelativeBelow turns a path into a relative one that cannot climb out of the
 * root. OpenContainedParent opens the root and then each folder of that relative path, handing
 * back a descriptor for the parent and the leaf name for *at calls. Writes go to a temporary file
 * in that folder, and PublishWrittenFile renames it over the leaf. ContainedFolderCache keeps the
 * last root and parent descriptors open for repeated calls.
 */
#include "platform/contained_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/file_util.h"

namespace curatrix {

namespace {

// O_NOFOLLOW makes a link at the name fail instead of being followed; O_DIRECTORY makes a file
// there fail.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why opening `name` in `parent` as a folder failed: a link in the way is told apart from a
// file in the way, since O_NOFOLLOW with O_DIRECTORY reports both as ENOTDIR.
HResult FolderOpenFailure(int parent, const char* name, int error) {
    struct stat info {};
    // The name is checked only when the error is not ENOENT, since a missing name has nothing to
    // check. A link found with either error code gives kPathThroughLink.
    const bool link = error != ENOENT && ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(info.st_mode);
    if (error == ELOOP || link) {
        return kPathThroughLink;
    }
    if (error == ENOTDIR) {
        return kPathThroughFile;
    }
    return HResultFromErrno(error);
}

HResult OpenOrMakeFolder(int parent, const std::string& name, bool create, UniqueFd& out) {
    int fd = ::openat(parent, name.c_str(), kFolderFlags);
    // The folder is made only when create is set and the name is absent. EEXIST is accepted so a
    // folder made by someone else in between is then opened. Mode 0777 is narrowed by the umask.
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
            return HResultFromLastError();
        }
        // The reopen uses the same flags, so a link placed there in between is still refused.
        fd = ::openat(parent, name.c_str(), kFolderFlags);
    }
    if (fd < 0) {
        return FolderOpenFailure(parent, name.c_str(), errno);
    }
    out.Reset(fd);
    return S_OK;
}

// "a/b/c.png" -> "a/b" and "c.png"; "c.png" -> "" and "c.png".
void SplitLeaf(std::string_view relative, std::string& folder, std::string& leaf) {
    // rfind means only the last slash splits, so "a/b/c.png" gives "a/b" and "c.png".
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        folder.clear();
        leaf.assign(relative);
    } else {
        folder.assign(relative.substr(0, slash));
        leaf.assign(relative.substr(slash + 1));
    }
}

// A name for a temporary file that no other writer uses: mkstemp has no form relative to a
// folder descriptor, so the name is made here and created with O_EXCL.
HResult CreateTemporaryIn(int folder, std::string_view leaf, UniqueFd& file, std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The name is "." plus at most 200 bytes of the leaf plus ".curatrix-" plus six letters.
    // O_EXCL refuses any existing entry, and each EEXIST retries, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name.assign(1, '.');
        name.append(leaf.substr(0, 200));
        name += ".curatrix-";  // the mark of the program's working names (kWorkingNameMark)
        std::uint32_t random = 0;
        arc4random_buf(&random, sizeof random);
        for (int i = 0; i < 6; ++i) {
            // Six base-62 digits are taken from one random 32-bit value, least significant first.
            name += kLetters[random % (sizeof kLetters - 1)];
            random /= sizeof kLetters - 1;
        }
        const int fd = ::openat(folder, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file.Reset(fd);
            return S_OK;
        }
        if (errno != EEXIST) {
            return HResultFromLastError();
        }
    }
    return HResultFromErrno(EEXIST);
}

}  // namespace

std::optional<std::string> RelativeBelow(const fs::path& root, const fs::path& path) {
    if (root.empty() || path.empty()) {
        return std::nullopt;
    }
    // The check is purely lexical and resolves no link. For root "/r", "/r/a/../b.png" gives
    // "b.png", while "/r/../x" gives "../x", which is rejected. An absolute path against a
    // relative root gives an empty result, which is also rejected.
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    // A path equal to the root gives "." and is rejected: there is no leaf below the root.
    if (relative.empty() || relative == ".") {
        return std::nullopt;
    }
    const std::string text = relative.generic_string();
    // front() is safe because relative is not empty here.
    if (text == ".." || text.starts_with("../") || text.front() == '/') {
        return std::nullopt;
    }
    return text;
}

HResult OpenFolderBelow(int root_fd, std::string_view relative, bool create, UniqueFd& folder) {
    // The duplicate lets the walk close its own descriptors while root_fd stays with the caller.
    UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        return HResultFromLastError();
    }
    std::string part;
    for (std::size_t start = 0; start < relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        part.assign(relative.substr(start, end - start));
        start = end + 1;
        // Empty parts (from "a//b", or an empty relative) and "." are skipped; an empty relative
        // hands back a duplicate of root_fd.
        if (part.empty() || part == ".") {
            continue;
        }
        // ".." is refused outright, so no string passed in can climb above root_fd.
        if (part == "..") {
            return E_INVALIDARG;
        }
        UniqueFd next;
        if (const HResult hr = OpenOrMakeFolder(current.get(), part, create, next); Failed(hr)) {
            return hr;
        }
        current = std::move(next);
    }
    folder = std::move(current);
    return S_OK;
}

HResult OpenRootFolder(const fs::path& root, bool create, UniqueFd& folder) {
    // The root and its parents are made by path, outside the checked walk.
    if (create && !CreateFolderWithParents(root)) {
        return HResultFromLastError();
    }
    // The root is opened without O_NOFOLLOW, so the root itself may be reached through a link;
    // only the folders below it are checked.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return HResultFromLastError();
    }
    folder.Reset(fd);
    return S_OK;
}

HResult OpenContainedParent(const fs::path& root, const fs::path& path, bool create,
                            UniqueFd& folder, std::string& leaf) {
    const std::optional<std::string> relative = RelativeBelow(root, path);
    if (!relative) {
        return E_INVALIDARG;
    }
    std::string folder_part;
    SplitLeaf(*relative, folder_part, leaf);
    UniqueFd root_fd;
    if (const HResult hr = OpenRootFolder(root, create, root_fd); Failed(hr)) {
        return hr;
    }
    // The leaf itself is not opened; callers act on it through *at calls on the returned folder.
    return OpenFolderBelow(root_fd.get(), folder_part, create, folder);
}

HResult DeleteContainedFile(const fs::path& root, const fs::path& path) {
    UniqueFd folder;
    std::string leaf;
    const HResult hr = OpenContainedParent(root, path, false, folder, leaf);
    // A folder missing on the way means the file is absent too, so it gives S_FALSE like a missing
    // leaf; S_OK means a file was unlinked.
    if (hr == HResultFromErrno(ENOENT)) {
        return S_FALSE;
    }
    if (Failed(hr)) {
        return hr;
    }
    // Flag 0 removes only non-folders.
    if (::unlinkat(folder.get(), leaf.c_str(), 0) != 0) {
        return errno == ENOENT ? S_FALSE : HResultFromLastError();
    }
    return S_OK;
}

HResult RemoveEmptiedFolders(int root_fd, std::string relative, std::string& failed) {
    // The loop climbs from the deepest folder. For "a/b/c" it removes c in a/b, then b in a, then
    // a in the root, and it stops at the first folder that still holds something. failed receives
    // the path that could not be opened or removed.
    while (!relative.empty()) {
        const std::size_t slash = relative.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
        const std::string leaf = relative.substr(slash == std::string::npos ? 0 : slash + 1);
        if (leaf.empty() || leaf == "." || leaf == "..") {
            return S_OK;  // not a name a removal leaves behind
        }
        UniqueFd folder;
        const HResult opened = OpenFolderBelow(root_fd, parent, false, folder);
        if (opened == HResultFromErrno(ENOENT)) {
            relative = parent;  // gone already; the folder above may be empty now
            continue;
        }
        if (IsBlockedPath(opened)) {
            return S_OK;  // nothing is removed on the far side of a link
        }
        if (Failed(opened)) {
            failed = parent;
            return opened;
        }
        if (::unlinkat(folder.get(), leaf.c_str(), AT_REMOVEDIR) != 0) {
            const int error = errno;
            // ENOTEMPTY and EEXIST both mean the folder still has entries; ENOTDIR means the leaf
            // is not a folder.
            if (error == ENOTEMPTY || error == EEXIST || error == ENOTDIR) {
                return S_OK;  // it holds something, or it is not a folder of ours
            }
            if (error != ENOENT) {
                failed = relative;
                return HResultFromErrno(error);
            }
        }
        relative = parent;
    }
    return S_OK;
}

HResult WriteContainedFileAtomic(const fs::path& root, const fs::path& path,
                                 std::string_view bytes) {
    UniqueFd folder;
    std::string leaf;
    if (const HResult hr = OpenContainedParent(root, path, true, folder, leaf); Failed(hr)) {
        return hr;
    }
    UniqueFd file;
    std::string temporary;
    // The temporary is made in the target's own folder, so renameat replaces the leaf within one
    // folder.
    if (const HResult hr = CreateTemporaryIn(folder.get(), leaf, file, temporary); Failed(hr)) {
        return hr;
    }
    const bool written = WriteAllToDescriptor(file.get(), bytes);
    // Flushing is requested so the data and the new name are on disk before this returns.
    return PublishWrittenFile(folder.get(), temporary, leaf, file, written, true);
}

bool ContainedFileHolds(const fs::path& root, const fs::path& path, std::string_view bytes) {
    UniqueFd folder;
    std::string leaf;
    if (Failed(OpenContainedParent(root, path, false, folder, leaf)) ||
        ::faccessat(folder.get(), ".", W_OK, AT_EACCESS) != 0) {
        return false;
    }
    const UniqueFd file(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // A file that is not regular, has a mode other than 0644, has another owner or has a different
    // size counts as not holding the bytes. The size test avoids reading a file of the wrong
    // length.
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & 07777) != 0644 || info.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(info.st_size) != bytes.size()) {
        return false;
    }
    std::string held;
    held.reserve(bytes.size());
    return ReadAllFromDescriptor(file.get(), held) && held == bytes;
}

HResult WriteContainedFileIfChanged(const fs::path& root, const fs::path& path,
                                    std::string_view bytes) {
    // The write is skipped only when content, mode, owner and size already match.
    return ContainedFileHolds(root, path, bytes) ? S_OK
                                                 : WriteContainedFileAtomic(root, path, bytes);
}

HResult PublishWrittenFile(int folder, const std::string& temporary, const std::string& leaf,
                           UniqueFd& file, bool written, bool flush) {
    // The steps run in order: fsync the data, set mode 0644 (the temporary was made 0600), then
    // close and rename. The first failure skips the rest.
    bool ok = written && (!flush || ::fsync(file.get()) == 0) && ::fchmod(file.get(), 0644) == 0;
    // errno is saved right after the first step that failed; when every step succeeded, its value
    // is not used.
    int error = errno;
    // A failed close counts only when everything before it succeeded, so the first error is the
    // one reported.
    if (!file.Close() && ok) {
        error = errno;
        ok = false;
    }
    if (ok && ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    // On any failure the temporary is removed and the leaf is left as it was.
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return HResultFromErrno(error);
    }
    // The new name is on disk only once its folder is: whatever relies on the file (the
    // next step of the caller) must not go first.
    if (flush && ::fsync(folder) != 0) {
        return HResultFromLastError();
    }
    return S_OK;
}

HResult MoveIntoContainedFolder(const fs::path& from, const fs::path& root, const fs::path& to) {
    UniqueFd folder;
    std::string leaf;
    if (const HResult hr = OpenContainedParent(root, to, true, folder, leaf); Failed(hr)) {
        return hr;
    }
    // Only the destination goes through the checked walk; from is taken by path relative to the
    // current directory. Any rename error, such as across file systems, is returned.
    if (::renameat(AT_FDCWD, from.c_str(), folder.get(), leaf.c_str()) != 0) {
        return HResultFromLastError();
    }
    return S_OK;
}

HResult ContainedFolderCache::ParentOf(const fs::path& root, const fs::path& path, bool create,
                                       int& folder, std::string& leaf) {
    const std::optional<std::string> relative = RelativeBelow(root, path);
    if (!relative) {
        return E_INVALIDARG;
    }
    std::string folder_part;
    SplitLeaf(*relative, folder_part, leaf);
    // The root descriptor is reused while root compares equal as a path; any other root drops both
    // cached descriptors. If the open fails, the cache stays empty.
    if (!rootFd_ || root != root_) {
        Clear();
        if (const HResult hr = OpenRootFolder(root, create, rootFd_); Failed(hr)) {
            return hr;
        }
        root_ = root;
    }
    // The parent descriptor is reused while the folder part is unchanged. The returned int stays
    // owned by the cache and is valid only until the next ParentOf or Clear.
    if (!folder_ || folder_part != relative_) {
        folder_.Reset();
        // If the walk fails, folder_ stays empty, so the next call walks again.
        if (const HResult hr = OpenFolderBelow(rootFd_.get(), folder_part, create, folder_);
            Failed(hr)) {
            return hr;
        }
        relative_ = std::move(folder_part);
    }
    folder = folder_.get();
    return S_OK;
}

HResult ContainedFolderCache::Delete(const fs::path& root, const fs::path& path) {
    int folder = -1;
    std::string leaf;
    const HResult hr = ParentOf(root, path, false, folder, leaf);
    // A missing folder on the way gives S_FALSE, as in DeleteContainedFile.
    if (hr == HResultFromErrno(ENOENT)) {
        return S_FALSE;
    }
    if (Failed(hr)) {
        return hr;
    }
    if (::unlinkat(folder, leaf.c_str(), 0) != 0) {
        return errno == ENOENT ? S_FALSE : HResultFromLastError();
    }
    return S_OK;
}

void ContainedFolderCache::Clear() {
    // The parent is reset before the root, and the names are cleared so that no later comparison
    // can match.
    folder_.Reset();
    rootFd_.Reset();
    root_.clear();
    relative_.clear();
}

}  // namespace curatrix
