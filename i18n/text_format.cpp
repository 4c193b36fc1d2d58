#include "i18n/text_format.h"

namespace curatrix {

std::string FormatText(std::string_view pattern,
                       std::initializer_list<std::string_view> arguments) {
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 == pattern.size()) {
            text += c;
            continue;
        }
        const char next = pattern[i + 1];
        if (next == '%') {
            text += '%';
            ++i;
        } else if (next >= '1' && next <= '9' &&
                   static_cast<std::size_t>(next - '1') < arguments.size()) {
            text += *(arguments.begin() + (next - '1'));
            ++i;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace curatrix
