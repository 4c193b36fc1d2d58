#include "app/unattended_modes.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "engine/catalogue_validator.h"
#include "engine/gallery_installation.h"
#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/work_folder.h"
#include "ui/failure_text.h"

namespace curatrix {

namespace {

// Moves a file unless the target exists; a failed move leaves both files as they are.
bool MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    return ::unlink(from.c_str()) == 0;
}

void RemoveFolderIfEmpty(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) {
        // A folder that stays is only an empty one beside the download.
        IgnoreResult(fs::remove(folder, ec));
    }
}

}  // namespace

void CUnattendedModes::RequireReadableSource() {
    // A run that nobody watches must not take the gallery's catalogue copy for the source:
    // it would report success while every update of an unreachable source is missed. The
    // interactive modes keep the copy, so that installed content can still be removed.
    setup_.engineSettings().options.requireReadableSource = true;
}

void CUnattendedModes::ShowProgress(const CCmdLineContext& context) {
    progress_ = modes_.NewProgressView();
    setup_.engineSettings().runLog = context.verbose ? progress_->runLog() : nullptr;
    progress_->Show();
}

int CUnattendedModes::Finish(int exit_code) {
    if (progress_) {
        progress_->Hide();
    }
    guard_.Release();
    return report_.End(exit_code);
}

void CUnattendedModes::FailedToConnect(const std::string& why) {
    report_.Fail(GetString("Failed to connect to the internet.") + (why.empty() ? "" : " " + why));
}

void CUnattendedModes::ReportOpenFailure() {
    const RunOutcome& outcome = setup_.lastRun();
    if (!outcome.ran && !outcome.openFailure.empty()) {
        report_.Fail(FailureWithStep(outcome.openFailure));
    }
}

int CUnattendedModes::PreviewRun(RunKind kind, const std::vector<std::string>& ids,
                                 bool all_known) {
    if (!runs_.Preview(kind, ids, progress_.get())) {
        ReportOpenFailure();
        return Finish(1);
    }
    if (progress_) {
        progress_->Hide();
    }
    const RunOutcome& outcome = setup_.lastRun();
    for (const std::string& id : outcome.unknownIds) {
        report_.Fail(GetString("Not offered by the source:") + " " + id);
    }
    if (!report_.WritePreview(kind)) {
        return Finish(1);
    }
    return Finish(all_known && outcome.unknownIds.empty() ? 0 : 1);
}

std::vector<std::string> CUnattendedModes::CollectionIds(const CCmdLineContext& context,
                                                         const CConfiguration& configuration,
                                                         bool& all_known) {
    std::vector<std::string> ids;
    all_known = true;
    for (const std::string& short_id : context.categoryIds) {
        if (const CCategoryEntry* entry = configuration.FindByShortId(short_id)) {
            ids.push_back(entry->guid);
        } else {
            all_known = false;
            modes_.prompter().ShowMessage(GetString("Unknown category:") + " " + short_id);
        }
    }
    return ids;
}

bool CUnattendedModes::FindSourceOrDownload(const CCmdLineContext& context) {
    if (!context.allowDownload) {
        std::string unreadable;
        if (setup_.LocateSource(context.source, &unreadable)) {
            return true;
        }
        // Without /source there is nothing to search: the folder LocateSource falls back on
        // is not a source the run may use, so naming it would send the user to the wrong
        // place.
        if (context.source.empty()) {
            report_.Fail(
                GetString("No source was given and downloads are not allowed: give /source, "
                          "or /allowdownload to install from the configured default source."));
        } else if (!unreadable.empty()) {
            report_.Fail(unreadable);
        } else {
            report_.Fail(GetString("No catalogue was found at the source:") + " " + context.source);
        }
        return false;
    }
    std::string why;
    if (setup_.LocateSource({}) || setup_.workflow().HasLocalCatalogue() ||
        modes_.CanReachSource(setup_.defaultSource(), &why)) {
        return true;
    }
    FailedToConnect(why);
    return false;
}

int CUnattendedModes::Outcome(bool all_known) {
    const RunOutcome& outcome = setup_.lastRun();
    if (!outcome.ran) {
        ReportOpenFailure();
        return 1;
    }
    if (!outcome.runFailure.empty()) {
        report_.Fail(EscapeControlCharacters(FailureWithStep(outcome.runFailure)));
        return 1;
    }
    if (Failed(outcome.result) || outcome.anyCollectionFailed) {
        return 1;
    }
    for (const std::string& id : outcome.unknownIds) {
        report_.Fail(GetString("Not offered by the source:") + " " + id);
    }
    return all_known && outcome.unknownIds.empty() ? 0 : 1;
}

