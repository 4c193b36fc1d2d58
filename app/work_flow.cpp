#include "app/work_flow.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/gallery_installation.h"
#include "engine/http_download.h"
#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"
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
        fs::remove(folder, ec);
    }
}

class HiddenProgress : public IProgressView {
  public:
    void Show() override {}
    void Hide() override {}
    void Progress(std::int32_t, const CGalleryCollection*, const std::string&, std::int32_t,
                  std::int32_t) override {}
};

}  // namespace

void CWorkFlow::CopySettings(const CCmdLineContext& context, const CConfiguration& configuration) {
    setup_.SetGalleryGuid(configuration.galleryGuid());
    setup_.SetDefaultSource(configuration.defaultSource());
    setup_.SetConnections(context.connections);
}

void CWorkFlow::RequireReadableSource() {
    // A run that nobody watches must not take the gallery's catalogue copy for the source:
    // it would report success while every update of an unreachable source is missed. The
    // interactive modes keep the copy, so that installed content can still be removed.
    setup_.RequireReadableSource();
}

void CWorkFlow::ShowProgress(const CCmdLineContext& context) {
    progress_ = progressViews_ ? progressViews_() : std::make_unique<HiddenProgress>();
    setup_.SetRunLog(context.verbose ? progress_->runLog() : nullptr);
    progress_->Show();
}

void CWorkFlow::BeginReport(const char* mode, const CCmdLineContext& context,
                            const CConfiguration& configuration) {
    report_ = RunReportContext{mode, context.dryRun, {}, {}, &configuration};
    json_ = context.json;
    error_.clear();
}

int CWorkFlow::Fail(const std::string& message) {
    prompter_.ShowMessage(message);
    if (error_.empty()) {
        error_ = message;
    }
    return 1;
}

int CWorkFlow::EndReport(int exit_code) {
    if (progress_) {
        progress_->Hide();
    }
    // A lock file left behind is harmless: the next run locks it again.
    static_cast<void>(galleryLock_.ReleaseAndDelete());
    report_.gallery = setup_.GetGalleryLocation();
    report_.source = setup_.source();
    const RunOutcome& outcome = setup_.lastRun();
    if (json_) {
        std::string document =
            RunDocument(outcome, report_, exit_code, error_)
                .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        document += "\n";
        if (!WriteToStandardOutput(document)) {
            exit_code = 1;
        }
    } else if (outcome.ran) {
        prompter_.ShowMessage(SummaryLine(outcome, report_.mode.rfind("download", 0) == 0));
    }
    return exit_code;
}

bool CWorkFlow::FailIfNotThisUsers(const fs::path& gallery, HResult cause, bool destination_helps) {
    if (cause != HResultFromErrno(EACCES)) {
        return false;
    }
    // The usual case is a machine-wide gallery and a user who is not its administrator: the
    // line says what to do, not which of the run's first steps met the refusal.
    const std::string text =
        destination_helps ? GetString(
                                "The gallery %s cannot be written by this user: %s; run it as an "
                                "administrator or give /destination")
                          : GetString(
                                "The gallery %s cannot be written by this user: %s; run it as an "
                                "administrator");
    Fail(FormatText(text, {EscapeControlCharacters(gallery.string()), DescribeFailure(cause)}));
    return true;
}

bool CWorkFlow::LockGallery(const fs::path& gallery, std::string_view folder,
                            bool destination_helps) {
    const HResult hr = galleryLock_.Acquire(gallery, folder, kGalleryLockWait);
    if (hr == GalleryLock::kHeldByAnotherRun) {
        Fail(GetString("The gallery is in use by another run") + ": " +
             EscapeControlCharacters(gallery.string()));
        return false;
    }
    if (FailIfNotThisUsers(gallery, hr, destination_helps)) {
        return false;
    }
    if (Failed(hr)) {
        Fail(FormatText(GetString("The gallery %s cannot be locked: %s"),
                        {EscapeControlCharacters(gallery.string()), DescribeFailure(hr)}));
        return false;
    }
    return true;
}

bool CWorkFlow::CreateDestination(const fs::path& destination) {
    if (CreateFolderWithParents(destination)) {
        return true;
    }
    const HResult cause = HResultFromLastError();
    if (FailIfNotThisUsers(destination, cause, true)) {
        return false;
    }
    Fail(GetString("Cannot create the folder:") + " " +
         EscapeControlCharacters(destination.string()) + ": " + DescribeFailure(cause));
    return false;
}

