#include "engine/size_text.h"

#include <charconv>

namespace curatrix {

namespace {

std::string Whole(std::uint32_t value, const char* unit) {
    return std::to_string(value) + unit;
}

// to_chars rather than printf: a GUI toolkit may have switched the C locale to one with a
// decimal comma.
std::string OneDecimal(double value, const char* unit) {
    char digits[32];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    return std::string(digits, end.ptr) + unit;
}

}  // namespace

std::string SizeText(std::uint32_t bytes) {
    if (bytes < 1024u) {
        return Whole(bytes, " bytes");
    }
    if (bytes < 10240u) {
        return OneDecimal(bytes / 1024.0, " KB");
    }
    if (bytes < 1048576u) {
        return Whole(bytes >> 10, " KB");
    }
    if (bytes < 10485760u) {
        return OneDecimal(bytes / 1048576.0, " MB");
    }
    if (bytes >= 1073741824u) {
        return OneDecimal(bytes / 1073741824.0, " GB");
    }
    return Whole(bytes >> 20, " MB");
}

}  // namespace curatrix
