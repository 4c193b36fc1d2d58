#include "app/work_flow.h"

#include <string>

namespace curatrix {

void CWorkFlow::CopyConfiguration(const CConfiguration& configuration) {
    setup_.SetGalleryGuid(configuration.galleryGuid());
    setup_.SetDefaultSource(configuration.defaultSource());
}

int CWorkFlow::NotAvailableYet(const char* mode) {
    prompter_.ShowMessage(std::string("The mode \"") + mode + "\" is not available yet.");
    return 1;
}

int CWorkFlow::RunInteractive(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("interactive");
}

int CWorkFlow::RunUpdates(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("update");
}

int CWorkFlow::RunAddOnly(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("install");
}

int CWorkFlow::RunInstallAll(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("installall");
}

int CWorkFlow::RunInstallSome(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("installsome");
}

int CWorkFlow::RunUninstall(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("uninstall");
}

int CWorkFlow::RunRegister(const CCmdLineContext& context, const CConfiguration& configuration) {
    setup_.SetGalleryLocation(context.destination);
    CopyConfiguration(configuration);
    if (context.remote) {
        setup_.SetSetupProgramPath({});
    }
    return setup_.Register() ? 0 : 1;
}

int CWorkFlow::RunDownloadAll(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("downloadall");
}

int CWorkFlow::RunDownloadSome(const CCmdLineContext&, const CConfiguration&) {
    return NotAvailableYet("downloadsome");
}

}  // namespace curatrix
