#include "platform/side_task.h"

#include <system_error>
#include <utility>

namespace curatrix {

SideTask::SideTask(std::function<void()> task) : task_(std::move(task)) {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // no thread to be had: Wait runs the task
    }
}

SideTask::~SideTask() {
    if (!waited_) {
        try {
            Wait();
        } catch (...) {
            // the caller left without asking for the outcome
        }
    }
}

void SideTask::Wait() {
    if (waited_) {
        return;
    }
    waited_ = true;
    if (thread_.joinable()) {
        thread_.join();
    } else {
        Run();
    }
    if (thrown_) {
        std::rethrow_exception(std::exchange(thrown_, nullptr));
    }
}

void SideTask::Run() noexcept {
    try {
        task_();
    } catch (...) {
        thrown_ = std::current_exception();
    }
}

}  // namespace curatrix
