#include "driver/run.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

TEST(RunClock, SecondsSinceActivity) {
    ::Run = RunState{};
    StampActivity();
    EXPECT_LE(SecondsSinceActivity(), 1);
    EXPECT_GE(SecondsSinceActivity(), 0);
    // The exit timer may put the last activity ahead of now.
    ::Run.LastActivity = SecondsOfDay() + 15;
    EXPECT_GE(SecondsSinceActivity(), -15);
    EXPECT_LE(SecondsSinceActivity(), -14);
    ::Run = RunState{};
}

TEST(RunClock, ActivityBeforeMidnightCountsAcrossIt) {
    ::Run = RunState{};
    // Ten seconds ago, on the clock of the day before.
    ::Run.LastActivity = SecondsOfDay() + 24 * 3600 - 10;
    EXPECT_GE(SecondsSinceActivity(), 10);
    EXPECT_LE(SecondsSinceActivity(), 11);
    ::Run = RunState{};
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
