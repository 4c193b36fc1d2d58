// Extraction of arbitrary bytes: whatever the input, ExtractArchive must return without a
// crash, a sanitizer report or a write outside its destination folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "formats/zip_archive.h"
#include "platform/file_util.h"

namespace {

struct Workspace {
    curatrix::fs::path root;
    curatrix::fs::path archive;
    curatrix::fs::path destination;

    Workspace() {
        root =
            curatrix::CreatePrivateTempFolder(curatrix::fs::temp_directory_path(), "archive_fuzz");
        if (root.empty()) {
            std::abort();
        }
        archive = root / "input.zip";
        destination = root / "out";
    }
    ~Workspace() { curatrix::RemoveTree(root); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workspace workspace;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(workspace.archive, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::abort();
        }
    }
    // Hostile bytes may give either answer; what counts is what was written, checked below.
    curatrix::IgnoreResult(curatrix::ExtractArchive(workspace.archive, workspace.destination));
    std::string entry;
    curatrix::IgnoreResult(curatrix::ReadArchiveEntry(workspace.archive, "a.txt", entry));
    curatrix::RemoveTree(workspace.destination);
    // Nothing may have been written beside the destination.
    for (const auto& item : curatrix::fs::directory_iterator(workspace.root)) {
        if (item.path() != workspace.archive) {
            std::abort();
        }
    }
    return 0;
}
