#include "platform/gallery_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "platform/contained_path.h"
#include "platform/file_util.h"

namespace curatrix {

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(50);
const std::string kLockName(GalleryLock::kFileName);

// Opens the lock file, creating it; a descriptor opened for reading can take the lock too,
// which matters when another user made the file.
int OpenLockFile(int folder) {
    int fd = ::openat(folder, kLockName.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int create_error = errno;
        fd = ::openat(folder, kLockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            errno = create_error;  // why it could not be made says more than its absence
        }
    }
    return fd;
}

// Whether the locked descriptor is still the file of that name: a run that finished may have
// deleted it (ReleaseAndDelete) after this one opened it and before it got the lock.
bool StillInPlace(int folder, int file) {
    return IsEntryOf(file, folder, kLockName.c_str());
}

}  // namespace

HResult GalleryLock::Acquire(const std::filesystem::path& gallery, std::string_view folder_name,
                             std::chrono::milliseconds wait) {
    file_.Reset();
    UniqueFd root;
    if (const HResult hr = OpenRootFolder(gallery, true, root); Failed(hr)) {
        return hr;
    }
    if (const HResult hr = OpenFolderBelow(root.get(), folder_name, true, folder_); Failed(hr)) {
        return hr;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        UniqueFd file(OpenLockFile(folder_.get()));
        if (!file) {
            return HResultFromLastError();
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            if (StillInPlace(folder_.get(), file.get())) {
                file_ = std::move(file);
                return S_OK;
            }
            continue;  // deleted under us: lock the new one
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return HResultFromLastError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return kHeldByAnotherRun;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
}

HResult GalleryLock::ReleaseAndDelete() {
    HResult result = S_OK;
    // As StillInPlace, but a look that fails is a reason, not a file that is gone.
    bool in_place = false;
    if (file_ &&
        Succeeded(result =
                      LookUpEntryOf(file_.get(), folder_.get(), kLockName.c_str(), in_place)) &&
        in_place && ::unlinkat(folder_.get(), kLockName.c_str(), 0) != 0 && errno != ENOENT) {
        result = HResultFromLastError();
    }
    file_.Reset();
    folder_.Reset();
    return result;
}

}  // namespace curatrix
