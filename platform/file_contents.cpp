#include "platform/file_contents.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/side_task.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The thread's buffer holds the largest small file plus the byte that shows its end.
constexpr std::size_t kReusedCapacity = FileContents::kReusedBufferLimit + 4096;

std::size_t RoundUp(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Files from this size on are mapped rather than read. Reading copies the file into fresh
// memory, and fresh memory is the dearest thing a parse touches here (the kernel clears every
// page first, at well under 1 GB/s on these virtual machines); a mapping of a file in the page
// cache costs neither the clearing nor the copy. Below it the thread's reused buffer or a
// small fresh one serves.
constexpr std::uint64_t kMappedFileSize = std::uint64_t{4} << 20;

// Files up to this size are mapped in full at once (MAP_POPULATE): an eighth of the
// machine's memory, so that a parse never makes it swap.
std::uint64_t ComfortableSize() {
    static const std::uint64_t size = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGESIZE);
        return pages > 0 && page_size > 0
                   ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 8
                   : std::uint64_t{256} << 20;
    }();
    return size;
}

// Anonymous read-write memory, grown in place or moved by mremap.
struct Region {
    char* data = nullptr;
    std::size_t capacity = 0;
};

void AdviseHugePages(const Region& region) {
    if (region.capacity >= kHugePage) {
        ::madvise(region.data, region.capacity, MADV_HUGEPAGE);  // only a hint
    }
}

HResult Reserve(Region& region, std::size_t capacity) {
    if (region.capacity >= capacity) {
        return S_OK;
    }
    if (capacity >= kHugePage) {
        capacity = RoundUp(capacity, kHugePage);
    }
    void* data =
        region.data == nullptr
            ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
            : ::mremap(region.data, region.capacity, capacity, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) {
        return E_OUTOFMEMORY;
    }
    region.data = static_cast<char*>(data);
    region.capacity = capacity;
    AdviseHugePages(region);
    return S_OK;
}

void Free(Region& region) {
    if (region.data != nullptr) {
        ::munmap(region.data, region.capacity);
    }
    region = Region{};
}

// The buffer a thread reads its small files into. A parse handler may load another file
// while the first one's bytes are still in use: that one gets a buffer of its own.
struct ThreadBuffer {
    ~ThreadBuffer() { Free(region); }
    Region region;
    bool busy = false;
};

thread_local ThreadBuffer t_buffer;

// Reads to the end of the descriptor into the region from `size` on (where the descriptor's
// offset stands), growing it when the file is longer than the region; `size` receives where
// the bytes end.
HResult ReadAll(int fd, Region& region, std::uint64_t size_limit, std::size_t& size) {
    for (;;) {
        if (size == region.capacity) {
            if (size >= size_limit) {
                return E_OUTOFMEMORY;
            }
            if (const HResult hr = Reserve(region, region.capacity * 2); Failed(hr)) {
                return hr;
            }
        }
        const ssize_t got = ::read(fd, region.data + size, region.capacity - size);
        if (got == 0) {
            return size >= size_limit ? E_OUTOFMEMORY : S_OK;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return HResultFromLastError();
        }
        size += static_cast<std::size_t>(got);
    }
}

// Reads [from, to) of the file to data + from with positioned reads. False on an error (errno
// tells) or when the file ends early (errno 0).
bool ReadRange(int fd, char* data, std::size_t from, std::size_t to) {
    while (from < to) {
        const ssize_t got = ::pread(fd, data + from, to - from, static_cast<off_t>(from));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = 0;
            }
            return false;
        }
        from += static_cast<std::size_t>(got);
    }
    return true;
}

// Files at least this large are read by two threads, a half each: most of the cost of
// reading them into fresh memory is faulting that memory in and copying from the page cache,
// and the halves go side by side.
constexpr std::size_t kTwoThreadRead = std::size_t{64} << 20;

// Reads the first `expected` bytes into the region (large enough) with two threads; leaves
// the descriptor's offset after them. False when that did not work out (the caller then
// reads the whole file again from the start).
bool ReadHalvesSideBySide(int fd, Region& region, std::size_t expected) {
    const std::size_t middle = expected / 2 / kHugePage * kHugePage;
    bool second_ok = false;
    SideTask second([&] { second_ok = ReadRange(fd, region.data, middle, expected); });
    const bool first_ok = ReadRange(fd, region.data, 0, middle);
    second.Wait();
    return first_ok && second_ok &&
           ::lseek(fd, static_cast<off_t>(expected), SEEK_SET) == static_cast<off_t>(expected);
}

}  // namespace