void CWorkFlow::FailedToConnect(const std::string& why) {
    Fail(GetString("Failed to connect to the internet.") + (why.empty() ? "" : " " + why));
}

void CWorkFlow::ReportOpenFailure() {
    const RunOutcome& outcome = setup_.lastRun();
    if (!outcome.ran && !outcome.openFailure.empty()) {
        Fail(FailureWithStep(outcome.openFailure));
    }
}

int CWorkFlow::PreviewRun(RunKind kind, const std::vector<std::string>& ids, bool all_known) {
    if (!setup_.Preview(kind, ids, progress_.get())) {
        ReportOpenFailure();
        return EndReport(1);
    }
    if (progress_) {
        progress_->Hide();
    }
    const RunOutcome& outcome = setup_.lastRun();
    for (const std::string& id : outcome.unknownIds) {
        Fail(GetString("Not offered by the source:") + " " + id);
    }
    if (!json_) {
        const std::string text = kind == RunKind::ReadOnly
                                     ? ListTable(outcome, report_.configuration)
                                     : PlanText(outcome, report_);
        if (!WriteToStandardOutput(text)) {
            return EndReport(1);
        }
    }
    return EndReport(all_known && outcome.unknownIds.empty() ? 0 : 1);
}

int CWorkFlow::RefuseDryRun(const CCmdLineContext& context, const char* mode) {
    if (!context.dryRun) {
        return -1;
    }
    std::fprintf(stderr, "GENERIC_ERROR: dry-run %s\n", mode);
    return 2;
}

bool CWorkFlow::CanReachSource(const std::string& default_source, std::string* why) {
    const fs::path temporary = CreateTemporaryFile(kDefaultTempPrefix, ".xml");
    if (temporary.empty()) {
        if (why != nullptr) {
            *why = FormatText(GetString("a temporary file cannot be created: %s"),
                              {DescribeFailure(HResultFromLastError())});
        }
        return false;
    }
    std::string address = default_source;
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    address += "/";
    address += kCatalogueName;
    std::string failure;
    DownloadOptions options;
    options.failure = &failure;
    const bool web = IsWebAddress(address);
    const HResult hr = web ? DownloadUrlToFile(address, temporary, nullptr, options) : E_FAIL;
    if (hr == E_ABORT) {
        HideStatusWindow();  // the user canceled the credential prompt
    }
    DeleteFileForce(temporary);
    if (hr != S_OK && why != nullptr) {
        *why = !web ? GetString("No catalogue was found at the source:") + " " + default_source
                    : FormatText(GetString("%s cannot be downloaded: %s"),
                                 {address, failure.empty() ? DescribeFailure(hr) : failure});
    }
    return hr == S_OK;
}

std::vector<std::string> CWorkFlow::CollectionIds(const CCmdLineContext& context,
                                                  const CConfiguration& configuration,
                                                  bool& all_known) {
    std::vector<std::string> ids;
    all_known = true;
    for (const std::string& short_id : context.categoryIds) {
        if (const CCategoryEntry* entry = configuration.FindByShortId(short_id)) {
            ids.push_back(entry->guid);
        } else {
            all_known = false;
            prompter_.ShowMessage(GetString("Unknown category:") + " " + short_id);
        }
    }
    return ids;
}

bool CWorkFlow::FindSourceOrDownload(const CCmdLineContext& context) {
    if (!context.allowDownload) {
        std::string unreadable;
        if (setup_.LocateSource(context.source, &unreadable)) {
            return true;
        }
        // Without /source there is nothing to search: the folder LocateSource falls back on
        // is not a source the run may use, so naming it would send the user to the wrong
        // place.
        if (context.source.empty()) {
            Fail(
                GetString("No source was given and downloads are not allowed: give /source, "
                          "or /allowdownload to install from the configured default source."));
        } else if (!unreadable.empty()) {
            Fail(unreadable);
        } else {
            Fail(GetString("No catalogue was found at the source:") + " " + context.source);
        }
        return false;
    }
    std::string why;
    if (setup_.LocateSource({}) || setup_.HasLocalCatalogue() ||
        CanReachSource(setup_.defaultSource(), &why)) {
        return true;
    }
    FailedToConnect(why);
    return false;
}

int CWorkFlow::Outcome(bool all_known) {
    const RunOutcome& outcome = setup_.lastRun();
    if (!outcome.ran) {
        ReportOpenFailure();
        return 1;
    }
    if (!outcome.runFailure.empty()) {
        Fail(EscapeControlCharacters(FailureWithStep(outcome.runFailure)));
        return 1;
    }
    if (Failed(outcome.result) || outcome.anyCollectionFailed) {
        return 1;
    }
    for (const std::string& id : outcome.unknownIds) {
        Fail(GetString("Not offered by the source:") + " " + id);
    }
    return all_known && outcome.unknownIds.empty() ? 0 : 1;
}

