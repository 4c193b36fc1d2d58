/*
 * Runs the three windowed modes (interactive, update and install) over shared steps. Each mode
 * first calls BeginInteractive, which returns an exit code of 0 or more to stop with, or -1 to go
 * on. The mode then copies the settings, prepares the workflow, picks a source, runs the setup
 * sheet and turns the outcome into an exit code. A source choice is Ready, Stopped or Unreachable.
 * ChangeFailureWatch records failed changes from the controller for as long as the sheet is up.
 */
#include "app/interactive_modes.h"

#include "app/authoring_version_check.h"
#include "app/self_update.h"
#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/result.h"

namespace curatrix {

int CInteractiveModes::BeginInteractive(const CCmdLineContext& context, const char* mode,
                                        bool check_authoring) {
    // A dry run is refused before any window is asked for, so it is refused even without a
    // display.
    if (const int refused = CModeContext::RefuseDryRun(context, mode); refused >= 0) {
        return refused;
    }
    IInteractiveWindows* windows = modes_.windows();
    // Without windows, the message goes through the prompter and the mode ends with 1 before the
    // status window is shown.
    if (windows == nullptr) {
        modes_.prompter().ShowMessage(FormatText(
            GetString("The %s mode needs a display; the unattended modes (see --help) work "
                      "without one."),
            {mode}));
        return 1;
    }
    IStatusWindow& status = windows->statusWindow();
    status.SetTitle(GetString("Orvan Curatrix"));
    status.SetText(GetString("Retrieving"));
    status.Show();
    if (check_authoring &&
        !CheckAuthoringVersion(setup_.workflow().settings(), modes_.prompter())) {
        modes_.HideStatusWindow();
        return 1;
    }
    return -1;
}

// The status window is hidden before the dialog. A false return from ChooseSource gives Stopped,
// which ExitCodeWithoutSheet turns into 0.
CInteractiveModes::SourceChoice CInteractiveModes::AskForSource(const std::string& initial_path) {
    modes_.HideStatusWindow();
    return modes_.windows()->ChooseSource(setup_, initial_path) ? SourceChoice::Ready
                                                                : SourceChoice::Stopped;
}

CInteractiveModes::SourceChoice CInteractiveModes::ChooseSourceWithoutOption() {
    // The search sets the source (the program's folder, else the default source) even when
    // it finds nothing from the empty text.
    IgnoreResult(setup_.LocateSource({}));
    // The choice is Ready when the search left a local catalogue or the default source can be
    // reached. Otherwise the user is told about the connection, and the choice is Unreachable.
    if (setup_.workflow().HasLocalCatalogue() || modes_.CanReachSource(setup_.defaultSource())) {
        return SourceChoice::Ready;
    }
    modes_.HideStatusWindow();
    modes_.prompter().ShowMessage(GetString("Failed to connect to the internet."));
    return SourceChoice::Unreachable;
}

CInteractiveModes::SourceChoice CInteractiveModes::ChooseInteractiveSource(
    const CCmdLineContext& context) {
    if (context.source.empty()) {
        return ChooseSourceWithoutOption();
    }
    // A command-line source that cannot be located does not fail the run: it opens the dialog with
    // that text as its starting path.
    if (setup_.LocateSource(context.source)) {
        return SourceChoice::Ready;
    }
    return AskForSource(context.source);
}

namespace {
// Watches the controller while the main window is up: whether changes it made failed.
class ChangeFailureWatch : public ISetupObserver {
  public:
    explicit ChangeFailureWatch(CSetupController& setup) : setup_(setup) {
        // Registers in the constructor and unregisters in the destructor, so the watch covers
        // exactly the scope in RunSheet. Copying is deleted so that each watch pairs one
        // AddObserver with one RemoveObserver.
        setup_.AddObserver(this);
    }
    ~ChangeFailureWatch() override { setup_.RemoveObserver(this); }
    ChangeFailureWatch(const ChangeFailureWatch&) = delete;
    ChangeFailureWatch& operator=(const ChangeFailureWatch&) = delete;

    // One failed apply sets the flag for good, and later successes do not clear it.
    void OnApplyFailed(CGalleryInstallation*) override { failed_ = true; }
    bool failed() const { return failed_; }

