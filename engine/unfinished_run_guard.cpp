#include "engine/unfinished_run_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/gallery_rebuild.h"
#include "engine/installed_manifest.h"
#include "engine/installed_package.h"
#include "engine/safe_file_copy.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_lock.h"
#include "formats/manifest_reader.h"
#include "formats/manifest_writer.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/unique_fd.h"

namespace curatrix {

HResult UnfinishedRunGuard::LookForMark(bool& marked, FailureDetail& why) const {
    marked = false;
    const fs::path marker = galleryLocation_ / kMarkerName;
    const HResult hr = LookUpPath(marker, marked);
    if (Failed(hr)) {
        why.Set(FailureStep::ReadGallery, "the mark of an unfinished run %s cannot be read: %s",
                {marker.string(), DescribeFailure(hr)});
    }
    return hr;
}

HResult UnfinishedRunGuard::Mark(FailureDetail& why) {
    if (downloadOnly_) {
        return S_OK;
    }
    if (!CreateFolderWithParents(galleryLocation_)) {
        const HResult hr = HResultFromLastError();
        why.Set(FailureStep::None, "the gallery %s cannot be marked as being changed: %s",
                {galleryLocation_.string(), DescribeFailure(hr)});
        return hr;
    }
    const fs::path marker = galleryLocation_ / kMarkerName;
    UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    // The marker must be on disk before the first change is: the file, and its name in the
    // gallery folder.
    UniqueFd folder(::open(galleryLocation_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0 || !folder || ::fsync(folder.get()) != 0) {
        const HResult hr = HResultFromLastError();
        // Nothing has changed yet: a marker that may not last is of no use to anyone.
        IgnoreResult(DeleteFileForce(marker));
        why.Set(FailureStep::None, "the gallery %s cannot be marked as being changed: %s",
                {galleryLocation_.string(), DescribeFailure(hr)});
        return hr;
    }
    flushFolder_ = std::move(folder);
    return S_OK;
}

HResult UnfinishedRunGuard::Clear(FailureDetail& why) {
    if (downloadOnly_) {
        return S_OK;
    }
    // Files and records are written without a flush each: the journal and the marker go
    // only once everything the run wrote (and deleted) is on disk.
    journal_.Close();
    const UniqueFd flush_folder = std::move(flushFolder_);
    const HResult flushed = !flush_folder                       ? SyncFileSystemOf(galleryLocation_)
                            : ::syncfs(flush_folder.get()) == 0 ? S_OK
                                                                : HResultFromLastError();
    if (const HResult hr = flushed; Failed(hr)) {
        why.Set(FailureStep::None,
                "what the run changed in the gallery %s cannot be flushed to disk: %s",
                {galleryLocation_.string(), DescribeFailure(hr)});
        return hr;
    }
    // Either file left behind loses nothing: a journal is read only by a repair, which a
    // marker left behind asks for, and a repair finds the gallery in step. Still the run
    // fails: the gallery is not as it should be until the next run repairs it, and a removal
    // of the whole gallery cannot finish with them in place. The marker goes only after
    // the journal, so that the next run's repair removes a journal that cannot be deleted
    // now; without the marker it would stay for good.
    const fs::path journal = PackageJournal::PathIn(galleryLocation_);
    if (const HResult hr = PackageJournal::Remove(galleryLocation_); Failed(hr)) {
        why.Set(FailureStep::None, "the journal %s cannot be deleted: %s",
                {journal.string(), DescribeFailure(hr)});
        return hr;
    }
    const fs::path marker = galleryLocation_ / kMarkerName;
    if (const HResult hr = DeleteContainedFile(galleryLocation_, marker); Failed(hr)) {
        why.Set(FailureStep::None, "the mark of an unfinished run %s cannot be deleted: %s",
                {marker.string(), DescribeFailure(hr)});
        return hr;
    }
    return S_OK;
}

HResult UnfinishedRunGuard::DeleteInterruptedWrites(FailureDetail& why) const {
    // Temporary copies of records, of the catalogue and of manifests that were being written
    // when a run stopped: they would keep the record folder from ever being removed (the
    // uninstall removes it only when empty), and a finished temporary manifest in the record
    // folder would even be read as a record. Only one instance runs at a time, so none of
    // them is being written now.
    const fs::path records = galleryLocation_ / kRecordFolderName;
    std::vector<fs::path> files;
    if (const HResult hr = ListGalleryFolder(records, "*", files, why); Failed(hr)) {
        return hr;
    }
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        if (MatchesPattern(name, ".imsmanifest*.xml.*") ||
            MatchesPattern(name, ".gallery_categories.xml.*") ||
            MatchesPattern(name, "imsmanifest_temp*.xml")) {
            // Never through a linked folder. One that stays would be read as a record.
            if (const HResult hr = DeleteContainedFile(galleryLocation_, file); Failed(hr)) {
                why.Set(FailureStep::ReadGallery, "%s cannot be deleted: %s",
                        {file.string(), DescribeFailure(hr)});
                return hr;
            }
        }
    }
    // In the gallery folder: temporary manifests; downloads of a download folder that were
    // never checked and put in place, and the partial files of downloads cut short.
    if (const HResult hr = ListGalleryFolder(galleryLocation_, "*", files, why); Failed(hr)) {
        return hr;
    }
    // Downloads of a download folder that were never checked and put in place, and the
    // partial files of downloads cut short. Earlier versions named the latter without the
    // working-name mark; only a download folder, which holds no package content, can hold them.
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        if (MatchesPattern(name, "imsmanifest_temp*.xml") ||
            MatchesPattern(name, ".curatrix-download-*") ||
            (downloadOnly_ && MatchesPattern(name, ".download-??????.part"))) {
            // Nothing reads these names, and the next open tries again.
            IgnoreResult(DeleteFileForce(file));
        }
    }
    return S_OK;
}

