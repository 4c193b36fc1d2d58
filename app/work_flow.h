#pragma once

#include "app/cmd_line_context.h"
#include "app/configuration.h"
#include "ui/prompter.h"
#include "ui/setup_controller.h"

namespace curatrix {

// Carries out one mode of operation from start to end and returns the run's result
// (0 success, 1 failure). It prepares the setup controller and decides what to show; the
// controller and the engine change the gallery.
class CWorkFlow {
public:
    CWorkFlow(CSetupController& setup, IPrompter& prompter) : setup_(setup), prompter_(prompter) {}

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

private:
    int NotAvailableYet(const char* mode);
    void CopyConfiguration(const CConfiguration& configuration);

    CSetupController& setup_;
    IPrompter& prompter_;
};

}  // namespace curatrix
