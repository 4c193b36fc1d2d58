#include "app/application_context.h"

namespace curatrix {

template <typename Handler, typename... Args>
ICmdLineHandler* CApplicationContext::Make(Args&&... args) {
    handlers_.push_back(std::make_unique<Handler>(std::forward<Args>(args)...));
    return handlers_.back().get();
}

CApplicationContext::CApplicationContext(CSetupController& setup, IPrompter& prompter,
                                         ProgressViewFactory progress_views)
    : workFlow(setup, prompter, std::move(progress_views)) {
    auto bind = [this](int (CWorkFlow::*operation)(const CCmdLineContext&, const CConfiguration&)) {
        return WorkFlowFunction(
            [this, operation](const CCmdLineContext& context, const CConfiguration& configuration) {
                return (workFlow.*operation)(context, configuration);
            });
    };
    selected = bind(&CWorkFlow::RunInteractive);

    parser.SetPositionalHandler(Make<CStrayArgument>(&CWorkFlow::DoNothing, selected, modeChosen));
    parser.SetErrorHandler(Make<CDefaultArgument>(&CWorkFlow::DoNothing, selected, modeChosen));

    parser.AddValueOption("proxy", Make<CStringOption>(cmdLine.proxy));
    parser.AddValueOption("username", Make<CStringOption>(cmdLine.username));
    parser.AddValueOption("password", Make<CStringOption>(cmdLine.password));
    parser.AddValueOption("locale", Make<CStringOption>(cmdLine.locale));
    parser.AddValueOption("source", Make<CPathOption>(cmdLine.source));
    parser.AddValueOption("destination", Make<CPathOption>(cmdLine.destination));
    parser.AddValueOption("configuration", Make<CPathOption>(cmdLine.configuration));
    parser.AddValueOption("c", Make<CListOption>(cmdLine.categoryIds));
    parser.AddSwitch("remote", Make<CFlagOption>(cmdLine.remote));
    parser.AddSwitch("allowdownload", Make<CFlagOption>(cmdLine.allowDownload));
    parser.AddSwitch("verbose", Make<CFlagOption>(cmdLine.verbose));
    parser.AddSwitch("authorized", Make<CFlagOption>(cmdLine.authorized));
    parser.AddSwitch("overrideproxy", Make<CFlagOption>(cmdLine.overrideProxy));
    parser.AddValueOption("connections",
                          Make<CCountOption>("connections", cmdLine.connections, kMaxConnections));
    parser.AddSwitch("dry-run", Make<CFlagOption>(cmdLine.dryRun));
    parser.AddSwitch("json", Make<CFlagOption>(cmdLine.json));
    // Read by main() before the run to choose the front end; accepted here like any switch.
    parser.AddSwitch("console", Make<CFlagOption>(cmdLine.console));

    const struct {
        const char* name;
        int (CWorkFlow::*operation)(const CCmdLineContext&, const CConfiguration&);
    } modes[] = {
        {"uninstall", &CWorkFlow::RunUninstall},
        {"update", &CWorkFlow::RunUpdates},
        {"install", &CWorkFlow::RunAddOnly},
        {"installall", &CWorkFlow::RunInstallAll},
        {"installsome", &CWorkFlow::RunInstallSome},
        {"register", &CWorkFlow::RunRegister},
        {"downloadall", &CWorkFlow::RunDownloadAll},
        {"downloadsome", &CWorkFlow::RunDownloadSome},
        {"list", &CWorkFlow::RunList},
    };
    for (const auto& mode : modes) {
        parser.AddSwitch(mode.name, Make<CModeOption>(bind(mode.operation), selected, modeChosen));
    }
}

}  // namespace curatrix
