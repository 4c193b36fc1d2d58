#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

// One run at a time on a gallery (or a download folder): an exclusive advisory lock (flock)
// on a file in a folder below it, held from the start of a run to its end. Unlike the
// single-instance lock, which lives in one user's temporary folder, every user and every
// scheduled job that works on the gallery sees this one. The kernel drops it when the
// process dies, however it dies.
class GalleryLock {
  public:
    static constexpr std::string_view kFileName = ".curatrix-lock";
    // Returned by Acquire when another run still holds the lock after the wait.
    static constexpr HResult kHeldByAnotherRun = static_cast<HResult>(0x80070000u | EWOULDBLOCK);

    GalleryLock() = default;
    ~GalleryLock() = default;  // the descriptor goes, and with it the lock
    GalleryLock(const GalleryLock&) = delete;
    GalleryLock& operator=(const GalleryLock&) = delete;

    // Takes the lock on "<gallery>/<folder_name>/.curatrix-lock" (folder and file made as
    // needed, the folder never through a symbolic link), trying again until `wait` has passed
    // while another run holds it. kHeldByAnotherRun then; the errno code when the file
    // cannot be made.
    [[nodiscard]] HResult Acquire(const std::filesystem::path& gallery,
                                  std::string_view folder_name, std::chrono::milliseconds wait);
    [[nodiscard]] bool held() const { return file_.valid(); }

    // Deletes the lock file while still holding the lock, then lets it go, so that a run that
    // removes the folder finds it empty. A run waiting on the deleted file notices that it
    // is gone and locks a fresh one. S_OK, or why the file could not be deleted (the lock
    // is let go all the same).
    [[nodiscard]] HResult ReleaseAndDelete();

  private:
    UniqueFd folder_;
    UniqueFd file_;
};

}  // namespace curatrix