int CUnattendedModes::InstallCommon(const CCmdLineContext& context,
                                    const CConfiguration& configuration,
                                    const std::vector<std::string>* collection_ids) {
    report_.Begin(collection_ids == nullptr ? "installall" : "installsome", context, configuration);
    ShowProgress(context);
    fs::path destination = context.destination;
    if (destination.empty()) {
        destination = DefaultGalleryLocation();
    } else if (!context.dryRun && !guard_.CreateDestination(destination)) {
        return Finish(1);
    }
    setup_.SetGalleryLocation(destination);
    modes_.CopySettings(context, configuration);
    RequireReadableSource();
    if (!FindSourceOrDownload(context)) {
        return Finish(1);
    }
    bool all_known = true;
    const std::vector<std::string> ids = collection_ids == nullptr
                                             ? std::vector<std::string>{}
                                             : CollectionIds(context, configuration, all_known);
    const RunKind kind = collection_ids == nullptr ? RunKind::InstallAll : RunKind::InstallSome;
    if (context.dryRun) {
        return PreviewRun(kind, ids, all_known);
    }
    if (!guard_.Lock(destination, kRecordFolderName, true)) {
        return Finish(1);
    }
    if (context.remote) {
        setup_.workflow().SetSetupProgramPath({});
    }
    // Content that cannot be registered is still worth installing: the run goes on and
    // fails at the end, and a later "register" makes the gallery known.
    std::string registration_failure;
    const bool registered = setup_.workflow().Register(&registration_failure);
    if (!registered) {
        report_.Fail(registration_failure);
    }
    // What the run came to is read from the controller's last run, by Outcome below.
    if (kind == RunKind::InstallAll) {
        IgnoreResult(runs_.InstallAll(progress_.get()));
    } else {
        IgnoreResult(runs_.InstallSome(ids, progress_.get()));
    }
    progress_->Hide();
    const int outcome = Outcome(all_known);
    return Finish(registered ? outcome : 1);
}

int CUnattendedModes::RunInstallAll(const CCmdLineContext& context,
                                    const CConfiguration& configuration) {
    return InstallCommon(context, configuration, nullptr);
}

int CUnattendedModes::RunInstallSome(const CCmdLineContext& context,
                                     const CConfiguration& configuration) {
    return InstallCommon(context, configuration, &context.categoryIds);
}

int CUnattendedModes::RunUninstall(const CCmdLineContext& context,
                                   const CConfiguration& configuration) {
    report_.Begin("uninstall", context, configuration);
    ShowProgress(context);
    modes_.CopySettings(context, configuration);
    // A run whose work folder could not be removed left it behind; a rerun finds nothing
    // registered once the gallery is gone, so the cleanup that every engine run makes
    // first is made here as well (how many it removed is of no use here).
    IgnoreResult(RemoveAbandonedWorkFolders(GetKnownFolder(KnownFolder::Temp),
                                            CGalleryInstallation::kWorkFolderName));
    if (std::string unreadable; !setup_.workflow().PrepareUpdate(&unreadable)) {
        report_.Fail(unreadable.empty()
                         ? GetString("No gallery is registered: there is nothing to uninstall.")
                         : unreadable);
        return Finish(1);
    }
    if (context.dryRun) {
        return PreviewRun(RunKind::RemoveAll, {}, true);
    }
    const fs::path registered = setup_.GetGalleryLocation();
    if (!guard_.Lock(registered, kRecordFolderName, false)) {
        return Finish(1);
    }
    const fs::path location = runs_.RemoveAll(progress_.get());
    progress_->Hide();
    // The registration, the gallery manifest and the catalogue copy are what lead to the
    // content and its records: they go only once every package is gone, so that a failed
    // run can be repeated after its cause is removed.
    if (!setup_.lastRun().Succeeded()) {
        report_.Fail(
            FormatText(GetString("The gallery %s was not uninstalled: %s. Its registration and "
                                 "records are kept."),
                       {EscapeControlCharacters(location.string()), UninstallFailureReason()}));
        return Finish(1);
    }
    if (!DeleteGalleryFiles(location)) {
        return Finish(1);
    }
    // A record that is already gone (no reason given) needs no removal.
    if (std::string why; !setup_.workflow().Unregister(&why) && !why.empty()) {
        report_.Fail(why);
        return Finish(1);
    }
    return Finish(0);
}

bool CUnattendedModes::DeleteGalleryFiles(const fs::path& location) {
    // The gallery's own files go before its registration: when one of them cannot be
    // removed, the run fails with the registration kept, so that a rerun finds the gallery
    // and finishes the removal.
    bool all_deleted = true;
    const fs::path records = location / kRecordFolderName;
    const fs::path copy = records / kCatalogueName;
    for (const fs::path& file : {location / kGalleryManifestName, copy,
                                 CatalogueValidatorPath(copy), CatalogueSignaturePath(copy)}) {
        // Not looked at first: a file whose state cannot be read is not a missing one. One
        // that is already gone is no failure, so only the error code is looked at.
        std::error_code ec;
        IgnoreResult(fs::remove(file, ec));
        if (ec) {
            report_.Fail(GetString("Cannot delete the file:") + " " +
                         EscapeControlCharacters(file.string()) + ": " + ec.message());
            all_deleted = false;
        }
    }
    // Before the folder that holds it goes.
    if (!guard_.ReleaseAndDeleteLock(records)) {
        all_deleted = false;
    }
    return all_deleted && guard_.RemoveEmptiedFolder(records);
}

