#pragma once

#include <string>

#include "app/cmd_line_context.h"
#include "app/configuration.h"
#include "app/mode_context.h"
#include "ui/interactive_windows.h"
#include "ui/setup_controller.h"

namespace curatrix {

// The modes that show the main window: the interactive one with both pages, the
// updates-only run and the add-only run. Each finds a source (asking for one when the
// command line's cannot be read), shows the window until it closes and registers the
// gallery; 0 when the changes made in the window succeeded or the user stopped.
class CInteractiveModes {
  public:
    explicit CInteractiveModes(CModeContext& modes) : modes_(modes), setup_(modes.setup()) {}

    [[nodiscard]] int RunInteractive(const CCmdLineContext& context,
                                     const CConfiguration& configuration);
    [[nodiscard]] int RunUpdates(const CCmdLineContext& context,
                                 const CConfiguration& configuration);
    [[nodiscard]] int RunAddOnly(const CCmdLineContext& context,
                                 const CConfiguration& configuration);

  private:
    // What the search for a source came to.
    enum class SourceChoice {
        Ready,        // a source with a catalogue, a local catalogue or a reachable default
        Stopped,      // the user canceled the CD start dialog
        Unreachable,  // nothing to read from ("Failed to connect to the internet." shown)
    };
    // The common beginning: the dry-run refusal, the windows (without them, one line saying
    // why), the status window's texts and, when asked, the authoring application's check.
    // -1 to go on, else the mode's exit code.
    [[nodiscard]] int BeginInteractive(const CCmdLineContext& context, const char* mode,
                                       bool check_authoring);
    // A mode's exit code when it ends before the main window: 0 when the user stopped it.
    [[nodiscard]] static int ExitCodeWithoutSheet(SourceChoice choice);
    // The source: the "source" option when it holds a catalogue, else the CD start dialog
    // from it; without the option, a local catalogue or the default source.
    [[nodiscard]] SourceChoice ChooseInteractiveSource(const CCmdLineContext& context);
    [[nodiscard]] SourceChoice ChooseSourceWithoutOption();
    [[nodiscard]] SourceChoice AskForSource(const std::string& initial_path);
    // Shows the main window until it closes; false when changes made in it failed (the
    // window has said why), a stop the person chose is no failure.
    [[nodiscard]] bool RunSheet(const CConfiguration& configuration, SetupSheetOptions options);
    // A mode's exit code once its main window has closed: 1 when its changes failed, else
    // the registration's code.
    [[nodiscard]] static int ExitCodeAfterSheet(bool changes_made, int registration);
    // Registers the gallery once the main window has closed; 1 with the reason shown when
    // the record cannot be written.
    [[nodiscard]] int RegisterAfterSheet();

    CModeContext& modes_;
    CSetupController& setup_;
};

}  // namespace curatrix
