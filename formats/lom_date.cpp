#include "formats/lom_date.h"

#include <cstddef>
#include <cstdio>
#include <ctime>

namespace curatrix {

namespace {

// The time of a local calendar time. std::mktime reloads the time-zone file on every call
// (glibc checks it for changes), which dominated reading a large manifest; localtime_r
// works from the zone already loaded. Wherever the zone's offset is the same for a day
// around the result, that result is the one mktime gives; near a clock change (a skipped
// or repeated hour) mktime decides as before.
std::time_t LocalCalendarToTime(std::tm wanted) {
    std::tm as_utc = wanted;
    const std::time_t wanted_as_utc = ::timegm(&as_utc);
    if (wanted_as_utc == static_cast<std::time_t>(-1)) {
        return std::mktime(&wanted);
    }
    std::tm local{};
    if (::localtime_r(&wanted_as_utc, &local) != nullptr) {
        const std::time_t guess = wanted_as_utc - local.tm_gmtoff;
        std::tm before{}, at{}, after{};
        const std::time_t day_before = guess - 86400, day_after = guess + 86400;
        if (::localtime_r(&guess, &at) != nullptr &&
            ::localtime_r(&day_before, &before) != nullptr &&
            ::localtime_r(&day_after, &after) != nullptr && at.tm_gmtoff == local.tm_gmtoff &&
            before.tm_gmtoff == at.tm_gmtoff && after.tm_gmtoff == at.tm_gmtoff) {
            return guess;
        }
    }
    return std::mktime(&wanted);
}

// Reads exactly `width` decimal digits at `at`; a digit right after them makes the field
// too wide. The writer pads every field to its width and writes no sign or space, so any
// other spelling is not one of its dates.
bool ReadField(std::string_view text, std::size_t& at, std::size_t width, int& value) {
    if (text.size() - at < width) {
        return false;
    }
    value = 0;
    for (std::size_t end = at + width; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
        value = value * 10 + (text[at] - '0');
    }
    return at == text.size() || text[at] < '0' || text[at] > '9';
}

bool ReadSeparator(std::string_view text, std::size_t& at, char separator) {
    if (at < text.size() && text[at] == separator) {
        ++at;
        return true;
    }
    return false;
}

}  // namespace

std::string FormatLomDate(std::int64_t time, bool with_time) {
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[64];
    if (with_time) {
        std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    } else {
        std::snprintf(text, sizeof text, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
    }
    return text;
}

std::int64_t ParseLomDate(std::string_view text) {
    // "YYYY-MM-DD", optionally "THH:MM:SS"; a "T" must bring the whole time. What follows
    // the last field is not looked at.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t at = 0;
    if (!ReadField(text, at, 4, year) || !ReadSeparator(text, at, '-') ||
        !ReadField(text, at, 2, month) || !ReadSeparator(text, at, '-') ||
        !ReadField(text, at, 2, day)) {
        return 0;
    }
    if (ReadSeparator(text, at, 'T') &&
        (!ReadField(text, at, 2, hour) || !ReadSeparator(text, at, ':') ||
         !ReadField(text, at, 2, minute) || !ReadSeparator(text, at, ':') ||
         !ReadField(text, at, 2, second))) {
        return 0;
    }
    if (year < 1971 || year > 2037 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return 0;
    }
    if ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30) {
        return 0;
    }
    if (month == 2 && day > (year % 4 == 0 ? 29 : 28)) {
        return 0;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // the system decides daylight saving
    const std::time_t time = LocalCalendarToTime(local);
    return time == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(time);
}

}  // namespace curatrix
