#pragma once

#include <cstdint>
#include <string>

namespace curatrix {

// The words for the units of a size; the English ones unless a caller passes the user's.
struct SizeUnits {
    std::string bytes = "bytes";
    std::string kilobytes = "KB";
    std::string megabytes = "MB";
    std::string gigabytes = "GB";
};

// A byte count as people read it: "1023 bytes", "1.0 KB", "10 KB", "1.0 MB", "10 MB",
// "1.0 GB". One decimal below ten units, whole units above. The decimal point is always
// ".", whatever the process locale says.
std::string SizeText(std::uint64_t bytes, const SizeUnits& units = SizeUnits{});

}  // namespace curatrix
