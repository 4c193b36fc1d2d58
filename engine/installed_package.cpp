#include "engine/installed_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/gallery_content.h"
#include "engine/installed_manifest.h"
#include "engine/manifest_merge.h"
#include "engine/safe_file_copy.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_lock.h"
#include "formats/manifest_reader.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace {

// The name of a file in the missing one's folder that differs from its name in ASCII case alone;
// empty when there is none (or the folder cannot be listed, which only loses the hint).
std::string SameNameInOtherCase(const fs::path& missing) {
    std::error_code ec;
    fs::directory_iterator it(missing.parent_path(), ec);
    const std::string leaf = missing.filename().string();
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (EqualsIgnoreCaseAscii(name, leaf)) {
            return name;
        }
    }
    return {};
}

// Says why the file `href` of a package did not reach the gallery (CopyPackageFiles gave
// `hr`): the package lacks it (perhaps under a name that differs in case), its data is
// damaged, it cannot be read, or the gallery would not take it.
void ExplainCopyFailure(FailureDetail* why, const fs::path& package_folder, PackageArchive* archive,
                        const std::string& href, HResult hr) {
    std::string other_case;
    bool missing = false;
    if (archive != nullptr) {
        missing = !archive->HasFile(href);
        other_case = missing ? archive->FileDifferingInCase(href) : std::string();
        if (!missing && hr == E_FAIL) {
            Explain(why, FailureStep::Copy, "the data of %s in the package is damaged", {href});
            return;
        }
    } else {
        const fs::path source = package_folder / href;
        const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        const int error = in ? 0 : errno;
        missing = error == ENOENT;
        const std::string leaf = missing ? SameNameInOtherCase(source) : std::string();
        other_case = leaf.empty() ? leaf : (fs::path(href).parent_path() / leaf).generic_string();
        if (error != 0 && !missing) {
            Explain(why, FailureStep::Copy, "%s cannot be read from the package: %s",
                    {href, DescribeFailure(HResultFromErrno(error))});
            return;
        }
        if (!missing && hr == E_FAIL) {
            Explain(why, FailureStep::Copy, "%s in the package is not a regular file", {href});
            return;
        }
    }
    if (missing && !other_case.empty()) {
        Explain(why, FailureStep::Copy,
                "the package has no file %s, only %s, whose name differs in case",
                {href, other_case});
    } else if (missing) {
        Explain(why, FailureStep::Copy, "the package has no file %s", {href});
    } else {
        Explain(why, FailureStep::Copy, "%s cannot be written: %s", {href, DescribeFailure(hr)});
    }
}

