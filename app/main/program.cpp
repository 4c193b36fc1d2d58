#include "app/main/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/application.h"
#include "app/front_end_choice.h"
#include "i18n/resource_manager.h"
#include "platform/settings_store.h"
#include "ui/console/console_progress.h"
#include "ui/console/console_prompter.h"
#include "ui/qt/qt_front_end.h"

namespace {

using namespace curatrix;

// The progress window of an unattended run, with the /verbose lines still on the terminal.
class DesktopProgress : public IProgressView {
  public:
    explicit DesktopProgress(std::unique_ptr<IProgressView> window) : window_(std::move(window)) {}
    void Show() override { window_->Show(); }
    void Hide() override { window_->Hide(); }
    IRunLog* runLog() override { return &log_; }
    void Progress(std::int32_t status, const CGalleryCollection* collection,
                  const std::string& file_name, std::int32_t percent,
                  std::int32_t overall) override {
        window_->Progress(status, collection, file_name, percent, overall);
    }

  private:
    std::unique_ptr<IProgressView> window_;
    ConsoleProgress log_;
};

// A standard descriptor that was closed when the program started is taken by /dev/null,
// opened for reading only: otherwise the first file the run opens would get its number and
// the report meant for standard output would be written into that file. Writes to it still
// fail (EBADF), as they would have on the closed descriptor, so the failure is reported.
void ReserveStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            // Lower numbers are open, so this cannot happen; keep no stray descriptor.
            ::close(opened);
        }
    }
}

}  // namespace

namespace curatrix {

int RunProgram(int argc, char** argv, const DesktopHook& on_desktop) {
    ReserveStandardDescriptors();
    // Windows when a display can be used and --console is not given.
    std::unique_ptr<QtFrontEnd> desktop;
    if (!WantsConsoleFrontEnd(argc, argv)) {
        desktop = QtFrontEnd::Open(argc, argv);
    }
    if (desktop && on_desktop) {
        on_desktop(*desktop);
    }
    // Unattended runs never wait for an answer: with windows too, their messages go to the
    // terminal, and downloads ask for no credentials.
    const bool unattended = IsUnattendedCommandLine(argc, argv);
    ConsolePrompter console_prompter;
    IPrompter& prompter = desktop && !unattended ? desktop->prompter() : console_prompter;
    if (desktop && !unattended) {
        InstallCredentialPrompt(desktop->credentialPrompt(), true);
    }

    CPICKApp* running = nullptr;
    // The progress window's Cancel and Ctrl-C do the same: say so and ask the engine to stop.
    auto cancel_run = [&] {
        prompter.ShowMessage(GetString("Canceling..."));
        running->setup().CancelEngine();
    };
    ProgressViewFactory progress_views;
    if (desktop) {
        progress_views = [&]() -> std::unique_ptr<IProgressView> {
            return std::make_unique<DesktopProgress>(desktop->MakeProgressView(cancel_run));
        };
    } else {
        progress_views = [] { return std::make_unique<ConsoleProgress>(); };
    }
    CPICKApp app(prompter, SettingsStore::FromEnvironment(), progress_views);
    running = &app;
    if (desktop) {
        app.SetInteractiveWindows(&desktop->interactiveWindows());
    }

    ConsoleInterrupt interrupt;
    app.setup().engineSettings().waitHook = [&] {
        if (interrupt.TakeRequest()) {
            cancel_run();
        }
        if (desktop) {
            desktop->ProcessEvents();
        }
    };
    return app.Run(argc, argv);
}

}  // namespace curatrix
