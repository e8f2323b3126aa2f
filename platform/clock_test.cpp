#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(Clock, SecondsOfDayIsLocalTimeAndShifts) {
    ClockReset();
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    int32_t expect = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    int32_t got = SecondsOfDay();
    EXPECT_GE(got, 0);
    EXPECT_LT(got, 86400);
    // Allow for a second boundary (or midnight) between the two readings.
    EXPECT_TRUE(got - expect <= 1 && (got - expect >= 0 || got == 0)) << got << " " << expect;

    ClockShiftForTest(100);
    ClockShiftForTest(20);
    int32_t shifted = SecondsOfDay();
    EXPECT_TRUE((shifted - got + 86400) % 86400 >= 120 && (shifted - got + 86400) % 86400 <= 121);
    // A shift across midnight falls back to the small numbers.
    ClockReset();
    ClockShiftForTest(86400 - SecondsOfDay() + 5);
    EXPECT_LE(SecondsOfDay(), 7);
    ClockReset();
}

TEST(Clock, TicksFollowTheMonotonicClock) {
    uint64_t before = MonotonicMs();
    uint32_t ticks = BiosTicks();
    uint64_t after = MonotonicMs();
    EXPECT_GE(ticks, static_cast<uint32_t>(before * 182 / 10000));
    EXPECT_LE(ticks, static_cast<uint32_t>(after * 182 / 10000));
    DelayMs(30);
    EXPECT_GE(MonotonicMs() - after, 30u);
    DelayMs(0);
}

}  // namespace
