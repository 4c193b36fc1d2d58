/*
 * Lets an interactive run go on only when the installed authoring application's version allows it.
 * Unreadable settings and a version below the supported band stop the run; a missing entry or a
 * version above the band asks the user; a version inside the band passes.
 */
#include "app/authoring_version_check.h"

#include <optional>
#include <string>

#include "app/version_range.h"
#include "i18n/resource_manager.h"
#include "ui/gallery_registration.h"

namespace curatrix {

bool CheckAuthoringVersion(const SettingsStore& settings, IPrompter& prompter) {
    std::optional<std::string> installed;
    // Settings that cannot be read say nothing about the authoring application: stop.
    if (SettingsReadFailure unreadable;
        Failed(settings.ReadString(Hive::LocalMachine, kAuthoringInstallKey, kAuthoringVersionValue,
                                   installed, &unreadable))) {
        prompter.ShowMessage(DescribeSettingsReadFailure(unreadable), PromptIcon::Exclamation);
        return false;
    }
    if (!installed) {
        return prompter.AskOkCancel(GetString(kAuthoringNotInstalled), PromptIcon::Question);
    }
    const CProductVersion version(*installed);
    const CVersionRange& band = SupportedAuthoringVersions();
    if (band.Contains(version)) {
        return true;
    }
    if (version.IsLess(band.low())) {
        prompter.ShowMessage(GetString(kAuthoringTooOld), PromptIcon::Exclamation);
        return false;
    }
    if (version.IsGreater(band.high())) {
        return prompter.AskYesNo(GetString(kAuthoringTooNew), PromptIcon::Question);
    }
    // Reached only by a version outside the band that is neither below its low end nor above its
    // high end; such a version is let through.
    return true;
}

}  // namespace curatrix
