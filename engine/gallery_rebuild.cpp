#include "engine/gallery_rebuild.h"

#include <system_error>

#include "engine/gallery_content.h"
#include "engine/installed_manifest.h"
#include "engine/manifest_merge.h"
#include "formats/manifest_lock.h"
#include "formats/manifest_writer.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/folder_listing.h"

namespace curatrix {

namespace {

HResult CollectRecords(const fs::path& location, ManifestDocument& collected,
                       IGalleryManifestOpenObserver* observer) {
    // One descriptor on the record folder serves the listing and every record's open.
    const fs::path folder = RecordFolder(location);
    const UniqueFd folder_fd = OpenFolderForReading(folder);
    const std::vector<std::string> records =
        folder_fd ? ListFileNamesAt(folder_fd.get(), "imsmanifest*.xml")
                  : std::vector<std::string>();
    for (std::size_t i = 0; i < records.size(); ++i) {
        ManifestDocument record;
        if (Succeeded(OpenManifestAt(folder_fd.get(), folder, records[i], record)) &&
            Succeeded(CheckResourceHrefs(record))) {
            const HResult hr = MergeManifestNodes(collected, record);
            if (Failed(hr)) {
                return hr;
            }
        }
        if (observer != nullptr) {
            const HResult answer = observer->OnManifestOpenProgress(
                static_cast<float>(i + 1) / static_cast<float>(records.size()));
            if (Failed(answer)) {
                return answer;
            }
        }
    }
    return S_OK;
}

}  // namespace

HResult RebuildGalleryManifest(ManifestDocument& gallery, IGalleryManifestOpenObserver* observer,
                               const std::vector<std::string>& removed_hrefs,
                               const WaitHook& hook) {
    const fs::path location = GalleryLocationOf(gallery);
    if (location.empty()) {
        return E_INVALIDARG;
    }
    {
        ManifestLockGuard lock(hook);
        ManifestDocument collected;
        HResult hr = CollectRecords(location, collected, observer);
        if (Failed(hr)) {
            return hr;
        }
        collected.metadata = gallery.metadata;
        collected.stringVersions = gallery.stringVersions;
        const fs::path manifest = ManifestFileOf(gallery);
        hr = SaveManifest(collected, manifest);
        if (Failed(hr)) {
            return hr;
        }

        // Only files this gallery listed itself, before, are candidates for deletion.
        GalleryHrefSet used;
        used.InsertAll(collected);
        ContainedFolderCache folders;
        auto delete_unused = [&](const std::string& href) {
            if (!used.Contains(href)) {
                if (const std::optional<std::string> normalised = GalleryHref(href)) {
                    // Never through a folder that someone replaced by a link.
                    folders.Delete(location, location / *normalised);
                }
            }
        };
        ForEachResource(gallery,
                        [&](const ManifestResource& resource) { delete_unused(resource.href); });
        for (const std::string& href : removed_hrefs) {
            delete_unused(href);
        }

        gallery.organizations.Clear();
        for (auto& organization : collected.organizations.ReleaseAll()) {
            gallery.AddOrganization(std::move(organization));
        }
        std::error_code ec;
        gallery.lastWriteTime = fs::last_write_time(manifest, ec);
        gallery.modified = false;
    }
    if (observer != nullptr) {
        observer->OnManifestOpenProgress(1.0f);
    }
    return S_OK;
}

}  // namespace curatrix
