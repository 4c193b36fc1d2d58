#pragma once

#include <cstddef>
#include <filesystem>

#include "publish/publish_fault.h"

namespace curatrix {

struct SourceCheckSummary {
    std::size_t collections = 0;
    std::size_t packages = 0;
    std::size_t stringPacks = 0;
};

// Verifies a source folder as installs will use it: its catalogue reads as the installer
// reads it; every package and string pack it names has a safe name, is there, matches the
// catalogue's "sha256" (which every entry must carry) and opens as the installer opens it,
// with the identifier and version the catalogue gives. Each fault names the file and the
// package; false when there was any.
[[nodiscard]] bool CheckPublishedSource(const std::filesystem::path& source, PublishFaults& faults,
                                        SourceCheckSummary& summary);

}  // namespace curatrix
