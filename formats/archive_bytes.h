#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace curatrix {

// Where the bytes of an archive are read from: an open file, with positioned reads, or a
// copy of the whole file in memory, which is read without copying.
class ArchiveBytes {
  public:
    static ArchiveBytes OfFile(int fd, std::uint64_t size) { return ArchiveBytes(fd, size, {}); }
    static ArchiveBytes InMemory(std::string_view bytes) {
        return ArchiveBytes(-1, bytes.size(), bytes);
    }
    ArchiveBytes() = default;

    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] bool in_memory() const { return fd_ < 0; }

    // The `count` bytes at `offset`: in place when they are in memory, otherwise read into
    // `buffer`. Null when the range passes the end, or a read fails (errno set) or ends early.
    [[nodiscard]] const unsigned char* View(std::uint64_t offset, std::size_t count,
                                            unsigned char* buffer) const;
    // The same bytes, always copied into `buffer`.
    [[nodiscard]] bool CopyTo(std::uint64_t offset, std::size_t count, unsigned char* buffer) const;

  private:
    ArchiveBytes(int fd, std::uint64_t size, std::string_view memory)
        : fd_(fd), size_(size), memory_(memory) {}

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string_view memory_;
};

}  // namespace curatrix
