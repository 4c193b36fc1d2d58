#include "engine/gallery_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "platform/heap_setup.h"

namespace curatrix {

namespace {

// Lowers the calling thread alone, so only ever called on a worker this class started: on
// Linux a thread inherits its creator's nice value, so a lowered main thread would pass
// nice 19 on to every thread made after it, the GUI's included. Nice 19 rather than
// SCHED_IDLE: an idle-class worker could starve behind any busy process.
void LowerWorkerPriority() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
}

}  // namespace

CGalleryThreadBase::~CGalleryThreadBase() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

HResult CGalleryThreadBase::Start(bool synchronous) {
    if (synchronous) {
        ThreadProcedure();
        return S_OK;
    }
    try {
        thread_ = std::thread([this] {
            LowerWorkerPriority();
            AdviseHugePagesForThreadHeap();  // the gallery's models are built here
            ThreadProcedure();
        });
    } catch (const std::system_error&) {
        return E_FAIL;
    }
    return S_OK;
}

void CGalleryThreadBase::ThreadProcedure() {
    running_ = true;
    result_ = Run();
    running_ = false;
    if (observer_ != nullptr) {
        observer_->Finished(this);
    }
    {
        std::lock_guard lock(done_mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
}

void CGalleryThreadBase::Wait(const WaitHook& hook) {
    if (!thread_.joinable()) {
        return;
    }
    if (hook) {
        std::unique_lock lock(done_mutex_);
        while (!done_) {
            lock.unlock();
            hook();
            lock.lock();
            done_changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; });
        }
    }
    thread_.join();
}

}  // namespace curatrix
