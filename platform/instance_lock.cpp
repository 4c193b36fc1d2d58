/*
 * Takes an exclusive non-blocking flock on "<folder>/<name>.lock" in the constructor and keeps the
 * descriptor until destruction. Only a refusal with EWOULDBLOCK marks another instance.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace curatrix {

InstanceLock::InstanceLock(const std::filesystem::path& folder, std::string_view name) {
    const std::filesystem::path file = folder / (std::string(name) + ".lock");
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // Created by another user: a read-only descriptor can still take the lock.
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Any other refusal, like a file that cannot be opened, sets neither the lock nor the
        // flag.
        already_held_ = errno == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
    }
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace curatrix
