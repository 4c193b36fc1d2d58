#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace curatrix {

// Runs a task on a thread of its own while the caller goes on with other work. When no
// thread can be had, the task runs on the caller's thread in Wait instead, so the work is
// done either way. Whatever the task throws comes out of Wait on the caller's thread.
class SideTask {
  public:
    explicit SideTask(std::function<void()> task);
    // Waits for the task; what it threw is dropped here (call Wait to see it).
    ~SideTask();
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Returns once the task has run; rethrows what it threw. Once only.
    void Wait();

  private:
    void Run() noexcept;

    std::function<void()> task_;
    std::exception_ptr thrown_;
    bool waited_ = false;
    std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace curatrix
