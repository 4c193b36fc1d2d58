#include "engine/gallery_content.h"

#include "formats/gallery_paths.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

fs::path GalleryLocationOf(const ManifestDocument& gallery) {
    if (gallery.path.empty() || IsFolder(gallery.path)) {
        return gallery.path;
    }
    return gallery.path.parent_path();
}

fs::path ManifestFileOf(const ManifestDocument& document) {
    if (!document.path.empty() && IsFolder(document.path)) {
        return document.path / kGalleryManifestName;
    }
    return document.path;
}

std::optional<std::string> GalleryHref(std::string_view href) {
    const std::optional<fs::path> relative = SafeRelativePath(href);
    if (!relative) {
        return std::nullopt;
    }
    std::string normalised = relative->generic_string();
    const std::string_view first(normalised.data(),
                                 std::min(normalised.size(), normalised.find('/')));
    if (EqualsIgnoreCaseAscii(normalised, kGalleryManifestName) ||
        EqualsIgnoreCaseAscii(first, kRecordFolderName)) {
        return std::nullopt;
    }
    return normalised;
}

HResult CheckResourceHrefs(const ManifestDocument& document) {
    bool safe = true;
    ForEachResource(document, [&](const ManifestResource& resource) {
        if (safe && !GalleryHref(resource.href)) {
            safe = false;
        }
    });
    return safe ? S_OK : E_INVALIDARG;
}

void CollectGalleryHrefs(const ManifestDocument& document,
                         std::unordered_set<std::string>& hrefs) {
    ForEachResource(document, [&](const ManifestResource& resource) {
        if (auto href = GalleryHref(resource.href)) {
            hrefs.insert(std::move(*href));
        }
    });
}

}  // namespace curatrix
