#pragma once

#include <filesystem>
#include <string_view>

namespace curatrix {

// A process-wide named lock that stands in for a named mutex: an advisory lock (flock) on
// a file named after the lock's name in the given folder. The kernel releases it when the
// process ends, however it ends.
class InstanceLock {
  public:
    InstanceLock(const std::filesystem::path& folder, std::string_view name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when another process held the lock at construction (the named mutex "already
    // existed"). A lock file that cannot be opened at all does not count as another instance.
    [[nodiscard]] bool AlreadyHeld() const { return already_held_; }

  private:
    int fd_ = -1;
    bool already_held_ = false;
};

}  // namespace curatrix
