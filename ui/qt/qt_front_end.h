#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/credential_prompt.h"
#include "ui/desktop_front_end.h"
#include "ui/interactive_windows.h"
#include "ui/progress_view.h"
#include "ui/prompter.h"
#include "ui/status_window.h"

class QApplication;

namespace curatrix {

class CStatusWindow;
class QtInteractiveWindows;
class QtPrompter;

// The desktop front end: the application object of the toolkit and the windows that the
// workflow uses. It exists only when a display can be used.
class QtFrontEnd : public IDesktopFrontEnd {
  public:
    // Opens the display when DISPLAY or WAYLAND_DISPLAY is set and the toolkit can connect
    // to it; null otherwise (the console front end stays in use).
    static std::unique_ptr<QtFrontEnd> Open(int argc, const char* const* argv);
    ~QtFrontEnd() override;
    QtFrontEnd(const QtFrontEnd&) = delete;
    QtFrontEnd& operator=(const QtFrontEnd&) = delete;

    IPrompter& prompter() override;
    // The unattended runs' progress window (the two-bar window in its gathering form); its
    // Cancel calls `cancel`.
    std::unique_ptr<IProgressView> MakeProgressView(std::function<void()> cancel) override;
    IStatusWindow& statusWindow();
    // The windows of the interactive modes: status window, CD start dialog, main window.
    IInteractiveWindows& interactiveWindows() override;
    std::shared_ptr<ICredentialPrompt> credentialPrompt() override;
    // Lets windows repaint and buttons react while the calling thread waits for a worker.
    void ProcessEvents() override;

    // The name of the toolkit's platform in use ("xcb", "wayland", ...).
    std::string platformName() const;

  private:
    QtFrontEnd() = default;

    int argc_ = 0;
    std::vector<std::string> arguments_;
    std::vector<char*> argv_;
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<QtPrompter> prompter_;
    std::unique_ptr<CStatusWindow> statusWindow_;
    std::unique_ptr<QtInteractiveWindows> interactiveWindows_;
};

}  // namespace curatrix
