/*
 * Provides the one process-wide recursive manifest lock and a guard that either blocks on it or
 * polls it, running the hook about every 5 ms while waiting.
 */
#include "formats/manifest_lock.h"

#include <chrono>
#include <thread>

namespace curatrix {

std::recursive_mutex& ManifestLock() {
    static std::recursive_mutex lock;
    return lock;
}

ManifestLockGuard::ManifestLockGuard(const WaitHook& hook) {
    if (!hook) {
        ManifestLock().lock();
        return;
    }
    while (!ManifestLock().try_lock()) {
        hook();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace curatrix
