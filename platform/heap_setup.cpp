#include "platform/heap_setup.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace curatrix {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// The padding of every growth of the main heap; address space only, pages are committed as
// they are touched. At this size it also makes glibc map each further heap (a thread's) in
// full at once.
constexpr std::size_t kHeapStep = std::size_t{64} << 20;
// glibc gives threads other than the first heaps of this size, aligned to it.
constexpr std::uintptr_t kThreadHeapSize = std::uintptr_t{64} << 20;

void AdviseHugePages(std::uintptr_t from, std::uintptr_t to) {
    const std::uintptr_t start = (from + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = to & ~(kHugePage - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // only a hint
    }
}

}  // namespace

void PrepareHeapForLargeModels() {
    ::mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
    // Fixing the padding also fixes the size at which the heap shrinks and the size above
    // which blocks get mappings of their own. The tables and arrays of a large model (up to
    // some megabytes) stay in the heap, where huge pages serve them; larger buffers still
    // go back to the system as soon as they are freed.
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapStep));
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // No fast bins: a freed block is merged with its free neighbours at once, while they are
    // still near in memory. With fast bins, the blocks of a large model that was freed wait
    // unmerged until some larger request sweeps them all together, a walk through the whole
    // freed model that hits the caches less the larger the model was; the per-thread cache
    // still serves the quick reuse of small blocks.
    ::mallopt(M_MXFAST, 0);
    // Make the main heap take its first step now (blocks below the mapping size, until the
    // break moves), so that the advice covers the whole step.
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    std::array<void*, 64> blocks{};
    std::size_t taken = 0;
    while (taken < blocks.size() && reinterpret_cast<std::uintptr_t>(::sbrk(0)) == before) {
        blocks[taken++] = std::malloc(64 * 1024);
    }
    for (std::size_t i = 0; i < taken; ++i) {
        std::free(blocks[i]);
    }
    AdviseHugePages(before, reinterpret_cast<std::uintptr_t>(::sbrk(0)));
}

void AdviseHugePagesForThreadHeap() {
    // A block of the thread's heap tells where that heap lies. Should the block come from
    // the main heap instead, the advice lands on memory that has it already or on mappings
    // that huge pages do not apply to.
    void* probe = std::malloc(1);
    const auto address = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    const std::uintptr_t heap = address & ~(kThreadHeapSize - 1);
    AdviseHugePages(heap, heap + kThreadHeapSize);
}

}  // namespace curatrix
