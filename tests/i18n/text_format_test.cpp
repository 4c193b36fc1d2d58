#include "i18n/text_format.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

TEST(FormatText, PlaceholdersTakeTheirArgumentsOnceInAnyOrder) {
    // A path that holds "%2" must come out as it is, not be filled in again.
    EXPECT_EQ(FormatText("%2 before %1, 100%%, %3 and %x kept, %", {"/a%2b", "second"}),
              "second before /a%2b, 100%, %3 and %x kept, %");
    EXPECT_EQ(FormatText("no arguments", {}), "no arguments");
}

}  // namespace
}  // namespace curatrix
