#include "ui/failure_text.h"

#include "i18n/resource_manager.h"

namespace curatrix {

std::string FailureText(const FailureDetail& detail) {
    if (detail.empty()) {
        return {};
    }
    const std::string sentence = GetString(detail.text);
    std::string text;
    std::size_t next_arg = 0;
    for (std::size_t i = 0; i < sentence.size(); ++i) {
        if (sentence[i] == '%' && i + 1 < sentence.size() && sentence[i + 1] == 's' &&
            next_arg < detail.args.size()) {
            text += detail.args[next_arg++];
            ++i;
        } else {
            text += sentence[i];
        }
    }
    return text;
}

}  // namespace curatrix