HResult CopyPackageFiles(const ManifestDocument& package, const std::vector<std::string>& files,
                         const fs::path& gallery_location, PackageArchive* archive, bool flush,
                         std::string* failed_href) {
    const fs::path package_folder = ManifestFileOf(package).parent_path();
    for (const std::string& href : files) {
        const fs::path target = gallery_location / href;
        const HResult copied =
            archive != nullptr
                ? archive->Extract(href, gallery_location, target, flush)
                : CopyFileSafely(package_folder / href, gallery_location, target, flush);
        if (Failed(copied)) {
            if (failed_href != nullptr) {
                *failed_href = href;
            }
            return copied;
        }
    }
    return S_OK;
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

// Takes the nodes of a package out of the gallery model: its resources, then the folders and
// organizations left empty. The removed resources are handed to `removed`.
void TakePackageOut(ManifestDocument& gallery, const ManifestDocument& package,
                    std::vector<std::unique_ptr<ManifestResource>>& removed) {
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
}

// Deletes one file of the gallery; the first failure of a series of deletions is kept in
// `result` and explained in `why`, later ones only make the series go on.
void DeleteKeepingFirstFailure(ContainedFolderCache& folders, const fs::path& location,
                               const std::string& href, HResult& result, FailureDetail* why) {
    const HResult deleted = folders.Delete(location, location / href);
    if (Failed(deleted) && Succeeded(result)) {
        result = deleted;
        Explain(why, FailureStep::Remove, "%s cannot be deleted: %s",
                {href, DescribeFailure(deleted)});
    }
}

// Deletes the files of removed resources that nothing in the gallery uses any more. Returns
// the first failure other than a file already gone; a file on the far side of a symbolic
// link stays where it is.
HResult DeleteUnusedFiles(const fs::path& location,
                          const std::vector<std::unique_ptr<ManifestResource>>& removed,
                          GalleryHrefUses& uses, FailureDetail* why) {
    HResult result = S_OK;
    ContainedFolderCache folders;
    for (const auto& resource : removed) {
        if (!uses.Release(resource->href)) {
            continue;
        }
        const std::string href = *GalleryHref(resource->href);  // checked before
        DeleteKeepingFirstFailure(folders, location, href, result, why);
    }
    return result;
}

// Deletes the files of a package being removed that nothing left in the gallery uses: those
// of the resources taken out of the gallery and those its record lists, so that a file the
// gallery manifest no longer names (a removal that failed before) is not left behind.
// A file already gone counts as deleted. Returns the first failure, after trying every file.
// The folders that hold the files go into `folders` ("/" between parts, the gallery's own
// files left out), for RemoveFoldersLeftEmpty.
HResult DeleteFilesNoLongerUsed(const fs::path& location, const ManifestDocument& package,
                                const std::vector<std::unique_ptr<ManifestResource>>& removed,
                                const GalleryHrefUses& uses, std::set<std::string>& folders,
                                FailureDetail* why) {
    std::vector<std::string> files = PackageGalleryFiles(package);
    std::unordered_set<std::string> seen(files.begin(), files.end());
    for (const auto& resource : removed) {
        std::optional<std::string> href = GalleryHref(resource->href);  // checked before
        if (href && seen.insert(*href).second) {
            files.push_back(std::move(*href));
        }
    }
    HResult result = S_OK;
    ContainedFolderCache open_folders;
    for (const std::string& href : files) {
        if (uses.Uses(href)) {
            continue;
        }
        DeleteKeepingFirstFailure(open_folders, location, href, result, why);
        if (const std::size_t slash = href.rfind('/'); slash != std::string::npos) {
            folders.insert(href.substr(0, slash));
        }
    }
    return result;
}

// Removes the folders of the gallery that deleting a package's files left empty, each with
// the empty folders above it; a folder that holds anything stays, and the gallery folder
// itself always does. Every folder is tried; the first failure is returned and explained.
HResult RemoveFoldersLeftEmpty(const fs::path& location, const std::set<std::string>& folders,
                               FailureDetail* why) {
    if (folders.empty()) {
        return S_OK;
    }
    const auto explain = [&](const std::string& folder, HResult hr) {
        Explain(why, FailureStep::Remove,
                "the folder %s, which the removal emptied, cannot be removed: %s",
                {(location / folder).string(), DescribeFailure(hr)});
    };
    UniqueFd root;
    HResult result = OpenRootFolder(location, false, root);
    if (Failed(result)) {
        explain(*folders.rbegin(), result);
        return result;
    }
    // Deepest first, so that a folder is tried once the folders inside it have gone.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        std::string failed;
        const HResult hr = RemoveEmptiedFolders(root.get(), *folder, failed);
        if (Failed(hr) && Succeeded(result)) {
            result = hr;
            explain(failed, hr);
        }
    }
    return result;
}

}  // namespace

