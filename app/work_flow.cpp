#include "app/work_flow.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/catalogue_reader.h"
#include "engine/http_download.h"
#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/text.h"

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

void CWorkFlow::CopyConfiguration(const CConfiguration& configuration) {
    setup_.SetGalleryGuid(configuration.galleryGuid());
    setup_.SetDefaultSource(configuration.defaultSource());
}

int CWorkFlow::NotAvailableYet(const char* mode) {
    prompter_.ShowMessage(GetString("This mode is not available yet:") + " " + mode);
    return 1;
}

void CWorkFlow::ShowProgress() {
    progress_ = progressViews_ ? progressViews_() : std::make_unique<HiddenProgress>();
    progress_->Show();
}

bool CWorkFlow::CreateDestination(const fs::path& destination) {
    if (CreateFolderWithParents(destination)) {
        return true;
    }
    prompter_.ShowMessage(GetString("Cannot create the folder:") + " " + destination.string());
    return false;
}

void CWorkFlow::FailedToConnect() {
    prompter_.ShowMessage(GetString("Failed to connect to the internet."));
}

int CWorkFlow::RunInteractive(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("interactive");
}

int CWorkFlow::RunUpdates(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("update");
}

int CWorkFlow::RunAddOnly(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("install");
}

bool CWorkFlow::CanReachSource(const std::string& default_source) {
    const fs::path temporary = CreateTemporaryFile(kDefaultTempPrefix, ".xml");
    if (temporary.empty()) {
        return false;
    }
    std::string address = default_source;
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    address += "/";
    address += kCatalogueName;
    const HResult hr = IsWebAddress(address) ? DownloadUrlToFile(address, temporary, nullptr) : E_FAIL;
    DeleteFileForce(temporary);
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
        return setup_.LocateSource(context.source);
    }
    if (setup_.LocateSource({}) || setup_.HasLocalCatalogue() ||
        CanReachSource(setup_.defaultSource())) {
        return true;
    }
    FailedToConnect();
    return false;
}

int CWorkFlow::Outcome(bool all_known) const {
    const RunOutcome& outcome = setup_.lastRun();
    if (!outcome.ran || Failed(outcome.result) || outcome.anyCollectionFailed) {
        return 1;
    }
    for (const std::string& id : outcome.unknownIds) {
        prompter_.ShowMessage(GetString("Not offered by the source:") + " " + id);
    }
    return all_known && outcome.unknownIds.empty() ? 0 : 1;
}

int CWorkFlow::InstallCommon(const CCmdLineContext& context, const CConfiguration& configuration,
                             const std::vector<std::string>* collection_ids) {
    ShowProgress();
    fs::path destination = context.destination;
    if (destination.empty()) {
        destination = DefaultGalleryLocation();
    } else if (!CreateDestination(destination)) {
        return 1;
    }
    setup_.SetGalleryLocation(destination);
    CopyConfiguration(configuration);
    if (!FindSourceOrDownload(context)) {
        return 1;
    }
    if (context.remote) {
        setup_.SetSetupProgramPath({});
    }
    // Content that cannot be registered is still worth installing: the run goes on and
    // fails at the end, and a later "register" makes the gallery known.
    std::string registration_failure;
    const bool registered = setup_.Register(&registration_failure);
    if (!registered) {
        prompter_.ShowMessage(registration_failure);
    }
    bool all_known = true;
    if (collection_ids == nullptr) {
        setup_.InstallAll(progress_.get());
    } else {
        setup_.InstallSome(CollectionIds(context, configuration, all_known), progress_.get());
    }
    progress_->Hide();
    const int outcome = Outcome(all_known);
    return registered ? outcome : 1;
}

int CWorkFlow::RunInstallAll(const CCmdLineContext& context, const CConfiguration& configuration) {
    return InstallCommon(context, configuration, nullptr);
}

int CWorkFlow::RunInstallSome(const CCmdLineContext& context, const CConfiguration& configuration) {
    return InstallCommon(context, configuration, &context.categoryIds);
}

