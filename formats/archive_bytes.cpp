/*
 * Serves byte ranges of an archive straight from memory, or by positioned reads of a descriptor,
 * which leave its file offset alone.
 */
#include "formats/archive_bytes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace curatrix {

const unsigned char* ArchiveBytes::View(std::uint64_t offset, std::size_t count,
                                        unsigned char* buffer) const {
    // Checking offset first keeps the subtraction from wrapping, and comparing count with the
    // remainder keeps offset + count from overflowing.
    if (offset > size_ || count > size_ - offset) {
        return nullptr;
    }
    if (in_memory()) {
        return reinterpret_cast<const unsigned char*>(memory_.data()) + offset;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return nullptr;  // a failed read sets errno; a file cut short leaves it alone
        }
        done += static_cast<std::size_t>(got);
    }
    return buffer;
}

bool ArchiveBytes::CopyTo(std::uint64_t offset, std::size_t count, unsigned char* buffer) const {
    const unsigned char* bytes = View(offset, count, buffer);
    if (bytes == nullptr) {
        return false;
    }
    // Only an in-memory view points elsewhere; a file read has already filled buffer.
    if (bytes != buffer && count > 0) {
        std::memcpy(buffer, bytes, count);
    }
    return true;
}

}  // namespace curatrix
