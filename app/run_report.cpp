/*
 * Turns the setup controller's RunOutcome into end-of-run reports: a summary line, a
 * column-aligned table and a plan for people, and an ordered JSON document for scripts. The
 * summary, plan and JSON all classify collections through the same small helpers: Changed,
 * ActionName and CollectionState. Short ids come from a GUID-keyed map that ShortIds builds once
 * per report from the configuration. WriteToStandardOutput sends any finished text out, and on a
 * failed write or flush it reports the system's reason on standard error.
 */
#include "app/run_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/text.h"
#include "ui/failure_text.h"
#include "ui/size_words.h"

namespace curatrix {

namespace {

// GUIDs compare without their braces and without regard to case.
std::string GuidKey(std::string_view guid) {
    // Braces are stripped only when both are present, so "{Ab12}" and "ab12" give the same key,
    // while "{Ab12" keeps its brace.
    if (guid.size() >= 2 && guid.front() == '{' && guid.back() == '}') {
        guid = guid.substr(1, guid.size() - 2);
    }
    return ToLowerAscii(guid);
}

// An action must have been taken and its result must be a success code other than S_FALSE, so a
// result of S_FALSE counts as unchanged.
bool Changed(const CollectionOutcome& collection) {
    return collection.action != CollectionAction::None && Succeeded(collection.result) &&
           collection.result != S_FALSE;
}

// What an action means for people and scripts: "install", "update", "remove", "download".
std::string ActionName(const CollectionOutcome& collection, bool download) {
    // Every action other than None and Remove is named by the mode. A download run always says
    // "download", and otherwise the installed flag picks "update" over "install".
    switch (collection.action) {
        case CollectionAction::None:
            return "none";
        case CollectionAction::Remove:
            return "remove";
        default:
            if (download) {
                return "download";
            }
            return collection.installed ? "update" : "install";
    }
}

bool IsDownloadMode(const std::string& mode) {
    // Using rfind from position 0 is a prefix test: "downloadall" and "downloadsome" match, while
    // "installall" and "list" do not.
    return mode.rfind("download", 0) == 0;
}

}  // namespace

std::string CollectionState(const CollectionOutcome& collection) {
    // The updateAvailable flag is consulted only for an installed collection.
    if (!collection.installed) {
        return "not installed";
    }
    return collection.updateAvailable ? "update available" : "installed";
}

ShortIds::ShortIds(const CConfiguration* configuration) {
    if (configuration == nullptr) {
        return;
    }
    // In display order, so that the first entry of a GUID named twice wins, as in lookups
    // by short id.
    for (const CCategoryEntry* entry : configuration->InDisplayOrder()) {
        // try_emplace leaves an existing key alone, which is what makes the first entry win.
        byGuid_.try_emplace(GuidKey(entry->guid), entry->shortId);
    }
}

std::string ShortIds::Of(const std::string& identifier) const {
    const auto found = byGuid_.find(GuidKey(identifier));
    // An unknown identifier gives an empty string, as does every identifier when the configuration
    // was null.
    return found == byGuid_.end() ? std::string() : found->second;
}

bool AnythingChanged(const RunOutcome& outcome) {
    return std::any_of(outcome.collections.begin(), outcome.collections.end(), Changed);
}

std::string SummaryLine(const RunOutcome& outcome, bool download) {
    std::size_t installed = 0, updated = 0, removed = 0, failed = 0;
    for (const CollectionOutcome& collection : outcome.collections) {
        // Failure is checked first, so a failed collection is counted only as failed, whatever its
        // action.
        if (collection.Failed()) {
            ++failed;
        } else if (Changed(collection)) {
            if (collection.action == CollectionAction::Remove) {
                ++removed;
            } else if (collection.installed && !download) {
                ++updated;
            } else {
                ++installed;
            }
        }
    }
    if (download) {
        // The download format prints only the first and last counters.
        return FormatText(GetString("Collections: %s downloaded, %s failed"),
                          {std::to_string(installed), std::to_string(failed)});
    }
    return FormatText(GetString("Collections: %s installed, %s updated, %s removed, %s failed"),
                      {std::to_string(installed), std::to_string(updated), std::to_string(removed),
                       std::to_string(failed)});
}

std::string ListTable(const RunOutcome& outcome, const CConfiguration* configuration) {
    constexpr std::size_t kColumns = 8;
    // The first row is the heading, so column widths also fit the translated heading texts.
    struct Row {
        std::string cells[kColumns];
    };
    std::vector<Row> rows;
    rows.push_back({{GetString("Short id"), GetString("Identifier"), GetString("Title"),
                     GetString("Installed"), GetString("Available"), GetString("State"),
                     GetString("Download size"), GetString("Installed size")}});
    const ShortIds short_ids(configuration);
    for (const CollectionOutcome& collection : outcome.collections) {
        rows.push_back(
            {{short_ids.Of(collection.identifier), collection.identifier, collection.title,
              collection.installedVersion.empty() ? "-" : collection.installedVersion,
              collection.availableVersion, GetString(CollectionState(collection)),
              TranslatedSizeText(collection.size), TranslatedSizeText(collection.diskSize)}});
    }
    std::size_t widths[kColumns] = {};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < kColumns; ++i) {
            // Widths are measured with Utf8Length, not byte size, and the same measure is used for
            // the padding below, so the two stay consistent.
            widths[i] = std::max(widths[i], Utf8Length(row.cells[i]));
        }
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < kColumns; ++i) {
            line += row.cells[i];
            if (i + 1 < kColumns) {
                // Each cell is padded to its column width plus two spaces of separation. For
                // example, with a width of 10, the cell "abc" of length 3 gets 9 spaces. The last
                // column gets no padding.
                line.append(widths[i] - Utf8Length(row.cells[i]) + 2, ' ');
            }
        }
        // Trailing spaces are trimmed, since empty trailing cells would otherwise leave padding at
        // the line end.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line + "\n";
    }
    return text;
}

