#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace curatrix {

// The code and text that downloads pass with every progress call.
inline constexpr std::int32_t kDownloadProgressCode = 5;
inline constexpr const char* kDownloadingDataText = "Downloading data...";

// Receives the progress of a download on the thread that downloads. A negative answer stops
// the download, which then fails with that answer.
class IDownloadProgress {
  public:
    virtual ~IDownloadProgress() = default;
    // done: bytes received so far; total: the announced length, 0 when unknown.
    [[nodiscard]] virtual HResult OnDownloadProgress(std::uint32_t done, std::uint32_t total,
                                                     std::int32_t code,
                                                     const std::string& text) = 0;
    // Asked about once a second while a download waits for the server and more often while
    // bytes arrive, so that a stalled download can be stopped too. True stops the download,
    // which then fails with E_ABORT. Called on the downloading thread; a cancel asked from
    // another thread must be read in a thread-safe way.
    [[nodiscard]] virtual bool CancelRequested() const { return false; }
};

}  // namespace curatrix
