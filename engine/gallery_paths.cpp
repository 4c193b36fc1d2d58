/*
 * Builds the program folder and the default gallery location from the platform's known folders.
 */
#include "engine/gallery_paths.h"

#include "platform/known_folders.h"

namespace curatrix {

fs::path ExecutableFolder() { return GetKnownFolder(KnownFolder::Program); }

fs::path DefaultGalleryLocation() {
    return GetKnownFolder(KnownFolder::CommonAppData) / "Orvan Technologies Inc" / "Lesson Trove";
}

}  // namespace curatrix
