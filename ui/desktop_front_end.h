#pragma once

#include <functional>
#include <memory>

#include "engine/credential_prompt.h"
#include "ui/interactive_windows.h"
#include "ui/progress_view.h"
#include "ui/prompter.h"

namespace curatrix {

// What the program's wiring needs of a front end with windows, so that the wiring itself
// stays free of any toolkit (the desktop front end under ui/qt implements it, and only the
// desktop program links that one).
class IDesktopFrontEnd {
  public:
    virtual ~IDesktopFrontEnd() = default;

    // Messages and questions as message boxes.
    virtual IPrompter& prompter() = 0;
    // The unattended runs' progress window; its Cancel calls `cancel`.
    virtual std::unique_ptr<IProgressView> MakeProgressView(std::function<void()> cancel) = 0;
    // The windows of the interactive modes.
    virtual IInteractiveWindows& interactiveWindows() = 0;
    virtual std::shared_ptr<ICredentialPrompt> credentialPrompt() = 0;
    // Lets windows repaint and buttons react while the calling thread waits for a worker.
    virtual void ProcessEvents() = 0;
};

}  // namespace curatrix
