#include "i18n/text_format.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

TEST(FormatText, PlaceholdersTakeTheirArgumentsOnceInOrder) {
    // A path that holds "%s" must come out as it is, not be filled in again.
    EXPECT_EQ(FormatText("%s before %s, 100%%, %s and %x kept, %", {"/a%sb", "second"}),
              "/a%sb before second, 100%, %s and %x kept, %");
    EXPECT_EQ(FormatText("no arguments", {}), "no arguments");
}

}  // namespace
}  // namespace curatrix
