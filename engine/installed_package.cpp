#include "engine/installed_package.h"

#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/gallery_content.h"
#include "engine/installed_manifest.h"
#include "engine/manifest_merge.h"
#include "engine/safe_file_copy.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_lock.h"
#include "platform/file_util.h"

namespace curatrix {

namespace {

HResult CopyPackageFiles(const ManifestDocument& package, const fs::path& gallery_location,
                         PackageArchive* archive, bool flush) {
    const fs::path package_folder = ManifestFileOf(package).parent_path();
    std::unordered_set<std::string> copied;  // exact: a file is never left out
    HResult hr = S_OK;
    ForEachResource(package, [&](const ManifestResource& resource) {
        if (Failed(hr)) {
            return;
        }
        std::optional<std::string> href = GalleryHref(resource.href);  // checked before
        if (!href || !copied.insert(*href).second) {
            return;
        }
        const fs::path target = gallery_location / *href;
        const HResult copied_one = archive != nullptr
                                       ? archive->Extract(*href, target, flush)
                                       : CopyFileSafely(package_folder / *href, target, flush);
        if (Failed(copied_one)) {
            hr = E_FAIL;
        }
    });
    return hr;
}

// Takes the package's items out of one gallery list, last to first, children before their
// folder, so that a folder left without children or resources goes too. Removed resources
// are handed to `removed`. Iterative: folder depth is unbounded in a file.
void RemoveItems(const ManifestNodeList<ManifestItem>& package_items,
                 ManifestNodeList<ManifestItem>& gallery_items,
                 std::vector<std::unique_ptr<ManifestResource>>& removed) {
    struct Frame {
        const ManifestNodeList<ManifestItem>* package_list;
        ManifestNodeList<ManifestItem>* gallery_list;
        ManifestNodeList<ManifestItem>::const_iterator next;  // one past the next to visit
        const ManifestItem* package_item = nullptr;           // waiting for its children
        ManifestItem* gallery_item = nullptr;
    };
    auto finish = [&](Frame& frame, const ManifestItem& package_item, ManifestItem* gallery_item) {
        if (!package_item.resources.empty() && !gallery_item->resources.empty()) {
            for (const ManifestResource* resource : package_item.resources) {
                if (ManifestResource* own =
                        gallery_item->resources.Find(resource->metadata.identifier)) {
                    removed.push_back(gallery_item->resources.Remove(own));
                }
            }
        }
        if (gallery_item->resources.empty() && gallery_item->children.empty()) {
            frame.gallery_list->Remove(gallery_item);  // destroyed here
        }
    };

    std::vector<Frame> stack;
    stack.push_back({&package_items, &gallery_items, package_items.end()});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.package_item != nullptr) {
            const ManifestItem* package_item = frame.package_item;
            frame.package_item = nullptr;
            finish(frame, *package_item, frame.gallery_item);
            continue;
        }
        if (frame.next == frame.package_list->begin()) {
            stack.pop_back();
            continue;
        }
        const ManifestItem* package_item = *--frame.next;
        ManifestItem* gallery_item = frame.gallery_list->Find(package_item->metadata.identifier);
        if (gallery_item == nullptr) {
            continue;
        }
        if (!package_item->children.empty() && !gallery_item->children.empty()) {
            frame.package_item = package_item;
            frame.gallery_item = gallery_item;
            stack.push_back(
                {&package_item->children, &gallery_item->children, package_item->children.end()});
            continue;  // `frame` may dangle from here on
        }
        finish(frame, *package_item, gallery_item);
    }
}

// The record the package was read from when it lies in the gallery's record folder, else
// the record its identifier names.
fs::path RecordOf(const ManifestDocument& package, const fs::path& gallery_location) {
    const fs::path file = ManifestFileOf(package);
    if (!file.empty() && file.parent_path().lexically_normal() ==
                             RecordFolder(gallery_location).lexically_normal()) {
        return file;
    }
    return RecordPath(package.metadata.identifier, gallery_location);
}

}  // namespace

HResult AddInstalledPackage(ManifestDocument& gallery, ManifestDocument& package,
                            PackageArchive* archive, bool flush) {
    const fs::path location = GalleryLocationOf(gallery);
    const fs::path manifest = ManifestFileOf(package);
    if (location.empty() || manifest.empty()) {
        return E_INVALIDARG;
    }
    HResult hr = CheckResourceHrefs(package);
    if (Failed(hr)) {
        return hr;
    }
    const fs::path record = RecordPath(package.metadata.identifier, location);
    const bool replaced = PathExists(record);
    // The record says the package is installed, so it goes in only once every file is in
    // place: a run that stops before leaves no record naming missing files.
    hr = CopyPackageFiles(package, location, archive, flush);
    if (Failed(hr)) {
        return hr;
    }
    const HResult recorded = archive != nullptr
                                 ? archive->Extract(kGalleryManifestName, record, flush)
                                 : CopyFileSafely(manifest, record, flush);
    if (Failed(recorded)) {
        return E_FAIL;
    }
    {
        ManifestLockGuard lock;  // the gallery manifest is shared with its other users
        hr = MergeManifestNodes(gallery, package);
        gallery.modified = true;
    }
    if (Failed(hr)) {
        return hr;
    }
    return replaced ? kPackageReplaced : S_OK;
}

HResult RemoveInstalledPackage(ManifestDocument& gallery, ManifestDocument& package,
                               GalleryHrefUses* uses) {
    const fs::path location = GalleryLocationOf(gallery);
    if (location.empty()) {
        return E_INVALIDARG;
    }
    const HResult hr = CheckResourceHrefs(package);
    if (Failed(hr)) {
        return hr;
    }
    // The record goes first: once it is gone the package counts as not installed, and a
    // run that stops before the files are deleted leaves only files no record names, which
    // the next repair of the gallery manifest deletes.
    if (!DeleteFileForce(RecordOf(package, location))) {
        return E_FAIL;
    }
    std::vector<std::unique_ptr<ManifestResource>> removed;
    ManifestLockGuard lock;  // the gallery manifest is shared with its other users
    try {
        for (auto it = package.organizations.end(); it != package.organizations.begin();) {
            const ManifestOrganization* package_organization = *--it;
            ManifestOrganization* organization =
                gallery.organizations.Find(package_organization->metadata.identifier);
            if (organization == nullptr) {
                continue;
            }
            RemoveItems(package_organization->items, organization->items, removed);
            if (organization->items.empty()) {
                gallery.organizations.Remove(organization);
            }
        }
        gallery.modified = true;

        // A file stays while any resource left in the gallery uses it.
        if (uses != nullptr) {
            for (const auto& resource : removed) {
                if (uses->Release(resource->href)) {
                    DeleteFileForce(location / *GalleryHref(resource->href));
                }
            }
        } else {
            GalleryHrefSet still_used;
            still_used.InsertAll(gallery);
            for (const auto& resource : removed) {
                if (still_used.Insert(resource->href)) {  // and each file is deleted once
                    DeleteFileForce(location / *GalleryHref(resource->href));
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace curatrix
