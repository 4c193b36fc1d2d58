#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace curatrix {

// LOM dates in local calendar time: "2008-02-29T10:20:30", or "2008-02-29" without the time.
std::string FormatLomDate(std::int64_t time, bool with_time);

// Reads either form with the writer's field widths: four digits for the year, two for every
// other field, no sign or space; text after the last field is ignored. 0 for anything else,
// for a date outside 1971-2037, an impossible calendar day, or a time the system cannot
// represent.
std::int64_t ParseLomDate(std::string_view text);

}  // namespace curatrix