  private:
    CSetupController& setup_;
    bool failed_ = false;
};
}  // namespace

bool CInteractiveModes::RunSheet(const CConfiguration& configuration, SetupSheetOptions options) {
    modes_.HideStatusWindow();
    // The base URI always comes from the configuration and replaces whatever the caller put in
    // options.
    options.categoryBaseUri = configuration.categoryBaseUri();
    const ChangeFailureWatch changes(setup_);
    modes_.windows()->RunSetupSheet(setup_, options);
    // True when no change failed while the sheet was up, including when nothing changed at all.
    return !changes.failed();
}

// A failed change gives 1 whatever the registration gave. Otherwise the registration's code (0 or
// 1) becomes the exit code.
int CInteractiveModes::ExitCodeAfterSheet(bool changes_made, int registration) {
    // The window has said what failed; the exit code tells a script or a session manager.
    return changes_made ? registration : 1;
}

int CInteractiveModes::RegisterAfterSheet() {
    std::string why;
    if (setup_.workflow().Register(&why)) {
        return 0;
    }
    modes_.prompter().ShowMessage(why);
    return 1;
}

int CInteractiveModes::ExitCodeWithoutSheet(SourceChoice choice) {
    // The user stopping is a normal end with 0. An unreachable source gives 1.
    return choice == SourceChoice::Stopped ? 0 : 1;
}

int CInteractiveModes::RunInteractive(const CCmdLineContext& context,
                                      const CConfiguration& configuration) {
    if (const int stop = BeginInteractive(context, "interactive", true); stop >= 0) {
        return stop;
    }
    // A run started from the CD skips the self-update check. When the check returns true, the mode
    // ends with 0 without showing the sheet.
    if (!modes_.startedFromCd() &&
        CheckSelfUpdate(modes_.prompter(), &modes_.windows()->statusWindow())) {
        modes_.HideStatusWindow();
        return 0;
    }
    modes_.CopySettings(context, configuration);
    setup_.workflow().PrepareInteractive();
    SetupSheetOptions options;
    const SourceChoice choice = ChooseInteractiveSource(context);
    // Without a source, what is installed can still be removed.
    if (choice == SourceChoice::Unreachable && setup_.workflow().HasRemovalCatalogue()) {
        options.removalOnly = true;
    } else if (choice != SourceChoice::Ready) {
        return ExitCodeWithoutSheet(choice);
    }
    const bool changes_made = RunSheet(configuration, options);
    // RegisterAfterSheet is evaluated first, as an argument, so registration is tried and its
    // message shown even when a change failed.
    return ExitCodeAfterSheet(changes_made, RegisterAfterSheet());
}

int CInteractiveModes::RunUpdates(const CCmdLineContext& context,
                                  const CConfiguration& configuration) {
    if (const int stop = BeginInteractive(context, "update", false); stop >= 0) {
        return stop;
    }
    modes_.CopySettings(context, configuration);
    // The default location is set only when PrepareUpdate fails and no gallery location is known
    // yet.
    if (!setup_.workflow().PrepareUpdate() && setup_.GetGalleryLocation().empty()) {
        // No registered gallery: the default location, never the working folder.
        setup_.SetGalleryLocation(DefaultGalleryLocation());
    }
    if (const SourceChoice choice = ChooseInteractiveSource(context);
        choice != SourceChoice::Ready) {
        return ExitCodeWithoutSheet(choice);
    }
    SetupSheetOptions options;
    options.updatesOnly = true;
    // The update mode passes 0 for registration, so it never registers and exits with 0 unless a
    // change failed.
    return ExitCodeAfterSheet(RunSheet(configuration, options), 0);
}

int CInteractiveModes::RunAddOnly(const CCmdLineContext& context,
                                  const CConfiguration& configuration) {
    if (const int stop = BeginInteractive(context, "install", true); stop >= 0) {
        return stop;
    }
    modes_.CopySettings(context, configuration);
    setup_.workflow().PrepareInteractive();
    // A source given on the command line is confirmed in the CD start dialog, even when it
    // holds the catalogue.
    if (const SourceChoice choice =
            context.source.empty() ? ChooseSourceWithoutOption() : AskForSource(context.source);
        choice != SourceChoice::Ready) {
        return ExitCodeWithoutSheet(choice);
    }
    SetupSheetOptions options;
    options.addOnly = true;
    const bool changes_made = RunSheet(configuration, options);
    return ExitCodeAfterSheet(changes_made, RegisterAfterSheet());
}

}  // namespace curatrix
