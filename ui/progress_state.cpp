/*
 * Folds engine notifications into the texts the progress window shows. Apply maps the status value
 * to its translated line, sets or clears the summary by the kind of run, keeps the collection
 * title and, outside the simple form, copies the file name and both bar values. BeginCanceling
 * fixes the status line, and every later Apply leaves status and summary alone.
 */
#include "ui/progress_state.h"

#include "engine/gallery_observer.h"
#include "i18n/resource_manager.h"

namespace curatrix {

std::string ProgressState::StatusText(std::int32_t status) {
    switch (status) {
        case kStatusDownloading:
            return GetString("Downloading...");
        case kStatusInstalling:
            return GetString("Installing...");
        case kStatusUninstalling:
            return GetString("Uninstalling...");
        case kStatusReading:
            return GetString("Reading...");
        case kStatusCanceled:
            return GetString("Canceled...");
        case kStatusComplete:
            return GetString("Complete.");
        case kStatusFailed:
            return GetString("Failed.");
        default:
            // An unknown value yields an empty string, so Apply blanks the status line for it.
            return {};
    }
}

std::string ProgressState::FileName(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

void ProgressState::Apply(std::int32_t status, const std::string* collection_title,
                          const std::string& file_path, std::int32_t percent,
                          std::int32_t overall) {
    // While canceling, the status and summary keep what BeginCanceling and earlier notifications
    // left.
    if (!canceling_) {
        texts_.status = StatusText(status);
        // Downloads and installs name the run; removals clear the line; the other states
        // leave whatever the run last said there.
        if (status == kStatusDownloading || status == kStatusInstalling) {
            texts_.summary = GetString("Installing new Gallery Content");
        } else if (status == kStatusUninstalling) {
            texts_.summary.clear();
        }
    }
    // A null title keeps the previous collection's title on screen.
    if (collection_title != nullptr) {
        texts_.title = *collection_title;
    }
    // The simple form never fills file or bars, so they stay empty and zero.
    if (!simple_) {
        texts_.file = FileName(file_path);
        texts_.item = percent;
        texts_.overall = overall;
    }
}

bool ProgressState::BeginCanceling() {
    if (canceling_) {
        return false;
    }
    // The flag is set before the text, and both happen only once; a second call returns false and
    // changes nothing.
    canceling_ = true;
    texts_.status = GetString("Canceling...");
    return true;
}

}  // namespace curatrix