int CWorkFlow::RunUninstall(const CCmdLineContext&, const CConfiguration& configuration) {
    ShowProgress();
    CopyConfiguration(configuration);
    if (!setup_.PrepareUpdate()) {
        progress_->Hide();
        prompter_.ShowMessage(
            GetString("No gallery is registered: there is nothing to uninstall."));
        return 1;
    }
    const fs::path location = setup_.RemoveAll(progress_.get());
    progress_->Hide();
    // The registration, the gallery manifest and the catalogue copy are what lead to the
    // content and its records: they go only once every package is gone, so that a failed
    // run can be repeated after its cause is removed.
    if (!setup_.lastRun().Succeeded()) {
        prompter_.ShowMessage(
            FormatText(GetString("The gallery %s was not uninstalled: %s. Its registration and "
                                 "records are kept."),
                       {EscapeControlCharacters(location.string()), UninstallFailureReason()}));
        return 1;
    }
    // A record that is already gone (no reason given) needs no removal.
    std::string why;
    if (!setup_.Unregister(&why) && !why.empty()) {
        prompter_.ShowMessage(why);
        return 1;
    }
    const fs::path records = location / kRecordFolderName;
    bool all_deleted = true;
    for (const fs::path& file : {location / kGalleryManifestName, records / kCatalogueName}) {
        if (PathExists(file) && !DeleteFileForce(file)) {
            prompter_.ShowMessage(GetString("Cannot delete the file:") + " " +
                                  EscapeControlCharacters(file.string()));
            all_deleted = false;
        }
    }
    RemoveFolderIfEmpty(records);
    return all_deleted ? 0 : 1;
}

std::string CWorkFlow::UninstallFailureReason() const {
    const RunOutcome& outcome = setup_.lastRun();
    if (!outcome.ran) {
        // The removal works from the catalogue copy alone; when that is what failed, the
        // reader says where.
        const fs::path copy = setup_.GetGalleryLocation() / kRecordFolderName / kCatalogueName;
        CollectionList collections;
        std::vector<std::string> removals;
        std::string detail;
        if (PathExists(copy) &&
            Failed(ReadCatalogueFile(copy, {}, collections, removals, &detail))) {
            return FormatText(
                GetString("the catalogue copy %s cannot be read: %s"),
                {EscapeControlCharacters(copy.string()), EscapeControlCharacters(detail)});
        }
        return FormatText(GetString("the state of the gallery could not be read (%s)"),
                          {DescribeFailure(outcome.result)});
    }
    if (outcome.result == E_ABORT) {
        return GetString("the run was canceled");
    }
    const HResult cause = outcome.anyCollectionFailed ? outcome.collectionResult : outcome.result;
    return FormatText(GetString("some of its content could not be removed (%s)"),
                      {DescribeFailure(cause)});
}

int CWorkFlow::RunRegister(const CCmdLineContext& context, const CConfiguration& configuration) {
    setup_.SetGalleryLocation(context.destination);
    CopyConfiguration(configuration);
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
    ShowProgress();
    const fs::path destination = context.destination;
    if (destination.empty() || !CreateDestination(destination)) {
        return 1;
    }
    setup_.SetGalleryLocation(destination);
    CopyConfiguration(configuration);
    if (!context.source.empty() && !IsWebAddress(context.source)) {
        return 1;
    }
    setup_.LocateSource(context.source);
    if (context.source.empty() && !setup_.HasLocalCatalogue() &&
        !CanReachSource(setup_.defaultSource())) {
        FailedToConnect();
        return 1;
    }
    bool all_known = true;
    if (collection_ids == nullptr) {
        setup_.DownloadAll(progress_.get());
    } else {
        setup_.DownloadSome(CollectionIds(context, configuration, all_known), progress_.get());
    }
    // The catalogue goes beside the packages, so the folder is a source of its own.
    const fs::path records = destination / kRecordFolderName;
    if (PathExists(records / kCatalogueName) &&
        MoveWithoutReplacing(records / kCatalogueName, destination / kCatalogueName)) {
        RemoveFolderIfEmpty(records);
    }
    progress_->Hide();
    return Outcome(all_known);
}

int CWorkFlow::RunDownloadAll(const CCmdLineContext& context, const CConfiguration& configuration) {
    return DownloadCommon(context, configuration, nullptr);
}

int CWorkFlow::RunDownloadSome(const CCmdLineContext& context, const CConfiguration& configuration) {
    return DownloadCommon(context, configuration, &context.categoryIds);
}

}  // namespace curatrix
