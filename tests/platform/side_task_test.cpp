#include "platform/side_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace curatrix {
namespace {

TEST(SideTask, RunsBesideTheCallerAndHandsBackWhatItThrew) {
    // The task waits for the caller, so it cannot be running on the caller's thread.
    std::atomic<bool> caller_went_on = false;
    bool task_done = false;
    SideTask waiting([&] {
        while (!caller_went_on) {
        }
        task_done = true;
    });
    caller_went_on = true;
    waiting.Wait();
    EXPECT_TRUE(task_done);

    SideTask throwing([] { throw std::runtime_error("out of room"); });
    EXPECT_THROW(throwing.Wait(), std::runtime_error);
    EXPECT_NO_THROW(throwing.Wait());  // once only
}

TEST(SideTask, LeavingTheScopeWaitsForTheTaskAndDropsWhatItThrew) {
    std::atomic<int> steps = 0;
    {
        SideTask task([&] {
            for (int i = 0; i < 1000; ++i) {
                ++steps;
            }
            throw std::runtime_error("nobody asks");
        });
    }
    EXPECT_EQ(steps, 1000);
}

}  // namespace
}  // namespace curatrix
