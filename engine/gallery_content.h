#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "formats/manifest_document.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// The gallery folder of a gallery manifest: the folder its path names, or the folder that
// holds the manifest file. Empty when the document has no path.
fs::path GalleryLocationOf(const ManifestDocument& gallery);

// The manifest file of a document whose path may name its folder.
fs::path ManifestFileOf(const ManifestDocument& document);

// The normalised form of a resource href ("/" between parts, no "." parts), or nullopt when
// the href may not be used inside a gallery: empty, absolute, with a drive letter or a ".."
// part, or naming the gallery's own files (its "imsmanifest.xml" or anything in its record
// folder; compared without regard to case, as galleries may live on such file systems).
std::optional<std::string> GalleryHref(std::string_view href);

// E_INVALIDARG when any resource of the document has an href that GalleryHref refuses.
HResult CheckResourceHrefs(const ManifestDocument& document);

// Calls visit(resource) for every resource of the document, organization by organization,
// each folder's child folders before its own resources. Iterative: folder depth is
// unbounded in a file.
template <typename Visit>
void ForEachResource(const ManifestDocument& document, Visit visit) {
    std::vector<const ManifestItem*> pending;
    for (const ManifestOrganization* organization : document.organizations) {
        for (auto it = organization->items.end(); it != organization->items.begin();) {
            pending.push_back(*--it);
        }
        while (!pending.empty()) {
            const ManifestItem* item = pending.back();
            pending.pop_back();
            for (const ManifestResource* resource : item->resources) {
                visit(*resource);
            }
            for (auto it = item->children.end(); it != item->children.begin();) {
                pending.push_back(*--it);
            }
        }
    }
}

// The normalised hrefs of every resource of the document that GalleryHref accepts.
void CollectGalleryHrefs(const ManifestDocument& document, std::unordered_set<std::string>& hrefs);

}  // namespace curatrix
