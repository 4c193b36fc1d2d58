#pragma once

#include <functional>

#include "ui/interactive_windows.h"
#include "ui/prompter.h"

namespace curatrix {

// The interactive modes' windows on the desktop: the status window, the CD start dialog and
// the main property sheet, each run modally on the application's thread.
class QtInteractiveWindows : public IInteractiveWindows {
  public:
    QtInteractiveWindows(IPrompter& prompter, std::function<IStatusWindow&()> status_window)
        : prompter_(prompter), statusWindow_(std::move(status_window)) {}

    IStatusWindow& statusWindow() override { return statusWindow_(); }
    [[nodiscard]] bool ChooseSource(CSetupController& setup,
                                    const std::string& initial_path) override;
    void RunSetupSheet(CSetupController& setup, const SetupSheetOptions& options) override;

  private:
    IPrompter& prompter_;
    std::function<IStatusWindow&()> statusWindow_;
};

}  // namespace curatrix