int CWorkFlow::InstallCommon(const CCmdLineContext& context, const CConfiguration& configuration,
                             const std::vector<std::string>* collection_ids) {
    BeginReport(collection_ids == nullptr ? "installall" : "installsome", context, configuration);
    ShowProgress(context);
    fs::path destination = context.destination;
    if (destination.empty()) {
        destination = DefaultGalleryLocation();
    } else if (!context.dryRun && !CreateDestination(destination)) {
        return EndReport(1);
    }
    setup_.SetGalleryLocation(destination);
    CopySettings(context, configuration);
    RequireReadableSource();
    if (!FindSourceOrDownload(context)) {
        return EndReport(1);
    }
    bool all_known = true;
    const std::vector<std::string> ids = collection_ids == nullptr
                                             ? std::vector<std::string>{}
                                             : CollectionIds(context, configuration, all_known);
    const RunKind kind = collection_ids == nullptr ? RunKind::InstallAll : RunKind::InstallSome;
    if (context.dryRun) {
        return PreviewRun(kind, ids, all_known);
    }
    if (!LockGallery(destination, kRecordFolderName, true)) {
        return EndReport(1);
    }
    if (context.remote) {
        setup_.SetSetupProgramPath({});
    }
    // Content that cannot be registered is still worth installing: the run goes on and
    // fails at the end, and a later "register" makes the gallery known.
    std::string registration_failure;
    const bool registered = setup_.Register(&registration_failure);
    if (!registered) {
        Fail(registration_failure);
    }
    if (kind == RunKind::InstallAll) {
        setup_.InstallAll(progress_.get());
    } else {
        setup_.InstallSome(ids, progress_.get());
    }
    progress_->Hide();
    const int outcome = Outcome(all_known);
    return EndReport(registered ? outcome : 1);
}

int CWorkFlow::RunInstallAll(const CCmdLineContext& context, const CConfiguration& configuration) {
    return InstallCommon(context, configuration, nullptr);
}

int CWorkFlow::RunInstallSome(const CCmdLineContext& context, const CConfiguration& configuration) {
    return InstallCommon(context, configuration, &context.categoryIds);
}

int CWorkFlow::RunUninstall(const CCmdLineContext& context, const CConfiguration& configuration) {
    BeginReport("uninstall", context, configuration);
    ShowProgress(context);
    CopySettings(context, configuration);
    // A run whose work folder could not be removed left it behind; a rerun finds nothing
    // registered once the gallery is gone, so the cleanup that every engine run makes
    // first is made here as well (how many it removed is of no use here).
    RemoveAbandonedWorkFolders(GetKnownFolder(KnownFolder::Temp),
                               CGalleryInstallation::kWorkFolderName);
    if (std::string unreadable; !setup_.PrepareUpdate(&unreadable)) {
        return EndReport(
            Fail(unreadable.empty()
                     ? GetString("No gallery is registered: there is nothing to uninstall.")
                     : unreadable));
    }
    if (context.dryRun) {
        return PreviewRun(RunKind::RemoveAll, {}, true);
    }
    const fs::path registered = setup_.GetGalleryLocation();
    if (!LockGallery(registered, kRecordFolderName, false)) {
        return EndReport(1);
    }
    const fs::path location = setup_.RemoveAll(progress_.get());
    progress_->Hide();
    // The registration, the gallery manifest and the catalogue copy are what lead to the
    // content and its records: they go only once every package is gone, so that a failed
    // run can be repeated after its cause is removed.
    if (!setup_.lastRun().Succeeded()) {
        Fail(FormatText(GetString("The gallery %s was not uninstalled: %s. Its registration and "
                                  "records are kept."),
                        {EscapeControlCharacters(location.string()), UninstallFailureReason()}));
        return EndReport(1);
    }
    // The gallery's own files go before its registration: when one of them cannot be
    // removed, the run fails with the registration kept, so that a rerun finds the gallery
    // and finishes the removal.
    bool all_deleted = true;
    const fs::path records = location / kRecordFolderName;
    for (const fs::path& file : {location / kGalleryManifestName, records / kCatalogueName}) {
        // Not looked at first: a file whose state cannot be read is not a missing one.
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) {
            Fail(GetString("Cannot delete the file:") + " " +
                 EscapeControlCharacters(file.string()) + ": " + ec.message());
            all_deleted = false;
        }
    }
    // Before the folder that holds it goes.
    if (const HResult hr = galleryLock_.ReleaseAndDelete(); Failed(hr)) {
        const fs::path lock = records / std::string(GalleryLock::kFileName);
        Fail(FormatText(GetString("%s cannot be deleted: %s"),
                        {EscapeControlCharacters(lock.string()), DescribeFailure(hr)}));
        all_deleted = false;
    }
    if (!all_deleted || !RemoveEmptiedFolder(records)) {
        return EndReport(1);
    }
    // A record that is already gone (no reason given) needs no removal.
    if (std::string why; !setup_.Unregister(&why) && !why.empty()) {
        return EndReport(Fail(why));
    }
    return EndReport(0);
}

