#pragma once

#include <filesystem>
#include <string_view>

#include "formats/lom_record.h"
#include "platform/result.h"

namespace curatrix {

// The member of a gallery item package (a zip archive) that holds the item's LOM metadata.
inline constexpr std::string_view kMetadataFileName = "metadata.xml";

// Reads "metadata.xml" from the package into the record. Fields whose element is missing keep
// their previous values; the title and keyword lists and the sort override are emptied when
// their parent element exists. E_FAIL when the member is missing or not well formed.
[[nodiscard]] HResult ReadMetadataXml(const std::filesystem::path& package, LomRecord& record);

// Writes the record as "metadata.xml" into the package (created when missing). Unless fresh
// is set, the package's current metadata is updated in place, keeping every element this
// program does not know; when there is none, or it cannot be read, the fresh form is
// written, as WriteLom does. The file is built in a temporary file that never stays behind.
[[nodiscard]] HResult WriteMetadataXml(const LomRecord& record,
                                       const std::filesystem::path& package, bool fresh);

}  // namespace curatrix
