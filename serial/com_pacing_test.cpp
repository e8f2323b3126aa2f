#include "serial/com_pacing.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

// The pacing of a pty at 9600 bit/s (960 bytes a second) on the fake
// monotonic clock, which only DelayMs moves.
class PtyPacingTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ClockFakeMonotonicForTest(true);
        pacing_.linkRate = 960;
    }
    void TearDown() override { ClockFakeMonotonicForTest(false); }
    // Woken once 2 KB have drained (after `ms`: 2133 at 960 bytes a second):
    // four writes of 512 go whole, the fifth finds the pty full again
    // (whatever prompted the writes).
    void Wake(int writes = 4, uint32_t ms = 2133) {
        DelayMs(ms);
        for (int i = 0; i < writes; ++i) pacing_.Wrote(512, 512, true);
        pacing_.Wrote(0, 512, true);
    }
    // Seconds the reckoning gives the pty to take what it holds.
    double Ahead() const {
        return pacing_.pacedClearUs > MonotonicUs()
                   ? static_cast<double>(pacing_.pacedClearUs - MonotonicUs()) / 1e6
                   : 0;
    }
    OutputPacing pacing_;
};

// A pty and the line behind it take 20 KB at once: once the line shows
// itself slow, the reckoning holds that much ahead, and a refusal after an
// idle moment (the pty still full from before) is reckoned as full, not as
// the little written since.
TEST_F(PtyPacingTest, AFullPtyIsReckonedFullAfterAnIdleMoment) {
    pacing_.Wrote(20480, 24576, true);
    Wake();
    ASSERT_TRUE(pacing_.pace.Slow());
    EXPECT_EQ(pacing_.LimitedRate(), 960u);
    Wake();
    EXPECT_NEAR(Ahead(), 20480.0 / 960, 1.0);

    DelayMs(30000);  // all of it gone, by the reckoning
    pacing_.Wrote(2048, 4096, true);
    EXPECT_NEAR(Ahead(), 20480.0 / 960, 3.0) << "reckoned from the writes since the idle moment";
}

// A slow pty is reckoned at the link speed where its measured drain is
// near it (below, or up to twice), else at the measure; unmeasured it is
// not held at all (the link speed may understate the line, and a hold
// reckoned at it would starve the far end).
TEST_F(PtyPacingTest, TheLinkSpeedStandsForAMeasureNearIt) {
    EXPECT_EQ(pacing_.LimitedRate(), 0u) << "not yet judged slow";
    pacing_.Wrote(20480, 24576, true);
    pacing_.fullRate.Break();  // a hold: no full span yet
    DelayMs(300);
    pacing_.Wrote(100, 4096, true);
    ASSERT_TRUE(pacing_.pace.Slow());
    EXPECT_EQ(pacing_.LimitedRate(), 0u) << "held before it was measured";
    for (int i = 0; i < 4; ++i) {  // 100 bytes a second: looks at the wrong moments
        DelayMs(2000);
        pacing_.Wrote(200, 4096, true);
    }
    ASSERT_EQ(pacing_.fullRate.BytesPerSecond(), 100u);
    EXPECT_EQ(pacing_.LimitedRate(), 960u);
    for (int i = 0; i < 2; ++i) Wake(6);  // 3 KB a wake-up: pages beyond the drain
    ASSERT_EQ(pacing_.fullRate.BytesPerSecond(), 1440u);
    EXPECT_EQ(pacing_.LimitedRate(), 960u);
    pacing_.linkRate = 240;  // SPEED 2400 on a line that drains at 9600 bit/s
    for (int i = 0; i < 2; ++i) Wake();
    EXPECT_EQ(pacing_.LimitedRate(), 960u);
}

// A figure far above the link speed is taken as it is, until the pty
// refuses what that reckoning gave it room for: then it drains slower, and
// the link speed stands in.
TEST_F(PtyPacingTest, ARefusalUnderTheLeadShowsTheFigureTooHigh) {
    pacing_.Wrote(20480, 24576, true);
    Wake(10);  // 5 KB a wake-up: the buffer behind the pty still filling
    ASSERT_EQ(pacing_.LimitedRate(), 2400u);
    pacing_.wasLimited = true;  // as the lead limit's first look makes it
    DelayMs(20000);
    pacing_.Wrote(100, 512, true);
    EXPECT_EQ(pacing_.LimitedRate(), 960u);
}

// Without a SPEED the link speed is a default far below what a fast pty
// takes (15000 bytes a second here): a refusal under the lead is then a
// look at the wrong moment, not a sign that the line is that slow, and the
// hold it brings stays within what the pty can have held.
TEST_F(PtyPacingTest, ARefusalFarAboveTheLinkSpeedKeepsTheMeasure) {
    pacing_.linkRate = 240;
    pacing_.Wrote(20480, 24576, true);
    for (int i = 0; i < 30; ++i) Wake(4, 137);
    const uint64_t measured = pacing_.LimitedRate();
    ASSERT_GT(measured, 10000u);
    pacing_.wasLimited = true;
    for (int i = 0; i < 2; ++i) {
        DelayMs(500);
        pacing_.Wrote(100, 512, true);
        EXPECT_EQ(pacing_.LimitedRate(), measured);
        EXPECT_LT(Ahead(), 3.0) << "a hold reckoned at the default speed starves the far end";
    }
}

