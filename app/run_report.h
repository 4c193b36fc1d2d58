#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/configuration.h"
#include "ui/setup_controller.h"

namespace curatrix {

// What an unattended run (or a preview of one) reports at its end: a line or a table for
// people, one JSON document for scripts. Built from the setup controller's outcome.
struct RunReportContext {
    std::string mode;  // "installall", ..., "list"
    bool dryRun = false;
    std::filesystem::path gallery;
    std::string source;
    const CConfiguration* configuration = nullptr;  // for the short ids
};

// "installed", "update available" or "not installed".
std::string CollectionState(const CollectionOutcome& collection);

// The configuration's short ids by collection identifier (GUIDs compared without braces and
// without regard to case), looked up once per report rather than once per collection.
class ShortIds {
  public:
    explicit ShortIds(const CConfiguration* configuration);
    // Empty when the configuration names no category with that GUID.
    std::string Of(const std::string& identifier) const;

  private:
    std::unordered_map<std::string, std::string> byGuid_;
};

// "Collections: 2 installed, 1 updated, 0 removed, 1 failed" (downloads: "... downloaded").
std::string SummaryLine(const RunOutcome& outcome, bool download);

// One row per collection: short id, identifier, title, installed and available version,
// state, download size and installed size (with their units), under a heading.
std::string ListTable(const RunOutcome& outcome, const CConfiguration* configuration);

// What the run would do, a line per collection with an action and its packages; a line
// saying that nothing would change when no collection has one.
std::string PlanText(const RunOutcome& outcome, const RunReportContext& context);

// True when the run changed something: a collection with an action that succeeded.
[[nodiscard]] bool AnythingChanged(const RunOutcome& outcome);

// The whole report as one JSON document (see the README for its shape). `error` is the
// reason of a failure before or instead of a run; empty otherwise.
nlohmann::ordered_json RunDocument(const RunOutcome& outcome, const RunReportContext& context,
                                   int exit_code, const std::string& error);
// The same document as text, indented by two spaces, without a line end at the end; bytes
// that are not UTF-8 (a file name may hold any) are replaced. Callers that use this need
// nothing of the JSON library.
std::string RunDocumentText(const RunOutcome& outcome, const RunReportContext& context,
                            int exit_code, const std::string& error);

// Writes the text to standard output and flushes it. A failed write (a full disk, a closed
// output) is said on standard error with the system's reason; false then, so that a script
// that reads the output learns from the exit code that it got none.
[[nodiscard]] bool WriteToStandardOutput(std::string_view text);

}  // namespace curatrix
