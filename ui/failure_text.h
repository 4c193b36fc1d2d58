#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/failure_detail.h"

namespace curatrix {

// The reason of a failure in the user's language: the sentence looked up with GetString and
// its "%s" placeholders filled in order (a placeholder without a value stays as it is).
[[nodiscard]] std::string FailureText(const FailureDetail& detail);

// A sentence in the user's language: the text looked up with GetString and its "%s"
// placeholders filled in order.
std::string FormatSentence(std::string_view text, const std::vector<std::string>& args);

// "<step>: <reason>" in the user's language, or the reason alone when the step is unknown.
[[nodiscard]] std::string FailureWithStep(const FailureDetail& detail);

// One failed package of a collection: "<collection>: <package file>: <step>: <reason>".
[[nodiscard]] std::string CollectionFailureLine(const std::string& collection_title,
                                                const std::string& package,
                                                const FailureDetail& detail);

}  // namespace curatrix