HResult UnfinishedRunGuard::Repair(ManifestDocument& gallery, FailureDetail* why) {
    // Records are written last when a package goes in and deleted last when it goes out,
    // so a record stands for every file of its package that may still be there; the
    // manifest is rebuilt from them. Only then does the journal tell which files of the
    // package that was being written no record lists.
    HResult hr = RebuildGalleryManifest(gallery, nullptr, {}, {}, why);
    if (Succeeded(hr)) {
        hr = FinishInterruptedRemovals(gallery, why);
    }
    if (Succeeded(hr)) {
        hr = PackageJournal::DeleteUnrecordedFiles(galleryLocation_, gallery);
        if (Failed(hr)) {
            Explain(why, FailureStep::ReadGallery,
                    "the files an unfinished run left in the gallery %s cannot be deleted: %s",
                    {galleryLocation_.string(), DescribeFailure(hr)});
        }
    }
    if (Succeeded(hr)) {
        FailureDetail cleared;
        hr = Clear(cleared);
        if (Failed(hr) && why != nullptr) {
            *why = std::move(cleared);
        }
    }
    return hr;
}

HResult UnfinishedRunGuard::FinishInterruptedRemovals(ManifestDocument& gallery,
                                                      FailureDetail* why) const {
    bool removed = false;
    bool kept = false;
    std::vector<std::string> interrupted;
    if (const HResult hr = PackageJournal::InterruptedRemovals(galleryLocation_, interrupted);
        Failed(hr)) {
        Explain(why, FailureStep::ReadGallery, "the journal %s cannot be read: %s",
                {PackageJournal::PathIn(galleryLocation_).string(), DescribeFailure(hr)});
        return hr;
    }
    for (const std::string& name : interrupted) {
        const fs::path record = RecordFolder(galleryLocation_) / name;
        bool held = false;
        if (const HResult hr = LookUpPath(record, held); Failed(hr)) {
            Explain(why, FailureStep::ReadGallery, "the record %s cannot be read: %s",
                    {record.string(), DescribeFailure(hr)});
            return hr;
        }
        if (!held) {
            continue;  // the removal got as far as its record
        }
        ManifestDocument package;
        const HResult opened = OpenManifest(record, package, nullptr);
        if (IsReadFailure(opened)) {
            Explain(why, FailureStep::ReadGallery, "the record %s cannot be read: %s",
                    {record.string(), DescribeFailure(opened)});
            return opened;
        }
        if (Failed(opened)) {
            continue;  // damaged: the rebuild left it out, and nothing of it is known
        }
        // The rebuilt manifest counts the uses of every recorded package.
        ManifestLockGuard lock;
        if (Succeeded(RemoveInstalledPackage(gallery, package, nullptr, nullptr))) {
            removed = true;
        } else {
            // Its record stays and leads the next removal to it: the package stays installed
            // and goes back into the manifest with the rebuild below.
            kept = true;
        }
    }
    if (kept) {
        return RebuildGalleryManifest(gallery, nullptr, {}, {}, why);
    }
    return removed ? SaveManifestToOwnPath(gallery) : S_OK;
}

}  // namespace curatrix
