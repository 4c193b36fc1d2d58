// Builds the demo content source: every folder of <demo>/packages and <demo>/strings becomes
// a zip package of the same name, and the catalogue is copied beside them.
//   build_demo_source <demo folder> <output folder>
#include <cstdio>
#include <filesystem>

#include "formats/zip_archive.h"
#include "platform/file_util.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: build_demo_source <demo folder> <output folder>\n");
        return 2;
    }
    const fs::path demo = argv[1];
    const fs::path output = argv[2];
    if (!curatrix::CreateFolderWithParents(output)) {
        std::fprintf(stderr, "cannot create %s\n", output.c_str());
        return 1;
    }
    int packages = 0;
    for (const char* group : {"packages", "strings"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(demo / group, ec)) {
            if (!entry.is_directory()) {
                continue;
            }
            const fs::path archive = output / (entry.path().filename().string() + ".zip");
            if (!curatrix::CreateArchiveFromFolder(archive, entry.path())) {
                std::fprintf(stderr, "cannot pack %s\n", entry.path().c_str());
                return 1;
            }
            ++packages;
        }
    }
    if (!curatrix::CopyFileOverwrite(demo / "gallery_categories.xml",
                                     output / "gallery_categories.xml")) {
        std::fprintf(stderr, "cannot copy the catalogue\n");
        return 1;
    }
    std::printf("%d packages in %s\n", packages, output.c_str());
    return 0;
}
