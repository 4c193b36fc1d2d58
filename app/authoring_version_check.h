#pragma once

#include "platform/settings_store.h"
#include "ui/prompter.h"

namespace curatrix {

// Where the authoring application records its installed version (machine-wide).
inline constexpr const char* kAuthoringInstallKey =
    "Software\\Orvan Technologies Inc.\\Orvan Reded Software\\Install Information";
inline constexpr const char* kAuthoringVersionValue = "Inkfolio Version";

inline constexpr const char* kAuthoringNotInstalled = "Inkfolio is not installed. Proceed anyway?";
inline constexpr const char* kAuthoringTooOld =
    "An earlier version of Inkfolio software is installed. Curatrix doesn't work with that "
    "version. Please upgrade Inkfolio software.";
inline constexpr const char* kAuthoringTooNew =
    "This Gallery is designed for an earlier version of Inkfolio software. It might not work "
    "with the later version installed on this computer Would you like to continue?";

// Compares the installed authoring application with the supported band before an
// interactive run changes anything; asks the user when it is missing or newer, and refuses
// an older one (or a version text that does not parse). True to go on.
[[nodiscard]] bool CheckAuthoringVersion(const SettingsStore& settings, IPrompter& prompter);

}  // namespace curatrix
