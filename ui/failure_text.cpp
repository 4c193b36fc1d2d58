/*
 * Builds translated failure messages. FormatSentence looks a sentence up and fills its arguments,
 * and FailureText does the same for a detail, giving an empty string for an empty detail.
 * FailureWithStep adds the translated step in front, and CollectionFailureLine adds the collection
 * title and the package's file name.
 */
#include "ui/failure_text.h"

#include "i18n/resource_manager.h"
#include "i18n/text_format.h"

namespace curatrix {

std::string FormatSentence(std::string_view text, const std::vector<std::string>& args) {
    return FormatText(GetString(text), args);
}

std::string FailureText(const FailureDetail& detail) {
    return detail.empty() ? std::string() : FormatSentence(detail.text, detail.args);
}

std::string FailureWithStep(const FailureDetail& detail) {
    const std::string reason = FailureText(detail);
    const std::string_view step = FailureStepText(detail.step);
    return step.empty() ? reason : GetString(step) + ": " + reason;
}

std::string CollectionFailureLine(const std::string& collection_title, const std::string& package,
                                  const FailureDetail& detail) {
    // Both kinds of slash separate directories, so "a\b/c.pkg" gives "c.pkg".
    const std::size_t slash = package.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? package : package.substr(slash + 1);
    return collection_title + ": " + file + ": " + FailureWithStep(detail);
}

}  // namespace curatrix
