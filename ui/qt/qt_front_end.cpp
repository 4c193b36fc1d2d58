#include "ui/qt/qt_front_end.h"

#include <QApplication>
#include <cstdlib>

#include "ui/qt/credential_dlg.h"
#include "ui/qt/dialog_support.h"
#include "ui/qt/progress_dlg.h"
#include "ui/qt/qt_interactive_windows.h"
#include "ui/qt/qt_prompter.h"
#include "ui/qt/status_window.h"

namespace curatrix {

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

std::unique_ptr<QtFrontEnd> QtFrontEnd::Open(int argc, const char* const* argv) {
    const bool wayland = IsSet("WAYLAND_DISPLAY");
    if (!wayland && !IsSet("DISPLAY")) {
        return nullptr;
    }
    std::unique_ptr<QtFrontEnd> front_end(new QtFrontEnd());
    for (int i = 0; i < argc && i < 1; ++i) {
        front_end->arguments_.emplace_back(argv[i]);
    }
    if (front_end->arguments_.empty()) {
        front_end->arguments_.emplace_back("curatrix");
    }
    // Without a platform chosen by the user, the toolkit tries the display's own platforms
    // and falls back to drawing off screen instead of aborting when it cannot connect; that
    // fallback means "no display" here.
    const bool chosen = IsSet("QT_QPA_PLATFORM");
    if (!chosen) {
        front_end->arguments_.emplace_back("-platform");
        front_end->arguments_.emplace_back(wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
    }
    for (std::string& argument : front_end->arguments_) {
        front_end->argv_.push_back(argument.data());
    }
    front_end->argv_.push_back(nullptr);
    front_end->argc_ = static_cast<int>(front_end->arguments_.size());
    front_end->application_ =
        std::make_unique<QApplication>(front_end->argc_, front_end->argv_.data());
    if (!chosen && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return nullptr;
    }
    ApplyApplicationIdentity();
    // The program ends when the workflow returns, not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    front_end->prompter_ = std::make_unique<QtPrompter>();
    return front_end;
}

QtFrontEnd::~QtFrontEnd() {
    interactiveWindows_.reset();
    statusWindow_.reset();
    application_.reset();
}

IPrompter& QtFrontEnd::prompter() {
    return *prompter_;
}

std::unique_ptr<IProgressView> QtFrontEnd::MakeProgressView(std::function<void()> cancel) {
    // The gathering form: the window says what it does from the moment it shows, before the
    // engine's first notification.
    auto dialog = std::make_unique<CProgressDlg>(CProgressDlg::kGathering);
    dialog->SetCancelHandler(std::move(cancel));
    return dialog;
}

IStatusWindow& QtFrontEnd::statusWindow() {
    if (!statusWindow_) {
        statusWindow_ = std::make_unique<CStatusWindow>();
    }
    return *statusWindow_;
}

IInteractiveWindows& QtFrontEnd::interactiveWindows() {
    if (!interactiveWindows_) {
        interactiveWindows_ = std::make_unique<QtInteractiveWindows>(
            *prompter_, [this]() -> IStatusWindow& { return statusWindow(); });
    }
    return *interactiveWindows_;
}

std::shared_ptr<ICredentialPrompt> QtFrontEnd::credentialPrompt() {
    return std::make_shared<QtCredentialPrompt>();
}

void QtFrontEnd::ProcessEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string QtFrontEnd::platformName() const {
    return QGuiApplication::platformName().toStdString();
}

}  // namespace curatrix
