#pragma once

namespace curatrix {

class IGalleryObserver;

// The two faces of the progress dialog: one bar for reads, two bars (file and overall) for
// change runs.
enum class ProgressForm : int {
    Simple = 0,
    TwoBars = 1,
};

// What the pages of the main window ask of the window that holds them.
class ISetupSheetHost {
  public:
    virtual ~ISetupSheetHost() = default;
    // Ends the main window as Cancel does.
    virtual void RequestClose() = 0;
    // Creates a progress dialog of that form over the main window, makes it the current one
    // and hands back where the controller's next operation reports its progress.
    virtual IGalleryObserver* NewProgressDialog(ProgressForm form) = 0;
    // Puts the current progress dialog into its completion state and returns when the user
    // has pressed Finish.
    virtual void CompleteProgressDialog() = 0;
    virtual void HideProgressDialog() = 0;
};

}  // namespace curatrix
