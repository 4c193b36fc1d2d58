#pragma once

namespace curatrix {

// Sets the allocator up for the large in-memory models of big galleries (some 45 MB of small
// objects for 10,000 packages). Heaps grow in large steps: the main heap 64 MB at a time, and
// each further thread's heap is usable in full from the start, where it would otherwise grow
// a page at a time with a system call for every 4 KB. The main heap's first step is advised
// for transparent huge pages (where the kernel offers them on request), which saves a page
// fault for every 4 KB touched. Call first thing in main, before any thread starts.
void PrepareHeapForLargeModels();

// Advises the heap that serves the calling thread's allocations for transparent huge pages.
// For threads that build large models; harmless anywhere.
void AdviseHugePagesForThreadHeap();

}  // namespace curatrix
