/*
 * Checks the time of day, the BIOS ticks and the monotonic clock, partly against the real clock
 * and partly with the test controls. Those controls change state shared by the whole process, so
 * tests that use them end with ClockReset.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(Clock, SecondsOfDayIsLocalTimeAndShifts) {
    ClockReset();
    for (int32_t shift : {0, 100, 86400 - 7}) {
        ClockReset();
        ClockShiftForTest(shift);
        // Read again when a second boundary fell between the readings.
        time_t before, after;
        int32_t got;
        do {
            before = time(nullptr);
            got = SecondsOfDay();
            after = time(nullptr);
        } while (before != after);
        const time_t then = before + shift;
        struct tm tm;
        localtime_r(&then, &tm);
        EXPECT_EQ(got, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) << shift;
    }
    ClockReset();
}

TEST(Clock, AFrozenTimeOfDayMovesOnlyByShiftsAndWrapsAtMidnight) {
    ClockReset();
    ClockFreezeForTest(86399);
    EXPECT_EQ(SecondsOfDay(), 86399);
    // Shifts add up: 86399 + 2 wraps to 1, the total of -3 gives 86396, and the total of 117 gives
    // 86516 - 86400 = 116.
    ClockShiftForTest(2);
    EXPECT_EQ(SecondsOfDay(), 1);
    ClockShiftForTest(-5);
    EXPECT_EQ(SecondsOfDay(), 86396);
    ClockShiftForTest(120);
    EXPECT_EQ(SecondsOfDay(), 116);
    ClockReset();
    ClockFreezeForTest(43200);
    EXPECT_EQ(SecondsOfDay(), 43200) << "the reset cleared the shift";
    ClockFreezeForTest(-1);
    EXPECT_NE(SecondsOfDay(), -1);
    ClockReset();
}

TEST(Clock, TicksFollowTheMonotonicClock) {
    uint64_t before = MonotonicMs();
    uint32_t ticks = BiosTicks();
    uint64_t after = MonotonicMs();
    // The tick reading lies between two millisecond readings, so its value must too.
    EXPECT_GE(ticks, static_cast<uint32_t>(before * 182 / 10000));
    EXPECT_LE(ticks, static_cast<uint32_t>(after * 182 / 10000));
    EXPECT_GE(MonotonicUs() / 1000, after);
}

TEST(Clock, TheFakeMonotonicClockMovesOnlyByDelays) {
    ClockFakeMonotonicForTest(true);
    const uint64_t start = MonotonicUs();
    EXPECT_EQ(MonotonicUs(), start);
    DelayMs(30);
    EXPECT_EQ(MonotonicUs() - start, 30000u);
    DelayMs(0);
    DelayMs(1000);
    // Both delays are whole milliseconds, so the fraction lost in the division is the same on both
    // sides and the difference is exact.
    EXPECT_EQ(MonotonicMs() - start / 1000, 1030u);
    // 18.2 ticks a second.
    const uint32_t ticks = BiosTicks();
    DelayMs(10000);
    EXPECT_EQ(BiosTicks() - ticks, 182u);
    ClockFakeMonotonicForTest(false);
    EXPECT_GE(MonotonicUs(), start) << "the real clock is back";
    ClockReset();
}

}  // namespace