bool CWorkFlow::RemoveEmptiedFolder(const fs::path& folder) {
    // Not looked at first: one that cannot be listed or looked at is not an empty one; one
    // that still holds something (a lock or journal that could not be deleted) fails here.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        Fail(FormatText(GetString("%s cannot be deleted: %s"),
                        {EscapeControlCharacters(folder.string()), std::strerror(errno)}));
        return false;
    }
    return true;
}

std::string CWorkFlow::UninstallFailureReason() const {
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

int CWorkFlow::RunRegister(const CCmdLineContext& context, const CConfiguration& configuration) {
    if (const int refused = RefuseDryRun(context, "register"); refused >= 0) {
        return refused;
    }
    setup_.SetGalleryLocation(context.destination);
    CopySettings(context, configuration);
    if (context.remote) {
        setup_.SetSetupProgramPath({});
    }
    std::string why;
    if (setup_.Register(&why)) {
        return 0;
    }
    prompter_.ShowMessage(why);
    return 1;
}

int CWorkFlow::DownloadCommon(const CCmdLineContext& context, const CConfiguration& configuration,
                              const std::vector<std::string>* collection_ids) {
    BeginReport(collection_ids == nullptr ? "downloadall" : "downloadsome", context, configuration);
    ShowProgress(context);
    const fs::path destination = context.destination;
    if (destination.empty()) {
        return EndReport(Fail(GetString("A download needs a destination folder.")));
    }
    if (!context.dryRun && !CreateDestination(destination)) {
        return EndReport(1);
    }
    setup_.SetGalleryLocation(destination);
    CopySettings(context, configuration);
    RequireReadableSource();
    if (!context.source.empty() && !IsWebAddress(context.source)) {
        return EndReport(Fail(GetString("Downloads come from a web address, not a folder:") + " " +
                              context.source));
    }
    setup_.LocateSource(context.source);
    std::string why;
    if (context.source.empty() && !setup_.HasLocalCatalogue() &&
        !CanReachSource(setup_.defaultSource(), &why)) {
        FailedToConnect(why);
        return EndReport(1);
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
    if (!LockGallery(destination, "", true)) {
        return EndReport(1);
    }
    if (collection_ids == nullptr) {
        setup_.DownloadAll(progress_.get());
    } else {
        setup_.DownloadSome(ids, progress_.get());
    }
    // The catalogue goes beside the packages, so the folder is a source of its own.
    const fs::path records = destination / kRecordFolderName;
    if (PathExists(records / kCatalogueName) &&
        MoveWithoutReplacing(records / kCatalogueName, destination / kCatalogueName)) {
        RemoveFolderIfEmpty(records);
    }
    progress_->Hide();
    return EndReport(Outcome(all_known));
}

int CWorkFlow::RunDownloadAll(const CCmdLineContext& context, const CConfiguration& configuration) {
    return DownloadCommon(context, configuration, nullptr);
}

int CWorkFlow::RunDownloadSome(const CCmdLineContext& context,
                               const CConfiguration& configuration) {
    return DownloadCommon(context, configuration, &context.categoryIds);
}

int CWorkFlow::RunList(const CCmdLineContext& context, const CConfiguration& configuration) {
    BeginReport("list", context, configuration);
    ShowProgress(context);
    CopySettings(context, configuration);
    fs::path gallery = context.destination;
    if (gallery.empty()) {
        gallery = setup_.PrepareUpdate() ? setup_.GetGalleryLocation() : DefaultGalleryLocation();
    }
    setup_.SetGalleryLocation(gallery);
    RequireReadableSource();
    if (!FindSourceOrDownload(context)) {
        return EndReport(1);
    }
    return PreviewRun(RunKind::ReadOnly, {}, true);
}

}  // namespace curatrix
