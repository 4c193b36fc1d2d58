/*
 * Tests ParseLomDate and FormatLomDate. The first test sweeps every half hour of 2008 in four
 * zones and compares each parse with what mktime gives for the same local calendar time. The
 * second test lists strings that must be accepted or rejected, and checks that formatting gives
 * back the parsed text. Both tests read a result of 0 from ParseLomDate as a rejection.
 */
#include "formats/lom_date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

// ParseLomDate must give what mktime gives for the local calendar time, including the hours
// around clock changes, in zones with whole-hour and half-hour changes.
TEST(LomDate, AgreesWithMktimeAcrossClockChanges) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"}) {
        SCOPED_TRACE(zone);
        // Each pass changes TZ, and the tzset call that follows makes mktime use the new zone for
        // this pass.
        test::ScopedEnv tz("TZ", zone);
        ::tzset();
        // These are the month lengths of 2008, a leap year, so February runs to the 29th. The
        // table only fits the year written into wanted and text.
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= kDays[month - 1]; ++day) {
                // Stepping every 30 minutes gives 48 times a day. That reaches both sides of each
                // whole-hour change and also the half-hour change of Australia/Lord_Howe.
                for (int minute = 0; minute < 24 * 60; minute += 30) {
                    std::tm wanted{};
                    wanted.tm_year = 2008 - 1900;
                    wanted.tm_mon = month - 1;
                    wanted.tm_mday = day;
                    wanted.tm_hour = minute / 60;
                    wanted.tm_min = minute % 60;
                    wanted.tm_sec = 15;
                    // A tm_isdst of -1 lets mktime choose whether daylight saving applies, which
                    // is what a local time with no offset needs. Skipped or repeated hours are
                    // settled the way mktime settles them.
                    wanted.tm_isdst = -1;
                    char text[64];
                    std::snprintf(text, sizeof text, "2008-%02d-%02dT%02d:%02d:15", month, day,
                                  minute / 60, minute % 60);
                    // ASSERT ends the test at the first mismatch, instead of reporting thousands
                    // of them.
                    ASSERT_EQ(ParseLomDate(text), std::mktime(&wanted)) << text;
                }
            }
        }
    }
    ::tzset();
}

// The cases show that the accepted years are 1971 through 2037. A time needs seconds after a T but
// not after a space, and a trailing Z is accepted.
TEST(LomDate, ParsesOnlyRealDatesInRange) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2008-02-29", true},
        {"2007-02-29", false},
        {"2007-04-31", false},
        {"1970-06-01", false},
        {"2038-01-01", false},
        {"2007-13-01", false},
        {"2007-06-01T25:00:00", false},
        {"2007-06-01T10:20", false},
        {"", false},
        {"2037-12-31T23:59:59", true},
        {"1971-01-01T00:00:00", true},
        {"garbage", false},
        // Every field has the width the writer gives it, and no sign or space.
        {"2007-006-01", false},
        {"2007-6-01", false},
        {"2007-06-1", false},
        {"02007-06-01", false},
        {"2007-06-011", false},
        {" 2007-06-01", false},
        {"2007-+6-01", false},
        {"2007-06-01T1:20:30", false},
        {"2007-06-01T", false},
        {"2007-06-01T10:20:300", false},
        {"2007-06-01T10:20:30Z", true},
        {"2007-06-01 10:20", true},
    };
    // A nonzero time means the text was accepted.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLomDate(c.text) != 0, c.valid) << c.text;
    }
    const auto time = ParseLomDate("2007-06-01T10:20:30");
    // With true the output has both date and time, and with false only the date. A date alone
    // parses as midnight of that day.
    EXPECT_EQ(FormatLomDate(time, true), "2007-06-01T10:20:30");
    EXPECT_EQ(FormatLomDate(time, false), "2007-06-01");
    EXPECT_EQ(ParseLomDate("2007-06-01"), ParseLomDate("2007-06-01T00:00:00"));
}

}  // namespace
}  // namespace curatrix
