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

    bool modeChosen = false;
    CCmdLineContext cmdLine;
    CWorkFlow workFlow;
    CCmdLineParser parser;
    WorkFlowFunction selected;
    CConfiguration configuration;

  private:
    template <typename Handler, typename... Args>
    ICmdLineHandler* Make(Args&&... args);

    std::vector<std::unique_ptr<ICmdLineHandler>> handlers_;
};

}  // namespace curatrix
