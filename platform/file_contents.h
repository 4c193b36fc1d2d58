#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace curatrix {

// A whole file held in memory for a parser that wants every byte at once.
//
// On these machines the cost of file parsing is mostly memory that is touched for the first
// time: every fresh page costs a fault, and unmapping costs a TLB flush on every processor
// the process ran on. So:
//   - small files (records, catalogues; up to kReusedBufferLimit) are read into one buffer
//     that the thread keeps and reuses, which is already mapped after the first file;
//   - files up to 4 MiB are read into a fresh buffer backed by huge pages where the kernel
//     allows, one fault per 2 MiB instead of one per 4 KiB;
//   - larger files are mapped read-only: a fresh buffer would cost the clearing of every
//     page besides the copy, where a mapping shares the page cache's pages. One that fits
//     comfortably in memory is mapped in full at once, without a fault per page.
// Buffered files are read up to their end, whatever size they had when they were opened: a
// file that grows or shrinks meanwhile gives what reading found. A mapped file must not be
// cut short while it is held (reading past its new end would raise SIGBUS); the files parsed
// this way are replaced by renaming, never truncated, by this program.
class FileContents {
  public:
    static constexpr std::size_t kReusedBufferLimit = std::size_t{1} << 20;

    FileContents() = default;
    ~FileContents();
    FileContents(const FileContents&) = delete;
    FileContents& operator=(const FileContents&) = delete;

    // Reads or maps the file. The errno (facility 7) when it cannot be opened or read;
    // E_OUTOFMEMORY when it is `size_limit` bytes or more, or memory runs out.
    [[nodiscard]] HResult Load(const std::filesystem::path& path, std::uint64_t size_limit);

    // Load for a regular file named in an open folder, as a folder listing gives it: opened
    // relative to the folder and read straight into the thread's buffer without asking its
    // size first, and a read that returns fewer bytes than asked ends it (so a small file
    // costs an open, one read and a close). A file too large for that buffer is read or
    // mapped as Load does.
    [[nodiscard]] HResult LoadAt(int folder, const char* name, std::uint64_t size_limit);

    // Reads an open descriptor to its end into a buffer; `expected_size` is the size the file
    // had when it was looked at, a hint for the buffer's first size.
    [[nodiscard]] HResult ReadToEnd(int fd, std::uint64_t expected_size, std::uint64_t size_limit);

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void Release();
    // Load for an open descriptor positioned at the file's start.
    [[nodiscard]] HResult LoadOpen(int fd, std::uint64_t size_limit);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    // What was mapped or allocated for data_, freed by Release; nothing for the thread's
    // reused buffer.
    void* owned_ = nullptr;
    std::size_t owned_length_ = 0;
    bool holds_thread_buffer_ = false;
};

}  // namespace curatrix