// The room the lead limit leaves now, on a port with data waiting.
int64_t LeadRoom(OutputPacing& pacing, bool offering = true, bool keepShort = false) {
    ComPortState p;
    p.usPerKByte = 1024u * 1000000 / 960;
    p.fifoLevel = offering ? 4096 : 0;
    p.keepLeadShort = keepShort;
    int64_t room = 0;
    uint64_t waitUs = 0;
    pacing.Lead(p, true, false, &room, &waitUs);
    return room;
}

// A pty that refused its first filling and wakes its writer only long
// after, when most of it has gone: in that time it drained no more than it
// held, so a drain near the link speed stands in from that first wake-up,
// before the pty is refilled to the brim; what the line still holds is the
// bucket's (pty and the buffer behind it). A fast pty, or a wait with
// nothing to offer, bounds nothing.
TEST_F(PtyPacingTest, AWakeUpLongAfterARefusalBoundsTheDrain) {
    struct Case {
        const char* what;
        uint64_t linkRate;
        uint32_t waitMs;
        bool offering, standsIn;
    } cases[] = {
        {"9600 bit/s, woken after 17.5 s", 960, 17500, true, true},
        {"9600 bit/s, woken after 4 s: 5 KB a second", 960, 4000, true, false},
        {"nothing offered meanwhile", 960, 17500, false, false},
        {"the 2400 bit/s default, a pty woken late on a loaded machine", 240, 5000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pacing_ = OutputPacing{};
        pacing_.linkRate = c.linkRate;
        pacing_.Wrote(20480, 24576, true);
        if (!c.offering) LeadRoom(pacing_, false);
        DelayMs(c.waitMs);
        pacing_.Wrote(2673, 2673, true);
        ASSERT_TRUE(pacing_.pace.Slow());
        EXPECT_EQ(pacing_.LimitedRate(), c.standsIn ? c.linkRate : 0u);
        if (!c.standsIn) {
            EXPECT_EQ(LeadRoom(pacing_), -1) << "held without a figure";
            continue;
        }
        // 20480 + 2673 written, 16800 gone: 6.6 s left in the line.
        EXPECT_EQ(LeadRoom(pacing_), 0);
        DelayMs(5000);
        EXPECT_EQ(LeadRoom(pacing_), 0);
        DelayMs(2000);
        const int64_t room = LeadRoom(pacing_);
        EXPECT_GT(room, 800);
        EXPECT_LE(room, 960) << "a second's lead";
        pacing_.Wrote(room, room, true);
        pacing_.WroteUrgent(2, true);
        DelayMs(1000);
        EXPECT_NEAR(LeadRoom(pacing_), 0.2 * 960, 5) << "the side channel's lead";
    }
}

// Reckoned at the link speed, the line holds no more than a full pty,
// whatever the bucket says: on a line faster than the link speed the
// bucket outgrows what it holds, and a hold on it would starve the far end.
TEST_F(PtyPacingTest, TheBucketCountsNoMoreThanAFullPty) {
    pacing_.Wrote(20480, 24576, true);
    DelayMs(17500);
    pacing_.Wrote(2673, 2673, true);
    ASSERT_EQ(pacing_.LimitedRate(), 960u);
    pacing_.Fill(60000, MonotonicUs());
    EXPECT_EQ(LeadRoom(pacing_), 0);
    DelayMs(20480 * 1000 / 960);
    EXPECT_GT(LeadRoom(pacing_), 0);
}

// The bucket drains at the link speed however often it is looked at: cut
// off at each look, it drained 6 bytes every 7 ms instead of 6.72.
TEST_F(PtyPacingTest, TheBucketDrainsAtTheLinkSpeedHoweverOftenItIsLookedAt) {
    pacing_.Fill(20000, MonotonicUs());
    for (int i = 0; i < 1000; ++i) {
        DelayMs(7);
        pacing_.Drain(MonotonicUs());
    }
    EXPECT_NEAR(static_cast<double>(pacing_.bucket), 20000 - 6720, 2);
}

// Urgent bytes shorten the lead while the side channel is in use.
TEST_F(PtyPacingTest, TheLeadIsShortWhileTheSideChannelIsInUse) {
    EXPECT_EQ(pacing_.LeadUs(), kKernelLeadUs);
    pacing_.WroteUrgent(2, true);
    EXPECT_EQ(pacing_.LeadUs(), kChatLeadUs);
    DelayMs(static_cast<uint32_t>(kChatLingerUs / 1000) + 1);
    EXPECT_EQ(pacing_.LeadUs(), kKernelLeadUs);
}

// While the operator talks with the peer the lead stays short, also long
// after the last pair: the next key must not wait behind a second of data.
TEST_F(PtyPacingTest, TheLeadStaysShortWhileTheOperatorTalksWithThePeer) {
    pacing_.Wrote(20480, 24576, true);
    for (int i = 0; i < 3; ++i) Wake();
    ASSERT_EQ(pacing_.LimitedRate(), 960u);
    LeadRoom(pacing_);  // held to its lead from here
    DelayMs(60000);     // all of it gone, by the reckoning
    const int64_t talking = LeadRoom(pacing_, true, true);
    EXPECT_EQ(pacing_.LeadUs(), kChatLeadUs);
    const int64_t quiet = LeadRoom(pacing_);
    EXPECT_EQ(pacing_.LeadUs(), kKernelLeadUs);
    EXPECT_LE(talking, static_cast<int64_t>(960 * kChatLeadUs / 1000000));
    EXPECT_GT(quiet, talking);
}

}  // namespace
