#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/cmd_line_context.h"
#include "app/configuration.h"
#include "app/gallery_guard.h"
#include "app/mode_context.h"
#include "app/run_reporter.h"
#include "ui/progress_view.h"
#include "ui/setup_controller.h"
#include "ui/unattended_runs.h"

namespace curatrix {

// The modes that run without questions: install, uninstall, register, download and list,
// each with its dry run. They prepare the setup controller, take the gallery's lock, run
// the controller with a progress view and end with the run's report; 0 only when everything
// asked for succeeded.
class CUnattendedModes {
  public:
    explicit CUnattendedModes(CModeContext& modes)
        : modes_(modes), setup_(modes.setup()), runs_(setup_), report_(modes), guard_(report_) {}

    [[nodiscard]] int RunInstallAll(const CCmdLineContext& context,
                                    const CConfiguration& configuration);
    [[nodiscard]] int RunInstallSome(const CCmdLineContext& context,
                                     const CConfiguration& configuration);
    [[nodiscard]] int RunUninstall(const CCmdLineContext& context,
                                   const CConfiguration& configuration);
    [[nodiscard]] int RunRegister(const CCmdLineContext& context,
                                  const CConfiguration& configuration);
    [[nodiscard]] int RunDownloadAll(const CCmdLineContext& context,
                                     const CConfiguration& configuration);
    [[nodiscard]] int RunDownloadSome(const CCmdLineContext& context,
                                      const CConfiguration& configuration);
    // The collections of a gallery and a source, with their state; changes nothing.
    [[nodiscard]] int RunList(const CCmdLineContext& context, const CConfiguration& configuration);

  private:
    [[nodiscard]] int InstallCommon(const CCmdLineContext& context,
                                    const CConfiguration& configuration,
                                    const std::vector<std::string>* collection_ids);
    [[nodiscard]] int DownloadCommon(const CCmdLineContext& context,
                                     const CConfiguration& configuration,
                                     const std::vector<std::string>* collection_ids);
    // Once every package of the gallery is gone: its manifest, its catalogue copy, the lock
    // and the record folder that held them. False, with the causes reported, when one stays.
    [[nodiscard]] bool DeleteGalleryFiles(const std::filesystem::path& location);
    // The common beginning: the progress view, shown, and the run log of /verbose.
    void ShowProgress(const CCmdLineContext& context);
    // A source that cannot be read fails the run.
    void RequireReadableSource();
    // The collection GUIDs of the categories named by "c"; unknown short ids are reported
    // and noted in `all_known`.
    std::vector<std::string> CollectionIds(const CCmdLineContext& context,
                                           const CConfiguration& configuration, bool& all_known);
    [[nodiscard]] bool FindSourceOrDownload(const CCmdLineContext& context);
    // "Failed to connect to the internet.", followed by the cause when one is known.
    void FailedToConnect(const std::string& why);
    void ReportOpenFailure();
    // --dry-run and --list: what a run of that kind would do, changing nothing.
    [[nodiscard]] int PreviewRun(RunKind kind, const std::vector<std::string>& ids, bool all_known);
    // The run's result: 0 only when everything asked for succeeded.
    [[nodiscard]] int Outcome(bool all_known);
    // Why the last removal run failed, for the uninstall mode's message.
    [[nodiscard]] std::string UninstallFailureReason() const;
    // The end of every run that began its report: the progress view hidden, the lock let go
    // and the report ended; returns the exit code the report gives.
    [[nodiscard]] int Finish(int exit_code);

    CModeContext& modes_;
    CSetupController& setup_;
    CUnattendedRuns runs_;
    CRunReporter report_;
    CGalleryGuard guard_;
    std::unique_ptr<IProgressView> progress_;
};

}  // namespace curatrix
