/*
 * Turns command-line words into changes to this context. Each handler made here writes one field
 * of cmdLine, or replaces `selected`, the operation the run will call, which starts as the
 * interactive one. The context owns the handlers in handlers_ while the parser keeps only raw
 * pointers to them, so the parser must not outlive the context. Copying is deleted because every
 * lambda here captures `this`. Stray words and reported errors switch to DoNothing without marking
 * a mode as chosen. The modes marked as needing windows are wrapped so that a build without a
 * desktop front end refuses them with a message.
 */
#include "app/application_context.h"

#include "i18n/resource_manager.h"
#include "i18n/text_format.h"

namespace curatrix {

template <typename Handler, typename... Args>
ICmdLineHandler* CApplicationContext::Make(Args&&... args) {
    // The handler lives on the heap, so the raw pointer handed to the parser stays valid when the
    // vector grows.
    handlers_.push_back(std::make_unique<Handler>(std::forward<Args>(args)...));
    return handlers_.back().get();
}

WorkFlowFunction CApplicationContext::WithWindows(const char* mode, WorkFlowFunction operation) {
    // `this` is captured and withoutDesktop is read only when the operation runs, so a value set
    // after construction still counts.
    return [this, mode, operation = std::move(operation)](const CCmdLineContext& context,
                                                          const CConfiguration& configuration) {
        // A dry run is refused as such by the operation itself, before any window.
        if (withoutDesktop && !context.dryRun) {
            prompter_.ShowMessage(FormatText(
                GetString("The %s mode needs windows, which this build of Curatrix does not "
                          "have (the package curatrix-gui adds them); the unattended modes "
                          "(see --help) work without them."),
                {mode}));
            // Returns 1 without calling the wrapped operation.
            return 1;
        }
        return operation(context, configuration);
    };
}

CApplicationContext::CApplicationContext(CSetupController& setup, IPrompter& prompter,
                                         ProgressViewFactory progress_views)
    : workFlow(setup, prompter, std::move(progress_views)), prompter_(prompter) {
    // Binds a CWorkFlow member function to this context's own workFlow, giving the uniform
    // WorkFlowFunction signature every handler stores.
    auto bind = [this](int (CWorkFlow::*operation)(const CCmdLineContext&, const CConfiguration&)) {
        return WorkFlowFunction(
            [this, operation](const CCmdLineContext& context, const CConfiguration& configuration) {
                return (workFlow.*operation)(context, configuration);
            });
    };
    // The default before any argument is read: no mode and no stray word leaves the interactive
    // run selected.
    selected = WithWindows("interactive", bind(&CWorkFlow::RunInteractive));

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

    // The windows flag marks the modes that go through WithWindows; the others run without a
    // desktop front end. Every mode is exclusive, so a second mode on the same command line is
    // refused by name.
    const struct {
        const char* name;
        int (CWorkFlow::*operation)(const CCmdLineContext&, const CConfiguration&);
        bool windows;
    } modes[] = {
        {"uninstall", &CWorkFlow::RunUninstall, false},
        {"update", &CWorkFlow::RunUpdates, true},
        {"install", &CWorkFlow::RunAddOnly, true},
        {"installall", &CWorkFlow::RunInstallAll, false},
        {"installsome", &CWorkFlow::RunInstallSome, false},
        {"register", &CWorkFlow::RunRegister, false},
        {"downloadall", &CWorkFlow::RunDownloadAll, false},
        {"downloadsome", &CWorkFlow::RunDownloadSome, false},
        {"list", &CWorkFlow::RunList, false},
    };
    for (const auto& mode : modes) {
        WorkFlowFunction operation = bind(mode.operation);
        if (mode.windows) {
            operation = WithWindows(mode.name, std::move(operation));
        }
        parser.AddSwitch(mode.name, Make<CModeOption>(std::move(operation), selected, modeChosen));
    }
}

}  // namespace curatrix
