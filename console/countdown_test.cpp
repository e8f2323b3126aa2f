#include "console/countdown.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_block.h"
#include "config/run.h"
#include "config/startup.h"
#include "console/status_window.h"
#include "driver/program.h"
#include "platform/clock.h"
#include "platform/screen.h"

namespace {

class CountdownTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ConfigRestoreDefaults();
        ScreenReset(25);
        ResetProgram();
        // Noon on a held clock: a second passes only when a test says so.
        ClockFreezeForTest(12 * 3600);
        StampActivity();
        Window(2, 9, 78, 24);
        TextColor(2);
        GotoXY(5, 4);
    }
    void TearDown() override { ClockReset(); }
    static std::string Line(int row) { return ScreenRowText(row).substr(3, 41); }
};

TEST_F(CountdownTest, ShowsTheSecondsLeftAndTheKeys) {
    ::Run.LastActivity = SecondsOfDay() - (kInactivitySeconds - 2);
    ShowCountdown();
    EXPECT_EQ(Line(3), "Kobalin will exit in 2 seconds.          ");
    EXPECT_EQ(ScreenRowText(5).substr(7, 32), "Press [any key]   to extend time");
    EXPECT_EQ(ScreenRowText(6).substr(7, 29), "Press [F10]       to exit now");
    EXPECT_EQ(ScreenRowText(7).substr(7, 41), "Press [ALT-T]     to toggle timeout check");
    EXPECT_EQ(CellAt(4, 3).attr & 0x0F, CfgByte(CfgColourTimeout));
    // The work area's window, cursor and colour are as they were.
    EXPECT_EQ(WhereX(), 5);
    EXPECT_EQ(WhereY(), 4);
    EXPECT_EQ(TextAttr() & 0x0F, 2);
    EXPECT_EQ(Screen.win.top, 9);
}

TEST_F(CountdownTest, RedrawsAtMostOnceASecondUnlessAskedTo) {
    ShowCountdown();
    EXPECT_EQ(Line(3).substr(0, 32), "Kobalin will exit in 15 seconds.");
    ::Run.TimeoutTestOn = false;
    ShowCountdown();  // the same second: not drawn again
    EXPECT_EQ(Line(3).substr(0, 32), "Kobalin will exit in 15 seconds.");
    ClockShiftForTest(1);
    ShowCountdown();
    EXPECT_EQ(Line(3), "Timeout testing has been deactivated.    ");
    ::Run.TimeoutTestOn = true;
    ShowCountdown();  // the same second again
    EXPECT_EQ(Line(3), "Timeout testing has been deactivated.    ");
    ::Run.TimeoutTestOn = false;
    CountdownRedrawSoon();
    ShowCountdown();
    EXPECT_EQ(Line(3), "Timeout testing has been deactivated.    ");
    // Back on: the shorter text leaves nothing of the longer one behind.
    ::Run.TimeoutTestOn = true;
    CountdownRedrawSoon();
    ShowCountdown();
    EXPECT_EQ(Line(3), "Kobalin will exit in 14 seconds.         ");
}

TEST_F(CountdownTest, TakesTheStatusRegionFromTheLabels) {
    ShowStatusLabels();
    // Marks this second as drawn. The call below still draws, because clearing the labels resets
    // the stored second.
    Countdown.CountdownShownAt = SecondsOfDay();
    ShowCountdown();
    EXPECT_FALSE(Status.StatusLabelsShown);
    EXPECT_EQ(Line(3).substr(0, 32), "Kobalin will exit in 15 seconds.");
    // Row 2 held the first label line and the countdown writes nothing there, so blanks prove that
    // the region was cleared.
    EXPECT_EQ(ScreenRowText(2).substr(1, 20), std::string(20, ' '));
}

}  // namespace
