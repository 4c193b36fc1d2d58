/*
 * Report records the status of every event, but the collection, file and overall percentage only
 * of downloading events, then forwards the event. OnDownloadProgress turns byte counts into a
 * percentage and forwards it with those remembered values. Forward hands each event to the primary
 * observer, then the secondary one, skipping any that is not set.
 */
#include "engine/gallery_progress_relay.h"

namespace curatrix {

void CGalleryInstallationMetaObserver::Report(std::int32_t status,
                                              const CGalleryCollection* collection,
                                              const std::string& file_name, std::int32_t percent,
                                              std::int32_t overall) {
    lastStatus_ = status;
    if (status == kStatusDownloading) {
        lastCollection_ = collection;
        lastFileName_ = file_name;
        lastPercent_ = percent;
        lastOverall_ = overall;
    }
    Forward(status, collection, file_name, percent, overall);
}

HResult CGalleryInstallationMetaObserver::OnDownloadProgress(std::uint32_t done,
                                                             std::uint32_t total, std::int32_t,
                                                             const std::string&) {
    // The product is taken in 64 bits so that done times 100 cannot wrap: done 50 of total 200
    // gives 25. A zero total gives 0 instead of dividing by zero.
    const std::int32_t percent =
        total == 0 ? 0 : static_cast<std::int32_t>(std::uint64_t{done} * 100 / total);
    Forward(lastStatus_, lastCollection_, lastFileName_, percent, lastOverall_);
    return S_OK;
}

void CGalleryInstallationMetaObserver::Forward(std::int32_t status,
                                               const CGalleryCollection* collection,
                                               const std::string& file_name, std::int32_t percent,
                                               std::int32_t overall) {
    if (target_ != nullptr) {
        target_->Progress(status, collection, file_name, percent, overall);
    }
    if (secondary_ != nullptr) {
        secondary_->Progress(status, collection, file_name, percent, overall);
    }
}

}  // namespace curatrix
