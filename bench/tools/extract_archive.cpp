// Runs ExtractArchive once, for bench/archive_bench.sh and for profiling.
// Usage: extract_archive <archive> <destination>

#include <cstdio>

#include "formats/zip_archive.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <archive> <destination>\n", argv[0]);
        return 2;
    }
    return curatrix::ExtractArchive(argv[1], argv[2]) ? 0 : 1;
}
