// The controller's observer list: windows that go away before the controller take themselves
// off it, even while the controller is telling its observers something.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/page_fixture.h"

namespace curatrix {
namespace {

using test::PageFixture;

struct NamedObserver : ISetupObserver {
    NamedObserver(std::string name, std::vector<std::string>& heard)
        : name(std::move(name)), heard(heard) {}
    void OnReloading(CGalleryInstallation*) override { heard.push_back(name + " reloading"); }
    void OnStateRead(CGalleryInstallation*) override {
        heard.push_back(name + " read");
        if (onRead) {
            onRead();
        }
    }
    std::string name;
    std::vector<std::string>& heard;
    std::function<void()> onRead;
};

using SetupObserversTest = PageFixture;

TEST_F(SetupObserversTest, ARemovedObserverHearsNothingMoreEvenDuringANotification) {
    std::vector<std::string> heard;
    NamedObserver first("first", heard);
    NamedObserver second("second", heard);
    NamedObserver third("third", heard);
    setup_->AddObserver(&first);
    setup_->AddObserver(&second);
    setup_->AddObserver(&third);
    // The first one closes a window that held the second.
    first.onRead = [&] { setup_->RemoveObserver(&second); };
    ASSERT_TRUE(Reload());
    EXPECT_EQ(heard, (std::vector<std::string>{"first reloading", "second reloading",
                                               "third reloading", "first read", "third read"}));

    heard.clear();
    first.onRead = nullptr;
    setup_->RemoveObserver(&first);
    setup_->RemoveObserver(&second);  // no longer there: nothing happens
    ASSERT_TRUE(Reload());
    EXPECT_EQ(heard, (std::vector<std::string>{"third reloading", "third read"}));
}

}  // namespace
}  // namespace curatrix
