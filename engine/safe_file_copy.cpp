#include "engine/safe_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "formats/package_archive.h"
#include "platform/file_util.h"

namespace curatrix {

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close is seen.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool CopyWithReadWrite(int in, int out) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += put;
        }
    }
}

// The kernel copies (and may share blocks) where it can; plain reads and writes elsewhere.
bool CopyContent(int in, int out, off_t size) {
    off_t copied = 0;
    while (copied < size) {
        const ssize_t done = ::copy_file_range(in, nullptr, out, nullptr,
                                               static_cast<std::size_t>(size - copied), 0);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                                errno == EOPNOTSUPP || errno == EPERM)) {
                return CopyWithReadWrite(in, out);
            }
            return false;
        }
        if (done == 0) {
            break;  // the file shrank while we copied: take what there is
        }
        copied += done;
    }
    // Whatever was appended meanwhile.
    return CopyWithReadWrite(in, out);
}

}  // namespace

HResult SyncFileSystemOf(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::syncfs(fd.get()) != 0) {
        return HResultFromLastError();
    }
    return S_OK;
}

HResult CopyFileSafely(const fs::path& from, const fs::path& to, bool flush) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        return HResultFromLastError();
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        return HResultFromLastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return E_FAIL;
    }
    if (to.has_parent_path() && !CreateFolderWithParents(to.parent_path())) {
        return E_FAIL;
    }
    const std::string temporary = PartialFileFor(to).string();
    FileDescriptor out(OpenPartialFile(temporary));
    if (out.get() < 0) {
        return HResultFromLastError();
    }
    bool ok = CopyContent(in.get(), out.get(), info.st_size) &&
              (!flush || ::fsync(out.get()) == 0) && ::fchmod(out.get(), 0644) == 0;
    int error = errno;
    if (!out.Close()) {
        if (ok) {
            error = errno;
        }
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), to.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return HResultFromErrno(error);
    }
    return S_OK;
}

}  // namespace curatrix
