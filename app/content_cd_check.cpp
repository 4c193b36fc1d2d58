/*
 * Compares the product definition in the common-files folder with the one beside the program and,
 * when the installed one is older, runs the CD's installer and compares again. RunContentCdCheck
 * decides by comparison: equal passes, lower goes to InstallFromCd and higher asks the user.
 * InstallFromCd finds the installer under the program folder, and RunInstaller starts it and waits
 * through the hook. Success is judged only by reading the installed definition afresh.
 */
#include "app/content_cd_check.h"

#include <optional>
#include <string>

#include "app/product_definition.h"
#include "i18n/resource_manager.h"
#include "platform/file_util.h"
#include "ui/failure_text.h"

namespace curatrix {

namespace {

namespace fs = std::filesystem;

// Runs the installer and waits until it ends; false when it could not be started.
bool RunInstaller(const fs::path& installer, const WaitHook& wait_hook) {
    const std::optional<int> pid = StartProcess({installer.string(), kCdInstallerArgument});
    // Only a start that yields no process id counts as failure here.
    if (!pid) {
        return false;
    }
    // Whether the install worked is told by the version file it leaves, which the caller
    // reads afresh, not by the installer's exit status.
    IgnoreResult(WaitProcess(*pid, wait_hook));
    return true;
}

CdCheckResult InstallFromCd(const fs::path& program_folder, const fs::path& installed_path,
                            CProductDefinition& cd, IPrompter& prompter,
                            const WaitHook& wait_hook) {
    // A missing installer is reported with its full path on a second line of the message.
    const fs::path installer = program_folder / kCdInstallerFolder / kCdInstallerName;
    if (!IsRegularFile(installer)) {
        prompter.ShowMessage(GetString(kCdInstallerMissing) + "\n" + installer.string());
        return CdCheckResult::Failed;
    }
    if (!RunInstaller(installer, wait_hook)) {
        prompter.ShowMessage(GetString(kCdNotInstalled) + "\n" +
                             FormatSentence("%s cannot be started", {installer.string()}));
        return CdCheckResult::Failed;
    }
    CProductDefinition installed(installed_path);  // read afresh: the installer replaced it
    // Any difference from the CD's definition fails, not only a version that is still older.
    if (installed.DiffersFrom(cd)) {
        prompter.ShowMessage(
            GetString(kCdNotInstalled) + "\n" +
            FormatSentence("%s gives version %s after the installer ran, the CD version %s",
                           {installed_path.string(), installed.GetCurrentVersion().GetText(),
                            cd.GetCurrentVersion().GetText()}));
        return CdCheckResult::Failed;
    }
    return CdCheckResult::Passed;
}

}  // namespace

CdCheckResult RunContentCdCheck(const fs::path& program_folder, const fs::path& common_files,
                                IPrompter& prompter, const WaitHook& wait_hook) {
    const fs::path installed_path = common_files / kProductUpdateFolder / kProductDefinitionName;
    CProductDefinition installed(installed_path);
    CProductDefinition cd(program_folder / kProductDefinitionName);
    if (installed.IsEqualTo(cd)) {
        return CdCheckResult::Passed;
    }
    if (installed.IsLowerThan(cd)) {
        return InstallFromCd(program_folder, installed_path, cd, prompter, wait_hook);
    }
    // With a newer installed copy nothing is installed: a yes passes and a no stops.
    if (installed.IsHigherThan(cd)) {
        return prompter.AskYesNo(GetString(kCdOutOfDate), PromptIcon::Question)
                   ? CdCheckResult::Passed
                   : CdCheckResult::Stopped;
    }
    // Reached when none of the three comparisons holds. The result is Failed, and no message is
    // shown.
    return CdCheckResult::Failed;
}

}  // namespace curatrix
