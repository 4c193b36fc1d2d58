#pragma once

#include <cstdint>
#include <string>

namespace curatrix {

// A byte count as people read it: "1023 bytes", "1.0 KB", "10 KB", "1.0 MB", "10 MB",
// "1.0 GB". One decimal below ten units, whole units above. The decimal point is always
// ".", whatever the process locale says.
std::string SizeText(std::uint64_t bytes);

}  // namespace curatrix
