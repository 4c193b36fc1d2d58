#pragma once

#include <filesystem>

#include "platform/process.h"
#include "ui/prompter.h"

namespace curatrix {

// The installer of the program on the content CD, beside the program, and its argument
// (one argument, inner quotes included).
inline constexpr const char* kCdInstallerFolder = "Setup";
inline constexpr const char* kCdInstallerName = "LessonTroveSetup";
inline constexpr const char* kCdInstallerArgument = "/v\"NOCONTENT=1\"";

inline constexpr const char* kCdInstallerMissing = "Could not find installer";
inline constexpr const char* kCdNotInstalled = "Curatrix was not installed";
inline constexpr const char* kCdOutOfDate =
    "Curatrix (and possibly the Gallery itself) is out of date. Do you want to continue?";

enum class CdCheckResult {
    Passed,   // the installed copy matches the CD (or the user goes on with a newer one)
    Stopped,  // the user chose not to go on
    Failed,   // the CD's copy could not be installed
};

// Makes sure that the copy of the program installed on the computer (the product definition
// in the common-files folder) is the CD's version (the definition beside the program). An
// older installed copy is replaced by running the CD's installer and waiting for it, with
// the hook keeping a GUI's event loop going; a newer one is the user's choice.
[[nodiscard]] CdCheckResult RunContentCdCheck(const std::filesystem::path& program_folder,
                                              const std::filesystem::path& common_files,
                                              IPrompter& prompter, const WaitHook& wait_hook = {});

}  // namespace curatrix
