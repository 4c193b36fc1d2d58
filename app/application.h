#pragma once

#include <filesystem>
#include <string>

#include "ui/interactive_windows.h"
#include "ui/progress_view.h"
#include "ui/prompter.h"
#include "ui/setup_controller.h"

namespace curatrix {

// Process exit codes.
enum ExitCode : int {
    kExitSuccess = 0,  // done, or a stop the user chose
    kExitFailed = 1,   // the run failed, was refused or did nothing
    kExitRefused = 2,  // the command line or the configuration was refused
};

// The name of the single-instance lock.
inline constexpr const char* kInstanceLockName = "{E9AC02A4-553C-4285-9F70-24C84D216F9E}";
// A file of this name in the root of the program's mount point marks the content CD.
inline constexpr const char* kContentCdMarker = "GalleryCD.dat";

// True when GalleryCD.dat lies in the root of the mount point that holds the folder
// (at most 100 steps up).
[[nodiscard]] bool IsStartedFromContentCd(const std::filesystem::path& program_folder);

// Where the installed copy of the program lives: "Orvan Technologies Inc/Gallery/" in the
// common-files folder, followed by the running program's file name (the desktop front end's
// program gives the name of the program it runs for).
std::filesystem::path SetupProgramPath();

// The application: runs the whole program from start-up to the selected operation's end.
class CPICKApp {
  public:
    CPICKApp(IPrompter& prompter, SettingsStore settings, ProgressViewFactory progress_views = {});

    // The windows of the interactive modes; without them those modes refuse to start.
    void SetInteractiveWindows(IInteractiveWindows* windows) { windows_ = windows; }
    // The program has no desktop front end at all (a build without Qt, or an installation
    // without the desktop program): the interactive modes then say that, whatever the
    // display, instead of asking for one.
    void SetWithoutDesktop(bool without) { withoutDesktop_ = without; }

    // Returns the process exit code.
    [[nodiscard]] int Run(int argc, const char* const* argv);

    [[nodiscard]] bool startedFromCd() const { return startedFromCd_; }
    CSetupController& setup() { return setup_; }

  private:
    [[nodiscard]] int RunSelectedOperation(int argc, const char* const* argv);

    IPrompter& prompter_;
    ProgressViewFactory progressViews_;
    IInteractiveWindows* windows_ = nullptr;
    bool withoutDesktop_ = false;
    bool startedFromCd_ = false;
    CSetupController setup_;
};

// Chooses the user-interface language from the settings and loads its string tables from
// the "Languages" folder beside the program (or beside its folder).
void SetUpLocalisation();

// The --help text in the language of the string tables.
std::string UsageText();
std::string VersionText();

}  // namespace curatrix
