#pragma once

#include <string_view>

namespace curatrix {

// Orders catalogue and record versions as plain text, UTF-16 code unit by code unit (a
// missing value is the empty text), so "2.0" is greater than "10.0". Negative, zero or
// positive like strcmp. UTF-16 order differs from the byte order of UTF-8 only between
// characters above U+FFFF and those from U+E000 to U+FFFF, but it is the order records were
// always compared in.
[[nodiscard]] int CompareVersionText(std::string_view a, std::string_view b);

}  // namespace curatrix
