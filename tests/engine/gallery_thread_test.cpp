#include "engine/gallery_thread.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

class CountingThread : public CGalleryThreadBase, public IGalleryThreadObserver {
public:
    HResult Run() override {
        ran_on_ = std::this_thread::get_id();
        return IsCancelled() ? E_ABORT : S_FALSE;
    }
    void Finished(CGalleryThreadBase* thread) override { finished_by_ = thread; }
    std::thread::id ran_on_;
    CGalleryThreadBase* finished_by_ = nullptr;
};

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

}  // namespace
}  // namespace curatrix
