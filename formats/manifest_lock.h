#pragma once

#include <mutex>

#include "platform/process.h"

namespace curatrix {

// The one process-wide recursive lock that serialises saving manifests, rebuilding the
// gallery manifest and every use of an open gallery manifest. A thread that holds it may
// take it again.
std::recursive_mutex& ManifestLock();

// Holds the manifest lock for its lifetime. With a wait hook (a GUI's event loop) the
// waiting thread keeps running the hook until the lock is free.
class ManifestLockGuard {
  public:
    explicit ManifestLockGuard(const WaitHook& hook = {});
    ~ManifestLockGuard() { ManifestLock().unlock(); }
    ManifestLockGuard(const ManifestLockGuard&) = delete;
    ManifestLockGuard& operator=(const ManifestLockGuard&) = delete;
};

}  // namespace curatrix