std::string PlanText(const RunOutcome& outcome, const RunReportContext& context) {
    const bool download = IsDownloadMode(context.mode);
    std::string text;
    for (const CollectionOutcome& collection : outcome.collections) {
        // Collections without an action do not appear in the plan.
        if (collection.action == CollectionAction::None) {
            continue;
        }
        std::string packages;
        for (const std::string& package : collection.packages) {
            packages += (packages.empty() ? "" : ", ") + package;
        }
        text += FormatText(GetString("would %s %s (%s): %s"),
                           {GetString(ActionName(collection, download)), collection.title,
                            collection.identifier, packages}) +
                "\n";
    }
    // Empty text here means that no collection had an action.
    if (text.empty()) {
        text = GetString("Nothing would change.") + "\n";
    }
    return text;
}

nlohmann::ordered_json RunDocument(const RunOutcome& outcome, const RunReportContext& context,
                                   int exit_code, const std::string& error) {
    const bool download = IsDownloadMode(context.mode);
    nlohmann::ordered_json document = {
        {"mode", context.mode},
        {"dryRun", context.dryRun},
        {"gallery", context.gallery.string()},
        {"source", context.source},
        {"exitCode", exit_code},
        {"changed", !context.dryRun && AnythingChanged(outcome)},
    };
    if (!error.empty()) {
        document["error"] = error;
    }
    // The arrays are created up front, so every key appears in the document even when its list is
    // empty.
    nlohmann::ordered_json installed = nlohmann::ordered_json::array(),
                           updated = nlohmann::ordered_json::array(),
                           removed = nlohmann::ordered_json::array(),
                           downloaded = nlohmann::ordered_json::array(),
                           failed = nlohmann::ordered_json::array(),
                           collections = nlohmann::ordered_json::array();
    const ShortIds short_ids(context.configuration);
    for (const CollectionOutcome& collection : outcome.collections) {
        const std::string action = ActionName(collection, download);
        // Every collection is listed, including in dry runs and list mode. Only the per-action
        // arrays below depend on a real run.
        collections.push_back({
            {"shortId", short_ids.Of(collection.identifier)},
            {"identifier", collection.identifier},
            {"title", collection.title},
            {"installedVersion", collection.installedVersion},
            {"availableVersion", collection.availableVersion},
            {"state", CollectionState(collection)},
            {"size", collection.size},  // kept for scripts written before the two below
            {"downloadBytes", collection.size},
            {"installedBytes", collection.diskSize},
            {"action", action},
            {"packages", collection.packages},
        });
        // Dry runs and list mode never fill the installed, updated, removed, downloaded or failed
        // arrays.
        if (context.dryRun || context.mode == "list") {
            continue;
        }
        if (collection.Failed()) {
            failed.push_back(
                {{"identifier", collection.identifier},
                 {"title", collection.title},
                 {"package", collection.failedPackage},
                 {"step", FailureStepText(collection.failure.step)},
                 // English, as scripts compare it; people read the console.
                 {"reason", FormatText(collection.failure.text, collection.failure.args)}});
        } else if (Changed(collection)) {
            // Any action name other than these three, which in practice is "download", goes to the
            // downloaded list.
            nlohmann::ordered_json& list = action == "install"  ? installed
                                           : action == "update" ? updated
                                           : action == "remove" ? removed
                                                                : downloaded;
            list.push_back(collection.identifier);
        }
    }
    // ordered_json keeps insertion order, so these arrays come after mode, dryRun, gallery,
    // source, exitCode, changed and error, with collections last.
    document["installed"] = installed;
    document["updated"] = updated;
    document["removed"] = removed;
    document["downloaded"] = downloaded;
    document["failed"] = failed;
    document["collections"] = collections;
    return document;
}

std::string RunDocumentText(const RunOutcome& outcome, const RunReportContext& context,
                            int exit_code, const std::string& error) {
    // The dump uses an indent of 2 and ensure_ascii false, so UTF-8 stays readable. Invalid UTF-8
    // is replaced instead of throwing.
    return RunDocument(outcome, context, exit_code, error)
        .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool WriteToStandardOutput(std::string_view text) {
    // errno is cleared first, so a failure that sets no errno is reported as EIO rather than with
    // a stale value.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The bytes may still sit in the buffer: only the flush tells whether they arrived.
    const bool flushed = std::fflush(stdout) == 0;
    // ferror also catches an error flag that a short count or a flush result alone might not show.
    if (written && flushed && !std::ferror(stdout)) {
        return true;
    }
    const int error = errno != 0 ? errno : EIO;
    // The sticky error flag is cleared so that later writes to stdout are not judged by this
    // failure.
    std::clearerr(stdout);
    const std::string line = FormatText(
        GetString("The output cannot be written to standard output: %s"), {std::strerror(error)});
    std::fprintf(stderr, "%s\n", line.c_str());
    return false;
}

}  // namespace curatrix
