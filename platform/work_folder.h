#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

// A private folder of one run in a shared folder ("gallery", "gallery1", ... in the temporary
// folder) that later runs can tell apart from the folder of a run that is still alive: the
// run holds an exclusive flock on a lock file inside it for the folder's whole life, and the
// kernel lets the lock go when the process dies, however it dies. A folder whose lock anyone
// can take belongs to a run that is gone (RemoveAbandonedWorkFolders).
class WorkFolder {
  public:
    static constexpr std::string_view kLockName = ".curatrix-work-lock";

    WorkFolder() = default;
    ~WorkFolder() { Remove(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Makes the first of <base>, <base>1, <base>2, ... that does not exist in `parent` (made
    // with its parents), private to the owner (0700), and locks it. The lock file appears
    // under its name only once it is locked, so no one ever sees the folder of a live run
    // with a lock that can be taken. The errno code on failure.
    [[nodiscard]] HResult Create(const std::filesystem::path& parent, std::string_view base);

    const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] bool held() const { return lock_.valid(); }

    // Removes the folder with everything in it, then lets the lock go.
    void Remove();
    // Lets the lock go and forgets the folder, which stays (a folder that never was a work
    // folder of this run's own, such as a download folder, is not removed).
    void Release();

  private:
    std::filesystem::path path_;
    UniqueFd lock_;
};

// Removes the folders <base>, <base>N directly in `parent` that runs no longer alive left
// behind: folders (not links) of this user, private to the owner, that hold a lock file whose
// lock can be taken, and empty ones without a lock file (a run whose removal of its folder
// failed half way leaves one). A folder with content but no lock file (the user's own,
// another program's) is never touched, and neither is one whose lock a live run holds.
// Returns how many folders were removed.
std::size_t RemoveAbandonedWorkFolders(const std::filesystem::path& parent, std::string_view base);

}  // namespace curatrix
