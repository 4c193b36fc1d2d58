/*
 * Forwards each mode of CWorkFlow to the object that runs it: the interactive modes to
 * interactive_, the unattended ones to unattended_, and the source check to the shared mode
 * context. Both mode objects hold references into modes_, which the constructor builds from the
 * setup controller, prompter and progress-view factory.
 */
#include "app/work_flow.h"

#include <utility>

namespace curatrix {

// Members are built in declaration order, not initializer order; modes_ is declared before
// unattended_ and interactive_, so the references they take point at a built context. Moving it
// below them in the header would hand them an unconstructed object.
CWorkFlow::CWorkFlow(CSetupController& setup, IPrompter& prompter,
                     ProgressViewFactory progress_views)
    : modes_(setup, prompter, std::move(progress_views)),
      unattended_(modes_),
      interactive_(modes_) {}

int CWorkFlow::RunInteractive(const CCmdLineContext& context, const CConfiguration& configuration) {
    return interactive_.RunInteractive(context, configuration);
}

int CWorkFlow::RunUpdates(const CCmdLineContext& context, const CConfiguration& configuration) {
    return interactive_.RunUpdates(context, configuration);
}

int CWorkFlow::RunAddOnly(const CCmdLineContext& context, const CConfiguration& configuration) {
    return interactive_.RunAddOnly(context, configuration);
}

int CWorkFlow::RunInstallAll(const CCmdLineContext& context, const CConfiguration& configuration) {
    return unattended_.RunInstallAll(context, configuration);
}

int CWorkFlow::RunInstallSome(const CCmdLineContext& context, const CConfiguration& configuration) {
    return unattended_.RunInstallSome(context, configuration);
}

int CWorkFlow::RunUninstall(const CCmdLineContext& context, const CConfiguration& configuration) {
    return unattended_.RunUninstall(context, configuration);
}

int CWorkFlow::RunRegister(const CCmdLineContext& context, const CConfiguration& configuration) {
    return unattended_.RunRegister(context, configuration);
}

int CWorkFlow::RunDownloadAll(const CCmdLineContext& context, const CConfiguration& configuration) {
    return unattended_.RunDownloadAll(context, configuration);
}

int CWorkFlow::RunDownloadSome(const CCmdLineContext& context,
                               const CConfiguration& configuration) {
    return unattended_.RunDownloadSome(context, configuration);
}

int CWorkFlow::RunList(const CCmdLineContext& context, const CConfiguration& configuration) {
    return unattended_.RunList(context, configuration);
}

// `why` may be null, the default, and is passed on unchanged.
bool CWorkFlow::CanReachSource(const std::string& default_source, std::string* why) {
    return modes_.CanReachSource(default_source, why);
}

}  // namespace curatrix
