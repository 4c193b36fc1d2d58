#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/download_progress.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_observer.h"
#include "platform/result.h"

namespace curatrix {

// Relays progress from the engine and from downloads to the observers of the owner (the
// progress window, and a second one the owner may add). It remembers the last status,
// collection, file and overall percentage, so a download's byte counts can be reported as
// the current file's percentage. It answers a download's cancel question from the engine's
// cancel flag, so that a cancel stops a download that is waiting for bytes.
class CGalleryInstallationMetaObserver : public IDownloadProgress {
  public:
    explicit CGalleryInstallationMetaObserver(const std::atomic<bool>& cancel) : cancel_(cancel) {}

    void SetTarget(IGalleryObserver* target) { target_ = target; }
    void SetSecondaryTarget(IGalleryObserver* target) { secondary_ = target; }

    void Report(std::int32_t status, const CGalleryCollection* collection,
                const std::string& file_name, std::int32_t percent, std::int32_t overall);

    // Always 0: a download is stopped by the cancel question only.
    [[nodiscard]] HResult OnDownloadProgress(std::uint32_t done, std::uint32_t total,
                                             std::int32_t code, const std::string& text) override;
    bool CancelRequested() const override { return cancel_.load(std::memory_order_relaxed); }

  private:
    void Forward(std::int32_t status, const CGalleryCollection* collection,
                 const std::string& file_name, std::int32_t percent, std::int32_t overall);

    const std::atomic<bool>& cancel_;
    IGalleryObserver* target_ = nullptr;
    IGalleryObserver* secondary_ = nullptr;
    std::int32_t lastStatus_ = 0;
    const CGalleryCollection* lastCollection_ = nullptr;
    std::string lastFileName_;
    std::int32_t lastPercent_ = 0;
    std::int32_t lastOverall_ = 0;
};

}  // namespace curatrix
