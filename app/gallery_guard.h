#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "app/run_reporter.h"
#include "platform/gallery_lock.h"
#include "platform/result.h"

namespace curatrix {

// The folders of an unattended run: the lock that keeps one run at a time on a gallery (or
// a download folder), the destination folder the run makes and the record folder it
// empties. Each failure is reported with what the user can do about it.
class CGalleryGuard {
  public:
    explicit CGalleryGuard(CRunReporter& report) : report_(report) {}

    // One run at a time per gallery; false (with the reason shown) when another run keeps it.
    // `destination_helps`: whether the mode could work on another folder given with
    // /destination, which the message then offers when this user may not write the gallery.
    [[nodiscard]] bool Lock(const std::filesystem::path& gallery, std::string_view folder,
                            bool destination_helps);
    // Lets the lock go at the end of a run.
    void Release();
    // Deletes the lock's file in `records` and lets the lock go, before the folder that
    // holds it is removed; false, with the cause reported, when the file stays.
    [[nodiscard]] bool ReleaseAndDeleteLock(const std::filesystem::path& records);
    // Makes the folder given with /destination; false, with the cause reported, when it
    // cannot be made.
    [[nodiscard]] bool CreateDestination(const std::filesystem::path& destination);
    // Removes a folder that the run emptied; false, with the cause reported, when it stays.
    [[nodiscard]] bool RemoveEmptiedFolder(const std::filesystem::path& folder);

  private:
    // True, with the message shown, when `cause` says that this user may not make or write
    // the gallery.
    [[nodiscard]] bool FailIfNotThisUsers(const std::filesystem::path& gallery, HResult cause,
                                          bool destination_helps);

    CRunReporter& report_;
    GalleryLock lock_;

    // How long a run waits for another run on the same gallery to end.
    static constexpr std::chrono::seconds kGalleryLockWait{10};
};

}  // namespace curatrix
