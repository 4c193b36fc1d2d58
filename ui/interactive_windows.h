#pragma once

#include <string>

#include "ui/category_boxes.h"
#include "ui/status_window.h"

namespace curatrix {

class CSetupController;

// How the main window opens. The workflow sets at most one of the three flags.
struct SetupSheetOptions {
    // Starts on the Updates page; closes at start when nothing needs an update and after a
    // successful run.
    bool updatesOnly = false;
    // One page, "Add Gallery Content"; installed collections cannot be unticked.
    bool addOnly = false;
    // The source cannot be reached: collections that are not installed cannot be ticked.
    bool removalOnly = false;
    // The namespace of the catalogue's category identifiers.
    std::string categoryBaseUri = std::string(kDefaultCategoryBaseUri);
};

// The windows of the interactive modes. The desktop front end provides them; without a
// display there are none and those modes refuse to start.
class IInteractiveWindows {
  public:
    virtual ~IInteractiveWindows() = default;

    virtual IStatusWindow& statusWindow() = 0;

    // The CD start dialog, modal, starting from `initial_path`; true when the user pressed
    // Install. The controller's source is what the dialog's last LocateSource left.
    [[nodiscard]] virtual bool ChooseSource(CSetupController& setup,
                                            const std::string& initial_path) = 0;

    // The main property sheet over the controller, modal; returns when it closes.
    virtual void RunSetupSheet(CSetupController& setup, const SetupSheetOptions& options) = 0;
};

}  // namespace curatrix
