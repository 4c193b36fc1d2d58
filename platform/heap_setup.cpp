#include "platform/heap_setup.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace curatrix {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Address space only: pages are committed as they are touched.
constexpr std::size_t kHeapStep = std::size_t{256} << 20;

void AdviseHugePages(std::uintptr_t from, std::uintptr_t to) {
    const std::uintptr_t start = (from + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = to & ~(kHugePage - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // only a hint
    }
}

}  // namespace

void PrepareHeapForLargeModels() {
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapStep));
    // Fixing the padding also fixes the size above which blocks get mappings of their own;
    // keep it where it starts, so that large buffers still go back to the system when freed.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Make the heap take its first step now (blocks below the mapping size, until the break
    // moves), so that the advice covers the whole step.
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    std::array<void*, 64> blocks{};
    std::size_t taken = 0;
    while (taken < blocks.size() && reinterpret_cast<std::uintptr_t>(::sbrk(0)) == before) {
        blocks[taken++] = ::malloc(64 * 1024);
    }
    for (std::size_t i = 0; i < taken; ++i) {
        ::free(blocks[i]);
    }
    AdviseHugePages(before, reinterpret_cast<std::uintptr_t>(::sbrk(0)));
}

}  // namespace curatrix
