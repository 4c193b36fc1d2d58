#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/cmd_line_context.h"
#include "app/configuration.h"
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

    int RunInteractive(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunUpdates(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunAddOnly(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunInstallAll(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunInstallSome(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunUninstall(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunRegister(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunDownloadAll(const CCmdLineContext& context, const CConfiguration& configuration);
    int RunDownloadSome(const CCmdLineContext& context, const CConfiguration& configuration);
    // Selected by a stray argument: does nothing and reports failure.
    static int DoNothing(const CCmdLineContext&, const CConfiguration&) { return 1; }

    // Whether the catalogue can be downloaded from the default source.
    bool CanReachSource(const std::string& default_source);

private:
    int NotAvailableYet(const char* mode);
    void CopyConfiguration(const CConfiguration& configuration);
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
    int Outcome(bool all_known) const;
    // Why the last removal run failed, for the uninstall mode's message.
    std::string UninstallFailureReason() const;
    void FailedToConnect();
    // The unattended modes' common beginning: their progress view, shown.
    void ShowProgress();
    bool CreateDestination(const std::filesystem::path& destination);

    CSetupController& setup_;
    IPrompter& prompter_;
    ProgressViewFactory progressViews_;
    std::unique_ptr<IProgressView> progress_;
};

}  // namespace curatrix
