#include "engine/gallery_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/test_support.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace curatrix {
namespace {

class CountingThread : public CGalleryThreadBase, public IGalleryThreadObserver {
  public:
    HResult Run() override {
        ran_on_ = std::this_thread::get_id();
        niceness_ = test::ThreadNiceness();
        return IsCancelled() ? E_ABORT : S_FALSE;
    }
    void Finished(CGalleryThreadBase* thread) override { finished_by_ = thread; }
    std::thread::id ran_on_;
    int niceness_ = 0;
    CGalleryThreadBase* finished_by_ = nullptr;
};

// Runs until the waiting side's hook has been called once: a Wait that never calls its hook
// leaves the worker to give up (the bound only keeps a broken Wait from hanging the test).
class HookGatedThread : public CGalleryThreadBase {
  public:
    HResult Run() override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return hooked_; })
                   ? S_OK
                   : E_FAIL;
    }
    void Hooked() {
        {
            std::lock_guard lock(mutex_);
            hooked_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hooked_ = false;
};

TEST(GalleryThread, WaitKeepsCallingItsHookWhileTheWorkerRuns) {
    HookGatedThread worker;
    ASSERT_EQ(worker.Start(false), S_OK);
    int hook_calls = 0;
    worker.Wait([&] {
        ++hook_calls;
        worker.Hooked();
    });
    EXPECT_GE(hook_calls, 1);
    EXPECT_EQ(worker.Result(), S_OK);  // the hook ran before the worker could end
}

TEST(GalleryThread, RunsOnItsOwnThreadOrTheCallersAndReportsBack) {
    CountingThread worker;
    worker.SetObserver(&worker);
    ASSERT_EQ(worker.Start(false), S_OK);
    int hook_calls = 0;
    worker.Wait([&] { ++hook_calls; });
    EXPECT_EQ(worker.Result(), S_FALSE);
    EXPECT_NE(worker.ran_on_, std::this_thread::get_id());
    EXPECT_EQ(worker.finished_by_, &worker);
    EXPECT_FALSE(worker.IsRunning());

    CountingThread inline_run;
    inline_run.Cancel();
    ASSERT_EQ(inline_run.Start(true), S_OK);
    inline_run.Wait();
    EXPECT_EQ(inline_run.ran_on_, std::this_thread::get_id());
    EXPECT_EQ(inline_run.Result(), E_ABORT);
}

// A worker runs at nice 19; the caller's thread keeps its own priority either way, and so do
// the threads it starts later (a thread inherits its creator's nice value).
TEST(GalleryThread, OnlyAWorkerThreadIsLowered) {
    if (test::ThreadNiceness() >= 19 &&
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 0) != 0) {
        GTEST_SKIP() << "this test runs at nice 19 already and may not raise its priority";
    }
    const int own = test::ThreadNiceness();

    CountingThread inline_run;
    ASSERT_EQ(inline_run.Start(true), S_OK);
    EXPECT_EQ(inline_run.niceness_, own);
    EXPECT_EQ(test::ThreadNiceness(), own);

    CountingThread worker;
    ASSERT_EQ(worker.Start(false), S_OK);
    worker.Wait();
    EXPECT_EQ(worker.niceness_, 19);
    EXPECT_EQ(test::ThreadNiceness(), own);

    int later = -100;
    std::thread([&] { later = test::ThreadNiceness(); }).join();
    EXPECT_EQ(later, own);
}

}  // namespace
}  // namespace curatrix
