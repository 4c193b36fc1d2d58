#pragma once

#include <cstdint>
#include <string>

namespace curatrix {

class CGalleryCollection;

// Progress status values of an installation run.
enum GalleryStatus : std::int32_t {
    kStatusDownloading = 1,
    kStatusInstalling = 2,
    kStatusUninstalling = 3,
    kStatusReading = 4,
    kStatusCanceled = 5,
    kStatusComplete = 6,
    kStatusFailed = 7,
};

// Receives the progress of an installation, on the engine's worker thread: the status, the
// collection concerned (or null), the current file, its percentage (0-100) and the
// percentage of the whole run.
class IGalleryObserver {
  public:
    virtual ~IGalleryObserver() = default;
    virtual void Progress(std::int32_t status, const CGalleryCollection* collection,
                          const std::string& file_name, std::int32_t percent,
                          std::int32_t overall) = 0;
};

}  // namespace curatrix
