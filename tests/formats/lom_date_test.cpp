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
        test::ScopedEnv tz("TZ", zone);
        ::tzset();
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= kDays[month - 1]; ++day) {
                for (int minute = 0; minute < 24 * 60; minute += 30) {
                    std::tm wanted{};
                    wanted.tm_year = 2008 - 1900;
                    wanted.tm_mon = month - 1;
                    wanted.tm_mday = day;
                    wanted.tm_hour = minute / 60;
                    wanted.tm_min = minute % 60;
                    wanted.tm_sec = 15;
                    wanted.tm_isdst = -1;
                    char text[64];
                    std::snprintf(text, sizeof text, "2008-%02d-%02dT%02d:%02d:15", month, day,
                                  minute / 60, minute % 60);
                    ASSERT_EQ(ParseLomDate(text), std::mktime(&wanted)) << text;
                }
            }
        }
    }
    ::tzset();
}

}  // namespace
}  // namespace curatrix
