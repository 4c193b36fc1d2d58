#include "engine/size_text.h"

#include <charconv>

namespace curatrix {

namespace {

std::string Whole(std::uint64_t value, const std::string& unit) {
    return std::to_string(value) + " " + unit;
}

// to_chars rather than printf: a GUI toolkit may have switched the C locale to one with a
// decimal comma.
std::string OneDecimal(double value, const std::string& unit) {
    char digits[32];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    return std::string(digits, end.ptr) + " " + unit;
}

}  // namespace

std::string SizeText(std::uint64_t bytes, const SizeUnits& units) {
    if (bytes < 1024) {
        return Whole(bytes, units.bytes);
    }
    if (bytes < 10240) {
        return OneDecimal(static_cast<double>(bytes) / 1024.0, units.kilobytes);
    }
    if (bytes < 1048576) {
        return Whole(bytes >> 10, units.kilobytes);
    }
    if (bytes < 10485760) {
        return OneDecimal(static_cast<double>(bytes) / 1048576.0, units.megabytes);
    }
    if (bytes >= 1073741824) {
        return OneDecimal(static_cast<double>(bytes) / 1073741824.0, units.gigabytes);
    }
    return Whole(bytes >> 20, units.megabytes);
}

}  // namespace curatrix
