#include "app/main/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/application.h"
#include "app/front_end_choice.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/known_folders.h"
#include "platform/settings_store.h"
#include "platform/text.h"
#include "ui/console/console_progress.h"
#include "ui/console/console_prompter.h"

namespace {

using namespace curatrix;
namespace fs = std::filesystem;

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

// The desktop program of this installation: the file beside this program, found from the
// kernel's link to the running executable. Never one looked up in PATH or named by the
// environment, so that what opens the user's windows is what was installed with the program.
// Empty when the running executable cannot be told.
fs::path DesktopProgramPath() {
    const fs::path self = ExecutablePath();
    return self.empty() ? fs::path() : self.parent_path() / kDesktopProgramName;
}

// False only when the file is certainly not there; one that cannot be looked at is tried,
// and its failed start says what is wrong.
[[nodiscard]] bool MayBeInstalled(const fs::path& program) {
    struct stat status {};
    if (::stat(program.c_str(), &status) == 0) {
        return true;
    }
    return errno != ENOENT && errno != ENOTDIR;
}

[[nodiscard]] int Run(int argc, char** argv, const DesktopOpener& open_desktop,
                      bool without_desktop) {
    // Windows when a display can be used and --console is not given.
    std::unique_ptr<IDesktopFrontEnd> desktop;
    if (open_desktop && !WantsConsoleFrontEnd(argc, argv)) {
        desktop = open_desktop(argc, argv);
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
    app.SetWithoutDesktop(without_desktop);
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

}  // namespace

namespace curatrix {

int RunProgram(int argc, char** argv, const DesktopOpener& open_desktop) {
    ReserveStandardDescriptors();
    return Run(argc, argv, open_desktop, false);
}

int RunConsoleProgram(int argc, char** argv) {
    ReserveStandardDescriptors();
    const fs::path desktop = DesktopProgramPath();
    bool installed = !desktop.empty() && MayBeInstalled(desktop);
    if (installed && WantsWindows(argc, argv)) {
        // Nothing of the run has started yet (no lock, no file, no thread): the desktop
        // program takes the process over as if it had been started itself. argv ends with
        // the null pointer that execv needs.
        ::execv(desktop.c_str(), argv);
        // Only a failed start returns here: the run goes on without windows, saying why.
        const int error = errno;
        installed = false;
        SetUpLocalisation();
        ConsolePrompter().ShowMessage(
            FormatText(GetString("The desktop program %s cannot be started: %s"),
                       {EscapeControlCharacters(desktop.string()), std::strerror(error)}));
    }
    return Run(argc, argv, {}, !installed);
}

}  // namespace curatrix
