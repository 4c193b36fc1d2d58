/*
 * Collects the report of one unattended run. Begin sets the mode and the dry-run and JSON switches
 * and forgets any earlier failure. Fail shows each message and keeps the first. WritePreview
 * prints the plan or table unless JSON is requested. End fills in the gallery and source from the
 * setup controller, then writes the JSON document or the summary line.
 */
#include "app/run_reporter.h"

namespace curatrix {

void CRunReporter::Begin(const char* mode, const CCmdLineContext& context,
                         const CConfiguration& configuration) {
    // Gallery and source stay empty here; End reads them from the controller once the run is over.
    report_ = RunReportContext{mode, context.dryRun, {}, {}, &configuration};
    json_ = context.json;
    error_.clear();
}

void CRunReporter::Fail(const std::string& message) {
    modes_.prompter().ShowMessage(message);
    if (error_.empty()) {
        error_ = message;
    }
}

bool CRunReporter::WritePreview(RunKind kind) {
    // In JSON mode the document's collections carry the preview, so nothing is printed here.
    if (json_) {
        return true;
    }
    const RunOutcome& outcome = modes_.setup().lastRun();
    const std::string text = kind == RunKind::ReadOnly ? ListTable(outcome, report_.configuration)
                                                       : PlanText(outcome, report_);
    return WriteToStandardOutput(text);
}

int CRunReporter::End(int exit_code) {
    const CSetupController& setup = modes_.setup();
    report_.gallery = setup.GetGalleryLocation();
    report_.source = setup.source();
    const RunOutcome& outcome = setup.lastRun();
    if (json_) {
        std::string document = RunDocumentText(outcome, report_, exit_code, error_);
        // RunDocumentText ends without a line end, so one is added here.
        document += "\n";
        if (!WriteToStandardOutput(document)) {
            // A document that cannot be written turns even a successful run's exit code into 1.
            exit_code = 1;
        }
    } else if (outcome.ran) {
        // The summary is shown only when a run took place. The prefix test is the same one
        // IsDownloadMode makes.
        modes_.prompter().ShowMessage(SummaryLine(outcome, report_.mode.rfind("download", 0) == 0));
    }
    return exit_code;
}

}  // namespace curatrix
