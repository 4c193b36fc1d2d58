#include <malloc.h>

#include "publish/publish_command.h"

int main(int argc, char** argv) {
    // Every archive entry gets its own deflate state of about 270 KiB. Above the default
    // threshold each would be a fresh mapping whose pages fault in and are zeroed again, which
    // costs more than the compression of a small file; kept in the heap, the same memory
    // serves entry after entry.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return curatrix::RunPublishCommand(argc, argv);
}
