/*
 * Tests two text helpers: SizeText renders a byte count with a unit, and CompareVersionText orders
 * version strings as plain text. The size cases fix where each unit starts and when one decimal is
 * shown, and a second test checks that a comma-decimal locale does not change the output. The
 * version cases check the sign of each comparison in both directions, including characters outside
 * the Basic Multilingual Plane.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "engine/size_text.h"
#include "engine/version_text.h"

namespace curatrix {
namespace {

TEST(SizeTextTest, UnitsAndDecimals) {
    // The unit changes exactly at each power of 1024. Under 10 units one decimal is shown, so
    // 10239 bytes (9.999 KB) prints as 10.0 KB, while 10 units and more show whole units without
    // rounding up, so 1048575 bytes stays 1023 KB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},    {1024, "1.0 KB"},
        {1536, "1.5 KB"},        {10239, "10.0 KB"},      {10240, "10 KB"},
        {1048575, "1023 KB"},    {1048576, "1.0 MB"},     {10485759, "10.0 MB"},
        {10485760, "10 MB"},     {1073741823, "1023 MB"}, {1073741824, "1.0 GB"},
        {4294967295u, "4.0 GB"}, {5368709120u, "5.0 GB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(SizeText(bytes), text) << bytes;
    }
}

TEST(SizeTextTest, DecimalPointDoesNotFollowTheLocale) {
    // Tries two comma-decimal locales and skips the test when neither is installed.
    const char* chosen = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (chosen == nullptr) {
        chosen = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    const std::string text = SizeText(1536);
    // The C locale is restored before the check, so other tests do not run under the comma locale.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "1.5 KB");
}

TEST(VersionTextTest, PlainTextOrderByUtf16Units) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.0", "1.0", 0},
        {"", "", 0},
        {"", "0", -1},
        {"2.0", "10.0", 1},
        {"1.0", "1.0.1", -1},
        {"1.0a", "1.0B", 1},   // case counts
        {"\xC3\xA9", "z", 1},  // U+00E9 after ASCII
        // U+FF21 (EF BC A1) against U+1F600 (F0 9F 98 80): bytes say less, but in UTF-16
        // U+FF21 is one unit above the lead surrogate D83D.
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", 1},
        {"1\xF0\x9F\x98\x80", "1\xEE\x80\x80", -1},  // U+1F600 before U+E000
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersionText(c.a, c.b), c.order) << c.a << " / " << c.b;
        // Swapping the arguments must negate the result, which for the equal pairs means 0 again.
        EXPECT_EQ(CompareVersionText(c.b, c.a), -c.order) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace curatrix
