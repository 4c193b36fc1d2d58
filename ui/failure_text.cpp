#include "ui/failure_text.h"

#include "i18n/resource_manager.h"

namespace curatrix {

std::string FormatSentence(std::string_view text, const std::vector<std::string>& args) {
    const std::string sentence = GetString(text);
    std::string out;
    std::size_t next_arg = 0;
    for (std::size_t i = 0; i < sentence.size(); ++i) {
        if (sentence[i] == '%' && i + 1 < sentence.size() && sentence[i + 1] == 's' &&
            next_arg < args.size()) {
            out += args[next_arg++];
            ++i;
        } else {
            out += sentence[i];
        }
    }
    return out;
}

std::string FailureText(const FailureDetail& detail) {
    return detail.empty() ? std::string() : FormatSentence(detail.text, detail.args);
}

std::string FailureWithStep(const FailureDetail& detail) {
    const std::string reason = FailureText(detail);
    const std::string_view step = FailureStepText(detail.step);
    return step.empty() ? reason : GetString(step) + ": " + reason;
}

}  // namespace curatrix
