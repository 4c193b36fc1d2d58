/*
 * Fills "%s" and "%%" in one pass from left to right, copying each argument unchanged.
 */
#include "i18n/text_format.h"

namespace curatrix {

std::string FormatText(std::string_view pattern, const std::vector<std::string>& arguments) {
    std::string text;
    text.reserve(pattern.size());
    std::size_t next_argument = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A "%" at the end, or one followed by any other character, is copied as is: "50%" and
        // "%d" stay unchanged, and "%s" with no argument left stays "%s".
        if (c != '%' || i + 1 == pattern.size()) {
            text += c;
            continue;
        }
        const char next = pattern[i + 1];
        if (next == '%') {
            text += '%';
            ++i;
        } else if (next == 's' && next_argument < arguments.size()) {
            text += arguments[next_argument++];
            ++i;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace curatrix
