#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/cmd_line_context.h"
#include "app/configuration.h"
#include "app/run_report.h"
#include "platform/gallery_lock.h"
#include "ui/interactive_windows.h"
#include "ui/progress_view.h"
#include "ui/prompter.h"
#include "ui/setup_controller.h"

namespace curatrix {

// Carries out one mode of operation from start to end and returns the run's result
// (0 success, 1 failure). It prepares the setup controller and decides what to show; the
// controller and the engine change the gallery.
class CWorkFlow {
  public:
    CWorkFlow(CSetupController& setup, IPrompter& prompter, ProgressViewFactory progress_views)
        : setup_(setup), prompter_(prompter), progressViews_(std::move(progress_views)) {}

    // The windows of the interactive modes (none without a display, and those modes then
    // refuse to start), and whether the program runs from the content CD, which skips the
    // self-update.
    void SetInteractive(IInteractiveWindows* windows, bool started_from_cd) {
        windows_ = windows;
        startedFromCd_ = started_from_cd;
    }

    int RunInteractive(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunUpdates(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunAddOnly(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunInstallAll(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunInstallSome(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunUninstall(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunRegister(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunDownloadAll(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunDownloadSome(const CCmdLineContext& context, const CConfiguration& configuration);
    // The collections of a gallery and a source, with their state; changes nothing.
    int RunList(const CCmdLineContext& context, const CConfiguration& configuration);
    // Selected by a stray argument: does nothing and reports failure.
    static int DoNothing(const CCmdLineContext&, const CConfiguration&) { return 1; }

    // Whether the catalogue can be downloaded from the default source; `why`, when given,
    // receives the catalogue's address and the cause when it cannot.
    bool CanReachSource(const std::string& default_source, std::string* why = nullptr);

  private:
    // What the interactive modes' search for a source came to.
    enum class SourceChoice {
        Ready,        // a source with a catalogue, a local catalogue or a reachable default
        Stopped,      // the user canceled the CD start dialog
        Unreachable,  // nothing to read from ("Failed to connect to the internet." shown)
    };
    // The interactive modes' common beginning: the dry-run refusal, the windows (without
    // them, one line saying why), the status window's texts and, when asked, the authoring
    // application's check. -1 to go on, else the mode's exit code.
    int BeginInteractive(const CCmdLineContext& context, const char* mode, bool check_authoring);
    // A mode's exit code when it ends before the main window: 0 when the user stopped it.
    static int ExitCodeWithoutSheet(SourceChoice choice);
    // The source of an interactive mode: the "source" option when it holds a catalogue,
    // else the CD start dialog from it; without the option, a local catalogue or the
    // default source.
    SourceChoice ChooseInteractiveSource(const CCmdLineContext& context);
    SourceChoice ChooseSourceWithoutOption();
    SourceChoice AskForSource(const std::string& initial_path);
    // Shows the main window until it closes; false when changes made in it failed (the
    // window has said why), a stop the person chose is no failure.
    bool RunSheet(const CConfiguration& configuration, SetupSheetOptions options);
    // An interactive mode's exit code once its main window has closed: 1 when its changes
    // failed, else the registration's code.
    static int ExitCodeAfterSheet(bool changes_made, int registration);
    void HideStatusWindow();
    // Registers the gallery once the main window has closed; 1 with the reason shown when
    // the record cannot be written.
    int RegisterAfterSheet();
    // Hands the configuration's gallery and source, and the command line's download settings,
    // to the controller.
    void CopySettings(const CCmdLineContext& context, const CConfiguration& configuration);
    // The unattended modes: a source that cannot be read fails the run.
    void RequireReadableSource();
    int InstallCommon(const CCmdLineContext& context, const CConfiguration& configuration,
                      const std::vector<std::string>* collection_ids);
    int DownloadCommon(const CCmdLineContext& context, const CConfiguration& configuration,
                       const std::vector<std::string>* collection_ids);
    // The collection GUIDs of the categories named by "c"; unknown short ids are reported
    // and noted in `all_known`.
    std::vector<std::string> CollectionIds(const CCmdLineContext& context,
                                           const CConfiguration& configuration, bool& all_known);
    bool FindSourceOrDownload(const CCmdLineContext& context);
    // The unattended modes' result: 0 only when everything asked for succeeded.
    int Outcome(bool all_known);
    // Why the last removal run failed, for the uninstall mode's message.
    std::string UninstallFailureReason() const;
    // "Failed to connect to the internet.", followed by the cause when one is known.
    void FailedToConnect(const std::string& why);
    // The unattended modes' common beginning: their progress view, shown, and the run log
    // of /verbose.
    void ShowProgress(const CCmdLineContext& context);
    // The report of a mode: begun with its name, ended with the summary line or the JSON
    // document; EndReport returns the exit code it is given.
    void BeginReport(const char* mode, const CCmdLineContext& context,
                     const CConfiguration& configuration);
    int EndReport(int exit_code);
    // Shows a message that explains a failure (kept for the JSON report); returns 1.
    int Fail(const std::string& message);
    // Removes a folder that the run emptied; false, with the cause reported, when it stays.
    bool RemoveEmptiedFolder(const std::filesystem::path& folder);
    void ReportOpenFailure();
    // --dry-run and --list: what a run of that kind would do, changing nothing.
    int PreviewRun(RunKind kind, const std::vector<std::string>& ids, bool all_known);
    // 2 with a refusal on standard error when --dry-run is given to a mode without it;
    // -1 otherwise.
    static int RefuseDryRun(const CCmdLineContext& context, const char* mode);
    // One run at a time per gallery; false (with the reason shown) when another run keeps it.
    // `destination_helps`: whether the mode could work on another folder given with
    // /destination, which the message then offers when this user may not write the gallery.
    bool LockGallery(const std::filesystem::path& gallery, std::string_view folder,
                     bool destination_helps);
    // True, with the message shown, when `cause` says that this user may not make or write
    // the gallery.
    bool FailIfNotThisUsers(const std::filesystem::path& gallery, HResult cause,
                            bool destination_helps);
    bool CreateDestination(const std::filesystem::path& destination);

    CSetupController& setup_;
    IPrompter& prompter_;
    ProgressViewFactory progressViews_;
    std::unique_ptr<IProgressView> progress_;
    GalleryLock galleryLock_;
    RunReportContext report_;
    bool json_ = false;
    IInteractiveWindows* windows_ = nullptr;
    bool startedFromCd_ = false;
    std::string error_;  // the first failure's message, for the JSON report

    // How long a run waits for another run on the same gallery to end.
    static constexpr std::chrono::seconds kGalleryLockWait{10};
};

}  // namespace curatrix
