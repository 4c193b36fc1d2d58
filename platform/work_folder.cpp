#include "platform/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_util.h"

namespace curatrix {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
const std::string kLock(WorkFolder::kLockName);
// The lock file's name until it is locked.
const std::string kPendingLock = kLock + ".new";

// <base> or <base> followed by a number, as WorkFolder::Create names its folders.
bool IsWorkFolderName(std::string_view name, std::string_view base) {
    if (!name.starts_with(base)) {
        return false;
    }
    const std::string_view number = name.substr(base.size());
    return number.empty() ||
           (number.front() != '0' &&
            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// Makes the lock file of a fresh folder and locks it before it gets its name.
HResult LockNewFolder(int folder, UniqueFd& lock) {
    UniqueFd file(::openat(folder, kPendingLock.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(folder, kPendingLock.c_str(), folder, kLock.c_str()) != 0) {
        const HResult hr = HResultFromLastError();
        ::unlinkat(folder, kPendingLock.c_str(), 0);
        return hr;
    }
    lock = std::move(file);
    return S_OK;
}

// Removes the folder when a run that is gone left it; see RemoveAbandonedWorkFolders.
bool RemoveIfAbandoned(int parent_fd, const fs::path& parent, const std::string& name) {
    UniqueFd folder(::openat(parent_fd, name.c_str(), kFolderFlags));
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        return false;
    }
    // O_NONBLOCK: a pipe in the lock file's place must not hold the run up.
    UniqueFd lock(
        ::openat(folder.get(), kLock.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!lock && errno == ENOENT) {
        // A run whose removal of its folder failed after the lock file had gone leaves it
        // empty. The kernel removes only an empty folder, so nothing of anyone's is lost; a
        // run that has just made the folder and not yet locked it makes another (Create).
        return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
    }
    if (!lock || ::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // Another run that cleared the folder first may have deleted it and a new run may have
    // made a folder of that name since: only the very folder and lock file go.
    if (!IsEntryOf(lock.get(), folder.get(), kLock.c_str()) ||
        !IsEntryOf(folder.get(), parent_fd, name.c_str())) {
        return false;
    }
    RemoveTree(parent / name);  // held until the folder is gone
    return true;
}

}  // namespace

HResult WorkFolder::Create(const fs::path& parent, std::string_view base) {
    Remove();
    if (!CreateFolderWithParents(parent)) {
        return HResultFromLastError();
    }
    UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) {
        return HResultFromLastError();
    }
    unsigned vanished = 0;
    for (unsigned n = 0; n < 100000; ++n) {
        const std::string name = std::string(base) + (n == 0 ? std::string() : std::to_string(n));
        if (::mkdirat(parent_fd.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return HResultFromLastError();
        }
        UniqueFd folder(::openat(parent_fd.get(), name.c_str(), kFolderFlags));
        const HResult hr = folder ? LockNewFolder(folder.get(), lock_) : HResultFromLastError();
        if (Failed(hr)) {
            // Another run's clean-up takes an empty folder without a lock file
            // (RemoveAbandonedWorkFolders); in the instant before its lock file exists this
            // folder is one. The name is free again then: it is tried once more.
            if (hr == HResultFromErrno(ENOENT) && ++vanished < 100) {
                --n;
                continue;
            }
            ::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR);
            return hr;
        }
        path_ = parent / name;
        return S_OK;
    }
    return HResultFromErrno(EEXIST);
}

void WorkFolder::Remove() {
    if (!path_.empty()) {
        // The lock file goes with it, still locked. What cannot be deleted now stays with
        // its lock let go: the next run's RemoveAbandonedWorkFolders takes it, and nothing
        // of the run's result depends on it.
        RemoveTree(path_);
    }
    Release();
}

void WorkFolder::Release() {
    lock_.Reset();
    path_.clear();
}

std::size_t RemoveAbandonedWorkFolders(const fs::path& parent, std::string_view base) {
    UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) {
        return 0;
    }
    std::vector<std::string> names;
    UniqueFd listed(::fcntl(parent_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (DIR* listing = listed ? ::fdopendir(listed.get()) : nullptr) {
        IgnoreResult(listed.Release());  // the listing owns the descriptor now
        while (const dirent* entry = ::readdir(listing)) {
            if (IsWorkFolderName(entry->d_name, base)) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(listing);
    }
    std::size_t removed = 0;
    for (const std::string& name : names) {
        removed += RemoveIfAbandoned(parent_fd.get(), parent, name) ? 1 : 0;
    }
    return removed;
}

}  // namespace curatrix
