#pragma once

#include <memory>
#include <string>
#include <utility>

#include "app/cmd_line_context.h"
#include "app/configuration.h"
#include "ui/interactive_windows.h"
#include "ui/progress_view.h"
#include "ui/prompter.h"
#include "ui/setup_controller.h"

namespace curatrix {

// What every mode of operation works with, unattended or interactive: the setup controller
// it prepares, the prompter that shows its messages, the progress views of the unattended
// modes and the windows of the interactive ones; and the few steps both kinds take alike.
class CModeContext {
  public:
    CModeContext(CSetupController& setup, IPrompter& prompter, ProgressViewFactory progress_views)
        : setup_(setup), prompter_(prompter), progressViews_(std::move(progress_views)) {}

    // The windows of the interactive modes (none without a display, and those modes then
    // refuse to start), and whether the program runs from the content CD, which skips the
    // self-update.
    void SetInteractive(IInteractiveWindows* windows, bool started_from_cd) {
        windows_ = windows;
        startedFromCd_ = started_from_cd;
    }

    CSetupController& setup() const { return setup_; }
    IPrompter& prompter() const { return prompter_; }
    IInteractiveWindows* windows() const { return windows_; }
    [[nodiscard]] bool startedFromCd() const { return startedFromCd_; }
    // A new progress view of an unattended run: one from the factory, or one that shows
    // nothing when there is no factory.
    std::unique_ptr<IProgressView> NewProgressView() const;

    // Hands the configuration's gallery and source, and the command line's download settings,
    // to the controller.
    void CopySettings(const CCmdLineContext& context, const CConfiguration& configuration);
    // Hides the interactive modes' status window, when there are windows.
    void HideStatusWindow();
    // Whether the catalogue can be downloaded from the default source; `why`, when given,
    // receives the catalogue's address and the cause when it cannot.
    [[nodiscard]] bool CanReachSource(const std::string& default_source,
                                      std::string* why = nullptr);
    // 2 with a refusal on standard error when --dry-run is given to a mode without it;
    // -1 otherwise.
    [[nodiscard]] static int RefuseDryRun(const CCmdLineContext& context, const char* mode);

  private:
    CSetupController& setup_;
    IPrompter& prompter_;
    ProgressViewFactory progressViews_;
    IInteractiveWindows* windows_ = nullptr;
    bool startedFromCd_ = false;
};

}  // namespace curatrix
