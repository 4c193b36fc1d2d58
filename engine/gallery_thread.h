#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/result.h"

namespace curatrix {

class CGalleryThreadBase;

class IGalleryThreadObserver {
  public:
    virtual ~IGalleryThreadObserver() = default;
    // Called on the worker thread after Run has returned.
    virtual void Finished(CGalleryThreadBase* thread) = 0;
};

// Base of every long operation: runs Run() on a new thread (or on the caller's), lets the
// caller wait while keeping its event loop going, and carries the result back. A thread it
// starts runs at the lowest priority (nice 19); a run on the caller's thread leaves that
// thread's priority as it is.
class CGalleryThreadBase {
  public:
    CGalleryThreadBase() = default;
    virtual ~CGalleryThreadBase();
    CGalleryThreadBase(const CGalleryThreadBase&) = delete;
    CGalleryThreadBase& operator=(const CGalleryThreadBase&) = delete;

    // Synchronous runs the operation on the calling thread and returns 0; otherwise starts a
    // worker thread at the lowest priority and returns 0, or E_FAIL when no thread could be
    // started.
    [[nodiscard]] HResult Start(bool synchronous);
    // Returns when the operation has ended. Without a hook this is a plain join; with one,
    // the hook runs repeatedly (a GUI passes its event loop) until the worker is done.
    void Wait(const WaitHook& hook = {});

    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool IsCancelled() const { return cancel_.load(std::memory_order_relaxed); }
    [[nodiscard]] bool IsRunning() const { return running_.load(); }
    [[nodiscard]] HResult Result() const { return result_.load(); }
    void SetObserver(IGalleryThreadObserver* observer) { observer_ = observer; }

  protected:
    [[nodiscard]] virtual HResult Run() = 0;

  private:
    void ThreadProcedure();

    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    std::atomic<HResult> result_{S_OK};
    IGalleryThreadObserver* observer_ = nullptr;
    std::thread thread_;
    std::mutex done_mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
};

}  // namespace curatrix