HResult AddInstalledPackage(ManifestDocument& gallery, ManifestDocument& package,
                            PackageArchive* archive, bool flush, GalleryHrefUses* uses,
                            FailureDetail* why, PackageJournal* journal) {
    const fs::path location = GalleryLocationOf(gallery);
    const fs::path manifest = ManifestFileOf(package);
    if (location.empty() || manifest.empty()) {
        return E_INVALIDARG;
    }
    std::string refused;
    HResult hr = CheckResourceHrefs(package, &refused);
    if (Failed(hr)) {
        Explain(why, FailureStep::CheckNames,
                "the package names the file \"%s\", which is refused: %s",
                {refused, GalleryHrefRefusal(refused)});
        return hr;
    }
    const fs::path record = RecordPath(package.metadata.identifier, location);
    // The version being replaced: its files that the new one no longer lists go once the new
    // one is in place.
    // A record whose state or bytes cannot be read is not a missing or a damaged one: its
    // files would stay in the gallery for good.
    std::optional<ManifestDocument> previous;
    bool replacing = false;
    if (hr = LookUpPath(record, replacing); Failed(hr)) {
        Explain(why, FailureStep::ReadGallery, "the record %s cannot be read: %s",
                {record.string(), DescribeFailure(hr)});
        return hr;
    }
    if (replacing) {
        previous.emplace();
        const HResult opened = OpenManifest(record, *previous, nullptr);
        if (IsReadFailure(opened)) {
            Explain(why, FailureStep::ReadGallery, "the record %s cannot be read: %s",
                    {record.string(), DescribeFailure(opened)});
            return opened;
        }
        if (Failed(opened) || Failed(CheckResourceHrefs(*previous))) {
            previous.emplace();  // damaged: nothing of it is known to take out
        }
    }
    // The record says the package is installed, so it goes in only once every file is in
    // place: a run that stops before leaves no record naming missing files.
    // The journal names the files before the first one is written, so that a run that stops
    // before the record leaves nothing the next repair cannot find.
    const std::vector<std::string> files = PackageGalleryFiles(package);
    if (journal != nullptr) {
        hr = journal->BeforeFiles(files, flush);
        if (Failed(hr)) {
            Explain(why, FailureStep::Copy, "%s cannot be written: %s",
                    {PackageJournal::PathIn(location).string(), DescribeFailure(hr)});
            return IsBlockedPath(hr) ? hr : E_FAIL;
        }
    }
    std::string failed_href;
    hr = CopyPackageFiles(package, files, location, archive, flush, &failed_href);
    if (Failed(hr)) {
        ExplainCopyFailure(why, manifest.parent_path(), archive, failed_href, hr);
        return hr;
    }
    if (journal != nullptr) {
        journal->FilesWritten(package.metadata.identifier);
    }
    // A package installed again unchanged leaves its record as it is (just read above).
    const HResult recorded =
        archive == nullptr ? CopyFileSafely(manifest, location, record, flush)
        : replacing ? archive->ExtractUnlessSame(kGalleryManifestName, location, record, flush)
                    : archive->Extract(kGalleryManifestName, location, record, flush);
    if (Failed(recorded)) {
        Explain(why, FailureStep::WriteRecord, "the record %s cannot be written: %s",
                {record.string(), DescribeFailure(recorded)});
        return IsBlockedPath(recorded) ? recorded : E_FAIL;
    }
    if (journal != nullptr) {
        journal->Recorded();
    }
    std::vector<std::unique_ptr<ManifestResource>> replaced_resources;
    std::optional<GalleryHrefUses> own_uses;
    {
        ManifestLockGuard lock;  // the gallery manifest is shared with its other users
        try {
            if (previous) {
                TakePackageOut(gallery, *previous, replaced_resources);
                if (uses == nullptr) {
                    own_uses.emplace();
                    own_uses->AddAll(gallery);
                    uses = &*own_uses;
                }
            }
            if (uses != nullptr) {
                uses->AddAll(package);  // before the merge moves its nodes into the gallery
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        hr = MergeManifestNodes(gallery, package);
        gallery.modified = true;
    }
    if (Failed(hr)) {
        Explain(why, FailureStep::SaveGalleryManifest,
                "the package cannot be added to the gallery manifest");
        return hr;
    }
    if (!previous) {
        return S_OK;
    }
    // Files that only the old version used; those the new version or another package uses
    // have been counted again above and stay.
    hr = DeleteUnusedFiles(location, replaced_resources, *uses, why);
    return Failed(hr) ? hr : kPackageReplaced;
}

HResult RemoveInstalledPackage(ManifestDocument& gallery, ManifestDocument& package,
                               GalleryHrefUses* uses, FailureDetail* why) {
    const fs::path location = GalleryLocationOf(gallery);
    if (location.empty()) {
        return E_INVALIDARG;
    }
    std::string refused;
    HResult hr = CheckResourceHrefs(package, &refused);
    if (Failed(hr)) {
        Explain(why, FailureStep::CheckNames,
                "the record %s names the file \"%s\", which is refused: %s",
                {RecordOf(package, location).string(), refused, GalleryHrefRefusal(refused)});
        return hr;
    }
    // The record goes last: while any file it lists is still there, the record is what
    // leads a repeated removal to it. A run that stops half way leaves the record, which
    // the next repair of the gallery manifest puts back in it.
    std::vector<std::unique_ptr<ManifestResource>> removed;
    ManifestLockGuard lock;  // the gallery manifest is shared with its other users
    try {
        TakePackageOut(gallery, package, removed);
        gallery.modified = true;
        // A file stays while any resource left in the gallery uses it.
        std::optional<GalleryHrefUses> own_uses;
        if (uses == nullptr) {
            own_uses.emplace();
            own_uses->AddAll(gallery);
            uses = &*own_uses;
        } else {
            for (const auto& resource : removed) {
                uses->Release(resource->href);
            }
        }
        std::set<std::string> folders;
        hr = DeleteFilesNoLongerUsed(location, package, removed, *uses, folders, why);
        if (Succeeded(hr)) {
            // Before the record goes: a run that stops here leaves the record in the journal,
            // and the repair that finishes the removal takes the folders too.
            hr = RemoveFoldersLeftEmpty(location, folders, why);
        }
        if (Failed(hr)) {
            // The package stays installed: its files count as used again.
            for (const auto& resource : removed) {
                uses->Add(resource->href);
            }
            return hr;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const fs::path record = RecordOf(package, location);
    const HResult deleted = DeleteContainedFile(location, record);
    if (deleted != S_OK) {
        Explain(why, FailureStep::Remove, "the record %s cannot be deleted: %s",
                {record.string(), deleted == S_FALSE ? "it is missing" : DescribeFailure(deleted)});
        return IsBlockedPath(deleted) ? deleted : E_FAIL;
    }
    return S_OK;
}

}  // namespace curatrix
