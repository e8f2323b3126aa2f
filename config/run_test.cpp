#include "config/run.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

TEST(RunClock, SecondsSinceActivity) {
    ::Run = RunState{};
    ClockFreezeForTest(12 * 3600);
    StampActivity();
    EXPECT_EQ(SecondsSinceActivity(), 0);
    ClockShiftForTest(7);
    EXPECT_EQ(SecondsSinceActivity(), 7);
    // The exit timer may put the last activity ahead of now.
    ::Run.LastActivity = SecondsOfDay() + 15;
    EXPECT_EQ(SecondsSinceActivity(), -15);
    ::Run = RunState{};
    ClockReset();
}

TEST(RunClock, ActivityBeforeMidnightCountsAcrossIt) {
    ::Run = RunState{};
    ClockFreezeForTest(10);  // 00:00:10
    // 23:59:50, on the clock of the day before.
    ::Run.LastActivity = 24 * 3600 - 10;
    EXPECT_EQ(SecondsSinceActivity(), 20);
    ClockShiftForTest(-11);  // 23:59:59, the same day
    EXPECT_EQ(SecondsSinceActivity(), 9);
    ::Run = RunState{};
    ClockReset();
}

TEST(RunClock, ExitErrorOnceSetStaysSet) {
    ::Run = RunState{};
    EXPECT_EQ(::Run.ExitError, 0);
    SetExitError();
    SetExitError();
    EXPECT_EQ(::Run.ExitError, 1);
    ::Run = RunState{};
}

}  // namespace
