#pragma once

#include "app/product_definition.h"
#include "ui/prompter.h"
#include "ui/status_window.h"
#include "ui/update_downloader.h"

namespace curatrix {

inline constexpr const char* kUpdateAvailable =
    "There is an update for the application. Click OK to start.";
inline constexpr const char* kUpdateDownloadFailed = "Failed to download update.";
inline constexpr const char* kUpdateRunFailed = "Failed to run update.";

// The interactive run's self-update: looks for a newer version, tells the user, downloads
// the installer and opens it with the desktop's handler, but only once its integrity is
// established; an installer that fails the check is deleted. True when the installer was
// started (the run then ends); false lets the run go on.
[[nodiscard]] bool CheckSelfUpdate(CProductDefinition& definition, IPrompter& prompter,
                                   IUpdateDownloader& downloader);

// The same with the installed copy's "Curatrix.xml", downloading through the status
// window when there is one and with a plain download otherwise.
[[nodiscard]] bool CheckSelfUpdate(IPrompter& prompter, IStatusWindow* status_window);

}  // namespace curatrix
