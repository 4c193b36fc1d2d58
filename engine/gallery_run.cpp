#include "engine/gallery_run.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/gallery_content.h"
#include "engine/gallery_rebuild.h"
#include "engine/installed_manifest.h"
#include "engine/installed_package.h"
#include "engine/package_journal.h"
#include "engine/string_pack_step.h"
#include "engine/web_address.h"
#include "formats/manifest_lock.h"
#include "formats/manifest_reader.h"
#include "formats/manifest_writer.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"

namespace curatrix {

// ---------------------------------------------------------------------------------------
// The run's context

void GalleryRunContext::Settle(CGalleryCollection& collection, HResult code,
                               const std::string& package, FailureDetail why) {
    if (!collection.finished() || Succeeded(collection.result())) {
        collection.SetResult(code);
    }
    collection.SetFinished(true);
    if (Failed(code)) {
        if (why.empty()) {
            why.Set(FailureStep::None, "%s", {DescribeFailure(code)});
        }
        collection.SetLastFailure(package, std::move(why));
    }
}

GalleryHrefUses& GalleryRunContext::HrefUses() {
    if (!hrefUses_) {
        hrefUses_.emplace();
        hrefUses_->AddAll(parts.gallery);
    }
    return *hrefUses_;
}

void GalleryRunContext::DropFetches() {
    web.reset();  // stops downloads that nobody took before their store closes
    for (const auto& [name, outcome] : predownloaded) {
        SourceFetcher::DeleteFetched(outcome.fetched);
    }
    predownloaded.clear();
    parts.fetcher.ClosePartials();
}

// ---------------------------------------------------------------------------------------
// The run

HResult GalleryRun::Execute() {
    // A run with nothing to do (the common rerun of an unattended mode) changes nothing, so
    // it needs neither the marker nor the flush that guard a change.
    const bool idle = NothingToChange();
    if (!idle) {
        if (const HResult hr = run_.parts.guard.Mark(run_.failure); Failed(hr)) {
            return hr;
        }
    }
    run_.parts.guard.journal().Start(run_.parts.galleryLocation);

    if (!DropObsoleteRecords()) {
        run_.anyFailure = true;
    }
    SourceFetcher& fetcher = run_.parts.fetcher;
    if (run_.remote && fetcher.settings().connections > 1) {
        run_.web = fetcher.StartWebFetches(run_.parts.collections);
    }
    if (run_.remote && fetcher.settings().preDownload == 1) {
        fetcher.PreDownload(run_.parts.collections, run_.progress, run_.predownloaded,
                            run_.web.get());
    }
    StartReadAhead();
    for (const auto& collection : run_.parts.collections) {
        if (run_.Canceled()) {
            break;
        }
        switch (collection->action()) {
            case CollectionAction::None:
                collection->SetResult(S_FALSE);
                collection->SetFinished(true);
                break;
            case CollectionAction::Remove:
                RemoveCollection(*collection);
                break;
            default:
                InstallCollection(*collection);
                break;
        }
    }
    readAhead_.reset();  // before the files it may be reading go
    StringPackStep(run_).Apply();
    run_.DropFetches();
    return Finish(idle);
}

bool GalleryRun::NothingToChange() const {
    if (run_.parts.gallery.modified) {
        return false;
    }
    for (const auto& collection : run_.parts.collections) {
        if (collection->action() != CollectionAction::None) {
            return false;
        }
    }
    if (run_.parts.downloadOnly) {
        return true;
    }
    const fs::path records = RecordFolder(run_.parts.galleryLocation);
    for (const std::string& identifier : run_.parts.removals) {
        // One whose state cannot be read is left to DropObsoleteRecords, which says why.
        bool held = false;
        if (Failed(LookUpPath(records / RecordFileName(identifier), held)) || held) {
            return false;  // dropped by this run
        }
    }
    return true;
}

bool GalleryRun::DropObsoleteRecords() {
    if (run_.parts.downloadOnly) {
        return true;  // a download folder holds no records
    }
    const fs::path& gallery_location = run_.parts.galleryLocation;
    bool all_dropped = true;
    for (const std::string& identifier : run_.parts.removals) {
        const fs::path record = RecordPath(identifier, gallery_location);
        bool held = false;
        if (const HResult hr = LookUpPath(record, held); Failed(hr)) {
            all_dropped = false;
            run_.failure.Set(FailureStep::Remove,
                             "the record %s, which the catalogue retires, cannot be read: %s",
                             {record.string(), DescribeFailure(hr)});
            continue;
        }
        if (!held) {
            continue;
        }
        // The rebuild may delete the files of a dropped record, and only those it knows of.
        ManifestDocument package;
        const HResult opened = OpenManifest(record, package, nullptr);
        if (IsReadFailure(opened)) {
            // Deleted unread, its files would stay in the gallery for good: it stays instead.
            all_dropped = false;
            run_.failure.Set(FailureStep::Remove,
                             "the record %s, which the catalogue retires, cannot be read: %s",
                             {record.string(), DescribeFailure(opened)});
            continue;
        }
        const bool read = Succeeded(opened);
        const HResult deleted = DeleteContainedFile(gallery_location, record);
        if (Failed(deleted)) {
            // The record stays, and with it the package and every file it lists.
            all_dropped = false;
            run_.failure.Set(FailureStep::Remove,
                             "the record %s, which the catalogue retires, cannot be deleted: %s",
                             {record.string(), DescribeFailure(deleted)});
            run_.Note("the record %s, which the catalogue retires, cannot be deleted: %s",
                      {record.string(), DescribeFailure(deleted)});
            continue;
        }
        if (read) {
            ForEachResource(package, [&](const ManifestResource& resource) {
                run_.droppedHrefs.push_back(resource.href);
            });
        }
        run_.changed = true;
        run_.Note("removed the record of %s, which the catalogue retires", {identifier});
    }
    return all_dropped;
}

// ---------------------------------------------------------------------------------------
// Removal

void GalleryRun::RemoveCollection(CGalleryCollection& collection) {
    run_.anySuccess = true;
    // Progress, failures and the report name the package as the catalogue does; its record's
    // file name is the gallery's own business.
    for (const CGalleryCollectionFile* file : collection.InstalledFiles()) {
        const fs::path& record = file->recordPath;
        const std::string& name = file->name;
        HResult code = E_ABORT;
        FailureDetail why;
        if (!run_.Canceled()) {
            run_.Report(kStatusUninstalling, &collection, name, 0, run_.progress.Count());
            ManifestDocument package;
            code = OpenManifest(record, package, nullptr);
            if (Succeeded(code)) {
                code = RemovePackage(package, record, why);
                if (Succeeded(code)) {
                    run_.Note("removed %s and its record %s",
                              {package.metadata.identifier, record.filename().string()});
                } else {
                    // The package is out of the gallery manifest while its record stays:
                    // the manifest is rebuilt from the records.
                    run_.changed = true;
                }
            } else {
                why.Set(FailureStep::Remove, "the record %s cannot be read: %s",
                        {record.string(), DescribeFailure(code)});
            }
        }
        // A failed removal takes back the success mark but sets no failure mark.
        if (Failed(code)) {
            run_.anySuccess = false;
        }
        GalleryRunContext::Settle(collection, code, name, std::move(why));
        run_.Report(Failed(code) ? kStatusFailed : kStatusUninstalling, &collection, name, 100,
                    run_.progress.Overall());
    }
}

HResult GalleryRun::RemovePackage(ManifestDocument& package, const fs::path& record,
                                  FailureDetail& why) {
    // Journalled, so that a run that dies between the files and the record leaves the next
    // repair enough to finish the removal.
    PackageJournal& journal = run_.parts.guard.journal();
    HResult code = journal.BeforeRemoval(record.filename().string(), false);
    if (Failed(code)) {
        why.Set(
            FailureStep::Remove, "%s cannot be written: %s",
            {PackageJournal::PathIn(run_.parts.galleryLocation).string(), DescribeFailure(code)});
        return code;
    }
    {
        ManifestLockGuard lock;
        code = RemoveInstalledPackage(run_.parts.gallery, package, &run_.HrefUses(), &why);
    }
    journal.RemovalEnded();
    return code;
}

// ---------------------------------------------------------------------------------------
// Installation

void GalleryRun::InstallCollection(CGalleryCollection& collection) {
    const bool update = collection.action() == CollectionAction::Update;
    const std::string& source = run_.parts.fetcher.source();
    for (const CGalleryCollectionFile* file : collection.FilesToFetch(update)) {
        if (run_.Canceled()) {
            return;
        }
        const std::string& name = file->name;
        run_.Report(kStatusDownloading, &collection, name, 0, run_.progress.Count());
        const bool was_predownloaded = run_.predownloaded.count(name) != 0;
        std::unique_ptr<PreparedPackage> prepared = TakePrepared(name);
        FetchedFile fetched;
        FailureDetail why;
        HResult code = run_.parts.fetcher.FetchOrTake(
            name, &collection, run_.progress, run_.predownloaded, run_.web.get(), fetched,
            file->sha256 ? &*file->sha256 : nullptr, &why,
            prepared != nullptr && !prepared->sha256.empty() ? &prepared->sha256 : nullptr);
        if (run_.remote && !was_predownloaded) {
            run_.progress.Count();
        }
        // The next packages are read while this one is written.
        ReadAhead();
        if (prepared != nullptr && (Failed(code) || prepared->path != fetched.path)) {
            readAhead_->Recycle(std::move(prepared));
        }
        if (Failed(code)) {
            if (why.empty()) {
                why.Set(FailureStep::Fetch,
                        run_.remote ? "it cannot be downloaded from %s: %s"
                                    : "it cannot be read from %s: %s",
                        {source, DescribeFailure(code)});
            }
        } else {
            run_.Report(kStatusDownloading, &collection, name, 100, run_.progress.Overall());
            if (run_.parts.downloadOnly) {
                code = KeepDownloadedPackage(fetched, why);
            } else {
                run_.Report(kStatusInstalling, &collection, name, 0, run_.progress.Overall());
                code = InstallPackage(fetched.path, file->identifier, why, prepared.get());
            }
        }
        GalleryRunContext::Settle(collection, code, name, std::move(why));
        if (prepared != nullptr) {
            readAhead_->Recycle(std::move(prepared));
        }
        SourceFetcher::DeleteFetched(fetched);
        if (Failed(code)) {
            run_.anyFailure = true;
            run_.Report(kStatusFailed, &collection, name, 100, run_.progress.Overall());
        } else {
            run_.anySuccess = true;
            run_.Report(kStatusInstalling, &collection, name, 100, run_.progress.Overall());
        }
    }
}

HResult GalleryRun::KeepDownloadedPackage(FetchedFile& fetched, FailureDetail& why) {
    // An error page, an empty answer or a body cut short must not replace a good copy: only
    // an archive whose directory reads goes in.
    if (IsPackageArchiveName(fetched.finalPath)) {
        PackageArchive& archive = run_.parts.archive;
        const bool readable = archive.Open(fetched.path);
        const std::string refusal = archive.refusal();
        archive.Close();
        if (!readable) {
            why.Set(FailureStep::OpenArchive, "the download is refused: %s", {refusal});
            return E_FAIL;
        }
    }
    const HResult hr = run_.parts.fetcher.Commit(fetched);
    if (Failed(hr)) {
        why.Set(FailureStep::Copy, "it cannot be saved in %s: %s",
                {run_.parts.fetcher.workFolder().string(), DescribeFailure(hr)});
    }
    return hr;
}

HResult GalleryRun::InstallPackage(const fs::path& package_path,
                                   const std::string& expected_identifier, FailureDetail& why,
                                   PreparedPackage* prepared) {
    // An archive is installed straight from itself (or its copy read ahead), not unpacked
    // first; files are synced once, before the run's marker goes (UnfinishedRunGuard::Clear).
    PackageArchive& archive = prepared != nullptr ? prepared->archive : run_.parts.archive;
    std::optional<ManifestDocument> read;
    ManifestDocument& package = prepared != nullptr ? *prepared->manifest : read.emplace();
    const bool packed = IsPackageArchiveName(package_path);
    HResult code = S_OK;
    if (prepared == nullptr) {
        code = packed ? OpenManifestFromArchive(archive, package_path, package)
                      : OpenManifest(package_path, package, nullptr);
    }
    if (code == kDuplicateManifestEntry) {
        why.Set(FailureStep::OpenArchive, "the package holds more than one imsmanifest.xml");
    } else if (code == E_FAIL && packed && !archive.refusal().empty()) {
        why.Set(FailureStep::OpenArchive, "the package is refused: %s", {archive.refusal()});
    } else if (code == E_FAIL && packed) {
        why.Set(FailureStep::OpenArchive, "the package is not a readable archive with a manifest");
    } else if (Failed(code)) {
        why.Set(FailureStep::ReadPackageManifest, "the package manifest cannot be read: %s",
                {DescribeFailure(code)});
    } else if (package.metadata.identifier.empty()) {
        why.Set(FailureStep::CheckNames, "the package manifest has no identifier");
        code = kPackageIdentifierMismatch;
    } else if (package.metadata.identifier != expected_identifier) {
        // Installed under another name it would come back on every run and stay behind after
        // an uninstall, or silently replace the package whose name it took.
        why.Set(FailureStep::CheckNames, "the catalogue names package %s but its manifest says %s",
                {expected_identifier, package.metadata.identifier});
        code = kPackageIdentifierMismatch;
    } else {
        ManifestLockGuard lock;
        std::size_t files = 0;
        if (run_.parts.log != nullptr) {
            ForEachResource(package, [&](const ManifestResource&) { ++files; });
        }
        code = AddInstalledPackage(run_.parts.gallery, package, packed ? &archive : nullptr, false,
                                   &run_.HrefUses(), &why, &run_.parts.guard.journal());
        // A failed add may have left the gallery manifest out of step with the records (a
        // merge stopped half way): it is rebuilt from them.
        if (code == kPackageReplaced || Failed(code)) {
            run_.changed = true;
        }
        if (Failed(code)) {
            run_.ForgetHrefUses();  // count again from the rebuilt gallery
        } else {
            run_.Note(
                "installed %s %s from %s: %s files, record %s",
                {expected_identifier, package.metadata.version, package_path.filename().string(),
                 std::to_string(files), RecordFileName(expected_identifier)});
        }
    }
    archive.Close();
    return code;
}

void GalleryRun::StartReadAhead() {
    if (run_.parts.downloadOnly) {
        return;  // kept as downloaded, never opened
    }
    for (const auto& collection : run_.parts.collections) {
        if (collection->InstallsOrUpdates()) {
            const bool update = collection->action() == CollectionAction::Update;
            for (const CGalleryCollectionFile* file : collection->FilesToFetch(update)) {
                installOrder_.push_back(file);
            }
        }
    }
    if (installOrder_.empty()) {
        return;
    }
    try {
        readAhead_ = std::make_unique<PackageReadAhead>();
    } catch (const std::exception&) {
        return;  // no thread to spare: every package is read from its file as it is installed
    }
    ReadAhead();
}

void GalleryRun::ReadAhead() {
    if (readAhead_ == nullptr) {
        return;
    }
    // Packages the run has come to are not offered any more.
    offered_ = std::max(offered_, reached_);
    const std::size_t end = std::min(installOrder_.size(), reached_ + kPackagesOffered);
    const bool folder = !run_.remote;
    for (; offered_ < end; ++offered_) {
        const CGalleryCollectionFile& file = *installOrder_[offered_];
        const std::optional<fs::path> path =
            run_.parts.fetcher.ReadablePath(file.name, run_.predownloaded, run_.web.get());
        if (!path) {
            break;  // a download under way: offered, with those after it, once it has ended
        }
        // Downloads were checked as they arrived; a folder's file is checked as it is read.
        readAhead_->Offer(file.name, *path, folder && file.sha256.has_value());
    }
}

std::unique_ptr<PreparedPackage> GalleryRun::TakePrepared(const std::string& name) {
    if (readAhead_ == nullptr) {
        return nullptr;
    }
    ++reached_;
    return readAhead_->Take(name);
}

// ---------------------------------------------------------------------------------------
// The end of the run

void GalleryRun::NoteManifestNotSaved(HResult hr) {
    run_.failure.Set(FailureStep::SaveGalleryManifest,
                     "the gallery manifest %s cannot be saved: %s",
                     {ManifestFileOf(run_.parts.gallery).string(), DescribeFailure(hr)});
}

HResult GalleryRun::FinishCanceled(bool idle) {
    ManifestDocument& gallery = run_.parts.gallery;
    HResult saved = S_OK;
    if (gallery.modified && !run_.parts.downloadOnly) {
        saved = SaveManifestToOwnPath(gallery);
    }
    for (const auto& collection : run_.parts.collections) {
        if (collection->action() != CollectionAction::None && !collection->finished()) {
            collection->SetResult(E_ABORT);
            collection->SetFinished(true);
        }
    }
    // A manifest that could not be saved, like records that changed without a rebuild,
    // leaves the marker behind: the next Open brings the manifest back in step with them.
    if (Failed(saved)) {
        NoteManifestNotSaved(saved);
        return saved;
    }
    if (!run_.changed && !idle) {
        if (const HResult hr = run_.parts.guard.Clear(run_.failure); Failed(hr)) {
            return hr;
        }
    }
    return E_ABORT;
}

HResult GalleryRun::Finish(bool idle) {
    if (run_.Canceled()) {
        return FinishCanceled(idle);
    }
    ManifestDocument& gallery = run_.parts.gallery;
    if (!run_.parts.downloadOnly) {
        HResult saved = S_OK;
        if (run_.changed) {
            FailureDetail why;
            saved = RebuildGalleryManifest(gallery, nullptr, run_.droppedHrefs, {}, &why);
            if (Succeeded(saved)) {
                run_.Note("rebuilt the gallery manifest from the records", {});
            } else if (!why.empty()) {
                run_.failure = std::move(why);
            }
        } else if (gallery.modified) {
            saved = SaveManifestToOwnPath(gallery);
        }
        // A gallery whose manifest could not be written is not a success, whatever the
        // packages did; the marker stays so that the next run repairs it.
        if (Failed(saved)) {
            // A rebuild that failed first has the better reason already.
            if (run_.failure.empty()) {
                NoteManifestNotSaved(saved);
            }
            return saved;
        }
        // Packages that failed after their first file (every failed add rebuilds, so the
        // manifest now lists what the records list) leave none of their new files.
        // One that cannot be deleted keeps the journal and the marker, so that the next
        // run's repair tries again.
        if (run_.parts.guard.journal().HoldsEntries()) {
            const fs::path& gallery_location = run_.parts.galleryLocation;
            if (const HResult hr = PackageJournal::DeleteUnrecordedFiles(gallery_location, gallery);
                Failed(hr)) {
                run_.failure.Set(FailureStep::None,
                                 "the files of failed packages cannot be deleted from the "
                                 "gallery %s: %s",
                                 {gallery_location.string(), DescribeFailure(hr)});
                return hr;
            }
        }
    }
    if (!idle) {
        if (const HResult hr = run_.parts.guard.Clear(run_.failure); Failed(hr)) {
            return hr;
        }
    }
    if (!run_.anyFailure) {
        return run_.anySuccess ? S_OK : S_FALSE;
    }
    return run_.anySuccess ? S_FALSE : E_FAIL;
}

}  // namespace curatrix
