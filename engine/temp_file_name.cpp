#include "engine/temp_file_name.h"

#include <string>

#include "platform/file_util.h"
#include "platform/known_folders.h"

namespace curatrix {

std::filesystem::path CreateTempFileName(std::string_view prefix, std::string_view extension) {
    if (prefix.empty()) {
        prefix = kDefaultTempFilePrefix;
    }
    // A separator in either part would place the file outside the temporary folder.
    if (prefix.find('/') != std::string_view::npos ||
        extension.find('/') != std::string_view::npos) {
        return {};
    }
    return CreatePrivateTempFile(GetKnownFolder(KnownFolder::Temp), prefix, extension);
}

}  // namespace curatrix
