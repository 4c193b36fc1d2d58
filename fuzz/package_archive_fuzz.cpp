// A package archive taken the way an installation takes it: opened, its manifest read from
// memory, then every resource the manifest names extracted to where it belongs in a gallery
// folder. Whatever the bytes, nothing may be written outside that folder, and every file
// that is extracted must hold exactly the bytes its entry reads back as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/gallery_content.h"
#include "formats/package_archive.h"
#include "platform/file_util.h"

namespace {

using namespace curatrix;

struct Workspace {
    fs::path root;
    fs::path archive;
    fs::path gallery;

    Workspace() {
        root = CreatePrivateTempFolder(fs::temp_directory_path(), "package_archive_fuzz");
        if (root.empty()) {
            std::abort();
        }
        archive = root / "package.zip";
        gallery = root / "gallery";
    }
    ~Workspace() { RemoveTree(root); }
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workspace workspace;
    static PackageArchive archive;  // one object for every package, as the engine keeps it
    {
        std::ofstream out(workspace.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) {
            std::abort();
        }
    }
    ManifestDocument package;
    if (Succeeded(OpenManifestFromArchive(archive, workspace.archive, package))) {
        std::unordered_set<std::string> done;
        std::string entry;
        std::string again;
        ForEachResource(package, [&](const ManifestResource& resource) {
            // Lookup by the name as written: read-only, so any name may be tried.
            IgnoreResult(archive.Read(resource.href, entry));  // either answer will do here
            const std::optional<std::string> href = GalleryHref(resource.href);
            if (!href || !done.insert(*href).second) {
                return;
            }
            const fs::path target = workspace.gallery / *href;
            if (Succeeded(archive.Extract(*href, workspace.gallery, target, false))) {
                if (!archive.Read(*href, again) || ReadAll(target) != again) {
                    __builtin_trap();
                }
            }
        });
    }
    archive.Close();
    RemoveTree(workspace.gallery);
    for (const auto& item : fs::directory_iterator(workspace.root)) {
        if (item.path() != workspace.archive) {
            __builtin_trap();  // written beside the gallery folder
        }
    }
    return 0;
}
