#pragma once

#include <memory>
#include <vector>

#include "app/cmd_line_context.h"
#include "app/cmd_line_parser.h"
#include "app/configuration.h"
#include "app/work_flow.h"

namespace curatrix {

// Everything one run of the program needs between parsing and the workflow: the parsed
// command line, every option handler registered with the parser, the selected operation
// (the interactive one unless a mode or a stray argument replaces it) and the configuration.
class CApplicationContext {
  public:
    CApplicationContext(CSetupController& setup, IPrompter& prompter,
                        ProgressViewFactory progress_views = {});
    CApplicationContext(const CApplicationContext&) = delete;
    CApplicationContext& operator=(const CApplicationContext&) = delete;

    // Set before the run when the program has no desktop front end: the interactive modes
    // then refuse to start, saying so, before they look for windows.
    bool withoutDesktop = false;
    bool modeChosen = false;
    CCmdLineContext cmdLine;
    CWorkFlow workFlow;
    CCmdLineParser parser;
    WorkFlowFunction selected;
    CConfiguration configuration;

  private:
    template <typename Handler, typename... Args>
    ICmdLineHandler* Make(Args&&... args);
    // The operation of an interactive mode, refused when there is no desktop front end.
    WorkFlowFunction WithWindows(const char* mode, WorkFlowFunction operation);

    IPrompter& prompter_;
    std::vector<std::unique_ptr<ICmdLineHandler>> handlers_;
};

}  // namespace curatrix
