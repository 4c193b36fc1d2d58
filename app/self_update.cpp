/*
 * Runs the self-update chain: check, announce, download, verify the installer's integrity, then
 * open it with the desktop's handler. Each step that fails shows a message naming the update
 * address and returns false, so the caller's run continues. A downloaded installer is discarded
 * when verification or starting fails. The second overload supplies the product definition and
 * picks the downloader.
 */
#include "app/self_update.h"

#include "app/update_integrity.h"
#include "i18n/resource_manager.h"
#include "platform/process.h"
#include "ui/failure_text.h"
#include "ui/plain_update_downloader.h"

namespace curatrix {

bool CheckSelfUpdate(CProductDefinition& definition, IPrompter& prompter,
                     IUpdateDownloader& downloader) {
    // A false result here stops the chain before anything is announced or downloaded.
    if (!definition.CheckForUpdate(prompter, downloader)) {
        return false;
    }
    // The user is told before the download begins.
    prompter.ShowMessage(GetString(kUpdateAvailable), PromptIcon::Exclamation);
    if (!definition.DownloadUpdate(downloader)) {
        prompter.ShowMessage(
            GetString(kUpdateDownloadFailed) + "\n" + definition.UpdateInstallAddress(),
            PromptIcon::Exclamation);
        return false;
    }
    const std::string& installer = definition.GetDownloadedFile();
    // The downloaded file is checked against the remote version file address, the install address
    // and the definition's expected SHA-256.
    const UpdateIntegrity integrity = CheckUpdateIntegrity(
        definition.RemoteVersionFileAddress(), definition.UpdateInstallAddress(),
        definition.updateInstallSha256(), installer);
    // Every result other than Established is treated as a failure, and its reason is appended to
    // the message.
    if (integrity != UpdateIntegrity::Established) {
        DiscardUpdateDownload(installer);
        prompter.ShowMessage(GetString(kUpdateRunFailed) + "\n" +
                                 definition.UpdateInstallAddress() + ": " +
                                 UpdateIntegrityReason(integrity),
                             PromptIcon::Exclamation);
        return false;
    }
    // Once started, the installer is a program of its own and the run ends. One that cannot
    // be started is gone again, and the run goes on with the installed version.
    if (!OpenWithDesktop(installer)) {
        DiscardUpdateDownload(installer);
        prompter.ShowMessage(GetString(kUpdateRunFailed) + "\n" +
                                 definition.UpdateInstallAddress() + ": " +
                                 FormatSentence("%s cannot be started", {DesktopOpenProgram()}),
                             PromptIcon::Exclamation);
        return false;
    }
    return true;
}

bool CheckSelfUpdate(IPrompter& prompter, IStatusWindow* status_window) {
    CProductDefinition definition(kProductDefinitionName);
    CPlainUpdateDownloader plain;
    // The local plain downloader is used only when there is no status window. It lives until this
    // function returns, which covers the whole check.
    IUpdateDownloader& downloader = status_window != nullptr ? status_window->downloader() : plain;
    return CheckSelfUpdate(definition, prompter, downloader);
}

}  // namespace curatrix