FileContents::~FileContents() {
    Release();
}

void FileContents::Release() {
    if (holds_thread_buffer_) {
        t_buffer.busy = false;
        holds_thread_buffer_ = false;
        // A file that grew while it was read may have left the buffer large: not kept.
        if (t_buffer.region.capacity > kReusedCapacity) {
            Free(t_buffer.region);
        }
    }
    if (owned_ != nullptr) {
        ::munmap(owned_, owned_length_);
        owned_ = nullptr;
        owned_length_ = 0;
    }
    data_ = nullptr;
    size_ = 0;
}

HResult FileContents::Load(const std::filesystem::path& path, std::uint64_t size_limit) {
    Release();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return HResultFromLastError();
    }
    return LoadOpen(fd.get(), size_limit);
}

HResult FileContents::LoadAt(int folder, const char* name, std::uint64_t size_limit) {
    Release();
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return HResultFromLastError();
    }
    if (t_buffer.busy) {
        return LoadOpen(fd.get(), size_limit);
    }
    if (const HResult hr = Reserve(t_buffer.region, kReusedCapacity); Failed(hr)) {
        return hr;
    }
    t_buffer.busy = true;
    holds_thread_buffer_ = true;
    char* const data = t_buffer.region.data;
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), data + size, kReusedCapacity - size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const HResult hr = HResultFromLastError();
            Release();
            return hr;
        }
        size += static_cast<std::size_t>(got);
        if (got == 0 || size < kReusedCapacity) {
            break;  // a regular file ends where a read falls short
        }
        // Larger than the thread's buffer: from the start again, the way Load reads it.
        Release();
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
            return HResultFromLastError();
        }
        return LoadOpen(fd.get(), size_limit);
    }
    if (size >= size_limit) {
        Release();
        return E_OUTOFMEMORY;
    }
    data_ = data;
    size_ = size;
    return S_OK;
}

HResult FileContents::LoadOpen(int fd, std::uint64_t size_limit) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return HResultFromLastError();
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (!S_ISREG(info.st_mode) || size < kMappedFileSize) {
        return ReadToEnd(fd, S_ISREG(info.st_mode) ? size : 0, size_limit);
    }
    if (size >= size_limit) {
        return E_OUTOFMEMORY;
    }
    // Files that fit in memory are mapped in full at once, from the page cache where they
    // usually are already; the rest fault in as the parse reaches them.
    const int populate = size <= ComfortableSize() ? MAP_POPULATE : 0;
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
    if (data == MAP_FAILED) {
        const int error = errno;
        return error == ENOMEM ? E_OUTOFMEMORY : HResultFromErrno(error);
    }
    // The parse walks the file once from the front.
    ::madvise(data, size, MADV_SEQUENTIAL);  // only a hint
    owned_ = data;
    owned_length_ = size;
    data_ = static_cast<char*>(data);
    size_ = size;
    return S_OK;
}

HResult FileContents::ReadToEnd(int fd, std::uint64_t expected_size, std::uint64_t size_limit) {
    Release();
    if (expected_size >= size_limit) {
        return E_OUTOFMEMORY;
    }
    // One byte more than expected, so that the read that finds the end needs no more room.
    const std::size_t first = static_cast<std::size_t>(expected_size) + 1;
    const bool reuse = first <= kReusedCapacity && !t_buffer.busy;
    Region fresh;
    Region& region = reuse ? t_buffer.region : fresh;
    HResult hr = Reserve(region, reuse ? kReusedCapacity : first);
    std::size_t size = 0;
    if (Succeeded(hr) && !reuse && expected_size >= kTwoThreadRead) {
        const auto expected = static_cast<std::size_t>(expected_size);
        if (ReadHalvesSideBySide(fd, region, expected)) {
            size = expected;
        } else if (::lseek(fd, 0, SEEK_SET) != 0) {
            hr = HResultFromLastError();
        }
    }
    if (Succeeded(hr)) {
        hr = ReadAll(fd, region, size_limit, size);
    }
    if (reuse) {
        t_buffer.busy = true;
        holds_thread_buffer_ = true;
    } else {
        owned_ = region.data;
        owned_length_ = region.capacity;
    }
    if (Failed(hr)) {
        Release();
        return hr;
    }
    data_ = region.data;
    size_ = size;
    return S_OK;
}

}  // namespace curatrix