std::string CUnattendedModes::UninstallFailureReason() const {
    const RunOutcome& outcome = setup_.lastRun();
    if (!outcome.ran) {
        if (!outcome.openFailure.empty()) {
            return EscapeControlCharacters(FailureWithStep(outcome.openFailure));
        }
        return FormatText(GetString("the state of the gallery could not be read (%s)"),
                          {DescribeFailure(outcome.result)});
    }
    if (outcome.result == E_ABORT) {
        return GetString("the run was canceled");
    }
    if (!outcome.runFailure.empty()) {
        return EscapeControlCharacters(FailureWithStep(outcome.runFailure));
    }
    const HResult cause = outcome.anyCollectionFailed ? outcome.collectionResult : outcome.result;
    return FormatText(GetString("some of its content could not be removed (%s)"),
                      {DescribeFailure(cause)});
}

int CUnattendedModes::RunRegister(const CCmdLineContext& context,
                                  const CConfiguration& configuration) {
    if (const int refused = CModeContext::RefuseDryRun(context, "register"); refused >= 0) {
        return refused;
    }
    setup_.SetGalleryLocation(context.destination);
    modes_.CopySettings(context, configuration);
    if (context.remote) {
        setup_.workflow().SetSetupProgramPath({});
    }
    std::string why;
    if (setup_.workflow().Register(&why)) {
        return 0;
    }
    modes_.prompter().ShowMessage(why);
    return 1;
}

int CUnattendedModes::DownloadCommon(const CCmdLineContext& context,
                                     const CConfiguration& configuration,
                                     const std::vector<std::string>* collection_ids) {
    report_.Begin(collection_ids == nullptr ? "downloadall" : "downloadsome", context,
                  configuration);
    ShowProgress(context);
    const fs::path destination = context.destination;
    if (destination.empty()) {
        report_.Fail(GetString("A download needs a destination folder."));
        return Finish(1);
    }
    if (!context.dryRun && !guard_.CreateDestination(destination)) {
        return Finish(1);
    }
    setup_.SetGalleryLocation(destination);
    modes_.CopySettings(context, configuration);
    RequireReadableSource();
    if (!context.source.empty() && !IsWebAddress(context.source)) {
        report_.Fail(GetString("Downloads come from a web address, not a folder:") + " " +
                     context.source);
        return Finish(1);
    }
    // A web address is taken as it is; without /source, where the search ends is looked at
    // below.
    IgnoreResult(setup_.LocateSource(context.source));
    std::string why;
    if (context.source.empty() && !setup_.workflow().HasLocalCatalogue() &&
        !modes_.CanReachSource(setup_.defaultSource(), &why)) {
        FailedToConnect(why);
        return Finish(1);
    }
    bool all_known = true;
    const std::vector<std::string> ids = collection_ids == nullptr
                                             ? std::vector<std::string>{}
                                             : CollectionIds(context, configuration, all_known);
    if (context.dryRun) {
        return PreviewRun(collection_ids == nullptr ? RunKind::DownloadAll : RunKind::DownloadSome,
                          ids, all_known);
    }
    // The lock sits in the folder itself: a mirror has no record folder.
    if (!guard_.Lock(destination, "", true)) {
        return Finish(1);
    }
    // What the run came to is read from the controller's last run, by Outcome below.
    if (collection_ids == nullptr) {
        IgnoreResult(runs_.DownloadAll(progress_.get()));
    } else {
        IgnoreResult(runs_.DownloadSome(ids, progress_.get()));
    }
    // The catalogue goes beside the packages, so the folder is a source of its own.
    const fs::path records = destination / kRecordFolderName;
    if (PathExists(records / kCatalogueName) &&
        MoveWithoutReplacing(records / kCatalogueName, destination / kCatalogueName)) {
        // The validator belonged to the copy that moved; a download folder keeps none.
        std::error_code ec;
        IgnoreResult(fs::remove(CatalogueValidatorPath(records / kCatalogueName), ec));
        // Nor its signature, which a signed download writes beside the packages.
        IgnoreResult(fs::remove(CatalogueSignaturePath(records / kCatalogueName), ec));
        RemoveFolderIfEmpty(records);
    }
    progress_->Hide();
    return Finish(Outcome(all_known));
}

int CUnattendedModes::RunDownloadAll(const CCmdLineContext& context,
                                     const CConfiguration& configuration) {
    return DownloadCommon(context, configuration, nullptr);
}

int CUnattendedModes::RunDownloadSome(const CCmdLineContext& context,
                                      const CConfiguration& configuration) {
    return DownloadCommon(context, configuration, &context.categoryIds);
}

int CUnattendedModes::RunList(const CCmdLineContext& context, const CConfiguration& configuration) {
    report_.Begin("list", context, configuration);
    ShowProgress(context);
    modes_.CopySettings(context, configuration);
    fs::path gallery = context.destination;
    if (gallery.empty()) {
        gallery = setup_.workflow().PrepareUpdate() ? setup_.GetGalleryLocation()
                                                    : DefaultGalleryLocation();
    }
    setup_.SetGalleryLocation(gallery);
    RequireReadableSource();
    if (!FindSourceOrDownload(context)) {
        return Finish(1);
    }
    return PreviewRun(RunKind::ReadOnly, {}, true);
}

}  // namespace curatrix
