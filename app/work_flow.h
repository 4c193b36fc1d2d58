#pragma once

#include <string>

#include "app/cmd_line_context.h"
#include "app/configuration.h"
#include "app/interactive_modes.h"
#include "app/mode_context.h"
#include "app/unattended_modes.h"
#include "ui/interactive_windows.h"
#include "ui/progress_view.h"
#include "ui/prompter.h"
#include "ui/setup_controller.h"

namespace curatrix {

// Carries out one mode of operation from start to end and returns the run's result
// (0 success, 1 failure). The unattended modes (CUnattendedModes) and the interactive ones
// (CInteractiveModes) prepare the setup controller and decide what to show; the controller
// and the engine change the gallery. This is the one entry the command line binds its modes
// to.
class CWorkFlow {
  public:
    CWorkFlow(CSetupController& setup, IPrompter& prompter, ProgressViewFactory progress_views);
    // The modes keep references to the context inside this object.
    CWorkFlow(const CWorkFlow&) = delete;
    CWorkFlow& operator=(const CWorkFlow&) = delete;

    // The windows of the interactive modes (none without a display, and those modes then
    // refuse to start), and whether the program runs from the content CD, which skips the
    // self-update.
    void SetInteractive(IInteractiveWindows* windows, bool started_from_cd) {
        modes_.SetInteractive(windows, started_from_cd);
    }

    int RunInteractive(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunUpdates(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunAddOnly(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunInstallAll(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunInstallSome(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunUninstall(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunRegister(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunDownloadAll(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunDownloadSome(const CCmdLineContext& context, const CConfiguration& configuration);
    // The collections of a gallery and a source, with their state; changes nothing.
    int RunList(const CCmdLineContext& context, const CConfiguration& configuration);
    // Selected by a stray argument: does nothing and reports failure.
    static int DoNothing(const CCmdLineContext&, const CConfiguration&) { return 1; }

    // Whether the catalogue can be downloaded from the default source; `why`, when given,
    // receives the catalogue's address and the cause when it cannot.
    [[nodiscard]] bool CanReachSource(const std::string& default_source,
                                      std::string* why = nullptr);

  private:
    CModeContext modes_;
    CUnattendedModes unattended_;
    CInteractiveModes interactive_;
};

}  // namespace curatrix
