#pragma once

#include <string>

#include "app/cmd_line_context.h"
#include "app/configuration.h"
#include "app/mode_context.h"
#include "app/run_report.h"
#include "ui/setup_controller.h"

namespace curatrix {

// The report of one unattended run: begun with the mode's name, fed the messages of its
// failures, ended with the summary line or the JSON document that --json asks for.
class CRunReporter {
  public:
    explicit CRunReporter(CModeContext& modes) : modes_(modes) {}

    // Begins the report of a mode; a failure kept from an earlier run is forgotten.
    void Begin(const char* mode, const CCmdLineContext& context,
               const CConfiguration& configuration);
    // Shows a message that explains a failure; the first one is kept for the JSON report.
    void Fail(const std::string& message);
    // --dry-run and --list: the plan or the table on standard output, unless the report is
    // the JSON document, which carries them. False when they cannot be written.
    [[nodiscard]] bool WritePreview(RunKind kind);
    // Ends the report with the summary line or the JSON document; returns the exit code it
    // is given, or 1 when the document cannot be written.
    [[nodiscard]] int End(int exit_code);

  private:
    CModeContext& modes_;
    RunReportContext report_;
    bool json_ = false;
    std::string error_;  // the first failure's message, for the JSON report
};

}  // namespace curatrix
