#pragma once

namespace curatrix {

// Sets the allocator up for the large in-memory models of big galleries (some 45 MB of small
// objects for 10,000 packages). Every thread allocates from the one main heap, which grows in
// steps of kHeapStep into memory advised for transparent huge pages (where the kernel offers
// them on request). A thread's own heap would instead grow a page at a time, with a system
// call and a page fault for every 4 KB: half of a run that only reads such a gallery. Memory
// freed at the top of the heap stays for reuse rather than going back at once.
// Call first thing in main, before any thread starts.
void PrepareHeapForLargeModels();

}  // namespace curatrix
