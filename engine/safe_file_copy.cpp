/*
 * Copies a regular file into a folder below a root: the bytes go to a partial file beside the
 * target, and PublishWrittenFile then decides how that file replaces the target. SyncFileSystemOf
 * lets a caller flush a whole file system once instead of once per file. CopyContent tries the
 * kernel's copy_file_range first and falls back to plain reads and writes. Both paths end with a
 * read loop, so bytes appended after the size was taken are copied too.
 */
#include "engine/safe_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "formats/package_archive.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace {

// Copies until a read returns 0 (end of file), which gives true. A negative read or a failed write
// gives false, so a read error is never mistaken for the end of the file.
bool CopyWithReadWrite(int in, int out) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ReadUpTo(in, buffer, sizeof buffer);
        if (got <= 0) {
            return got == 0;
        }
        if (!WriteAllToDescriptor(out, std::string_view(buffer, static_cast<std::size_t>(got)))) {
            return false;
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
            // These errors count as "the kernel cannot copy here" only while nothing has been
            // copied; then the whole file goes through read and write. Once bytes have been copied
            // by the kernel, any error other than EINTR fails the copy.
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
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::syncfs(fd.get()) != 0) {
        return HResultFromLastError();
    }
    return S_OK;
}

HResult CopyFileSafely(const fs::path& from, const fs::path& root, const fs::path& to, bool flush) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        return HResultFromLastError();
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        return HResultFromLastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return E_FAIL;
    }
    UniqueFd folder;
    std::string leaf;
    // Gives the opened folder that will hold the target and the target's last name, so the partial
    // file and the rename work relative to that descriptor rather than to a path.
    if (const HResult hr = OpenContainedParent(root, to, true, folder, leaf); Failed(hr)) {
        return hr;
    }
    const std::string temporary = PartialNameFor(leaf);
    UniqueFd out(OpenPartialFileAt(folder.get(), temporary));
    if (!out) {
        return HResultFromLastError();
    }
    // A failed copy is not returned here: its outcome goes to PublishWrittenFile along with the
    // partial file's descriptor.
    const bool written = CopyContent(in.get(), out.get(), info.st_size);
    return PublishWrittenFile(folder.get(), temporary, leaf, out, written, flush);
}

}  // namespace curatrix
