#include "driver/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/config_block.h"
#include "config/run.h"
#include "config/startup.h"
#include "console/status_window.h"
#include "driver/help.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/operator_menu.h"

namespace {

class ProgramScreenTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetProgram();
        ScreenReset(25);
        ConfigRestoreDefaults();
    }
    static uint8_t Ch(int col, int row) { return CellAt(col, row).ch; }
};

// The codes are line characters of code page 437. Style 1 is double throughout and style 4 single
// throughout; style 2 has single horizontals (196) with double verticals (186), and style 3 the
// reverse (205 with 179), so corners and joins differ in all four.
TEST_F(ProgramScreenTest, FrameCharactersOfEveryBoxStyle) {
    struct Style {
        int style;
        uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical, leftJoin,
            rightJoin;
    } styles[] = {
        {1, 201, 187, 200, 188, 205, 186, 204, 185},
        {2, 214, 183, 211, 189, 196, 186, 199, 182},
        {3, 213, 184, 212, 190, 205, 179, 198, 181},
        {4, 218, 191, 192, 217, 196, 179, 195, 180},
    };
    for (const Style& s : styles) {
        ScreenReset(25);
        // Left 3, top 2, right 77, bottom 20, with the divider on row 6 and the menu on row 18. No
        // edge touches the screen border, so the cells just outside can be probed too.
        DrawServiceFrame(3, 2, 77, 20, 6, 18, s.style);
        EXPECT_EQ(Ch(3, 2), s.topLeft) << s.style;
        EXPECT_EQ(Ch(77, 2), s.topRight) << s.style;
        EXPECT_EQ(Ch(3, 20), s.bottomLeft) << s.style;
        EXPECT_EQ(Ch(77, 20), s.bottomRight) << s.style;
        EXPECT_EQ(Ch(3, 6), s.leftJoin) << s.style;
        EXPECT_EQ(Ch(77, 6), s.rightJoin) << s.style;
        // Top edge, divider and bottom edge share one horizontal character; columns 4 and 76 are
        // the first and last cells between the verticals.
        for (int row : {2, 6, 20}) {
            EXPECT_EQ(Ch(4, row), s.horizontal) << s.style << " row " << row;
            EXPECT_EQ(Ch(76, row), s.horizontal) << s.style << " row " << row;
        }
        for (int row : {3, 10, 19}) {
            EXPECT_EQ(Ch(3, row), s.vertical) << s.style << " row " << row;
            EXPECT_EQ(Ch(77, row), s.vertical) << s.style << " row " << row;
        }
        EXPECT_EQ(Ch(2, 10), ' ');
        EXPECT_EQ(Ch(78, 10), ' ');
        // The menu row sits inside the frame here: (77 - 3) div 2 + 3 - 35 = 5.
        EXPECT_EQ(ScreenRowText(18).substr(4, 70),
                  "1-TRAN 2-RECV 3-SDOS 4-PARM 5-VIEW 6-MESG 7-CHAT 8-GAME 9-MAIL 10-EXIT");
        // The 70 menu characters cover columns 5 to 74, so the line must still show on both sides
        // of them.
        EXPECT_EQ(Ch(4, 18), s.horizontal);
        EXPECT_EQ(Ch(76, 18), s.horizontal);
    }
}

TEST_F(ProgramScreenTest, StartScreenColoursAndWorkArea) {
    ShowStartScreen();
    EXPECT_EQ(::OperatorMenu.ActiveFunction, 1);
    // Frame in colour 15 on the screen background 1; menu in 0 on 7.
    EXPECT_EQ(CellAt(1, 1).attr, 0x1F);
    EXPECT_EQ(CellAt(1, 25).attr, 0x1F);
    EXPECT_EQ(CellAt(5, 25).attr, 0x70);
    EXPECT_EQ(CellAt(74, 25).attr, 0x70);
    EXPECT_EQ(CellAt(75, 25).attr, 0x1F);
    EXPECT_EQ(ScreenRowText(25).substr(0, 5), std::string("\xC8\xCD\xCD\xCD") + "1");
    // The version line in the start-text colour at the top of the work area.
    EXPECT_EQ(ScreenRowText(9).substr(1, 20), "Kobalin version 1.60");
    EXPECT_EQ(CellAt(2, 9).attr, 0x1F);
    EXPECT_EQ(ScreenRowText(11).substr(1, 9), "WARNING! ");
    // Later output goes to the work area.
    WindowState w = SaveWindow();
    EXPECT_EQ(w.left, 2);
    EXPECT_EQ(w.top, 9);
    EXPECT_EQ(w.right, 78);
    EXPECT_EQ(w.bottom, 24);
}

TEST_F(ProgramScreenTest, NoWarningWhenATransferIsAskedFor) {
    // Mode 0 sets SendMode and mode 1 ReceiveMode, each on a fresh RunState, so either flag alone
    // must be enough to suppress the warning.
    for (int mode = 0; mode < 2; ++mode) {
        ScreenReset(25);
        ::Run = RunState{};
        (mode == 0 ? ::Run.SendMode : ::Run.ReceiveMode) = true;
        ShowStartScreen();
        EXPECT_EQ(ScreenDump().find("WARNING!"), std::string::npos) << mode;
    }
}

TEST_F(ProgramScreenTest, StartScreenEmptiesTheMessageHistoryButKeepsTheCount) {
    ShowMessage("one");
    ShowMessage("two");
    ShowStartScreen();
    EXPECT_EQ(Status.MessageHistoryCount, 0);
    EXPECT_EQ(Status.MessageCount, 2);
}

TEST(ProgramText, ClosingLinesNameTheExitCode) {
    EXPECT_EQ(ClosingLines(0),
              "Kobalin version 1.60\nOperation completed.\n\nExiting with errorlevel 0.\n");
    EXPECT_EQ(ClosingLines(1),
              "Kobalin version 1.60\nOperation completed.\n\nExiting with errorlevel 1.\n");
    ::Run = RunState{};
    // The exit code comes from the global run values, so they are cleared first; clearing them
    // again at the end keeps the error flag from reaching later tests.
    EXPECT_EQ(ProgramExitCode(), 0);
    SetExitError();
    EXPECT_EQ(ProgramExitCode(), 1);
    ::Run = RunState{};
}

TEST(ProgramText, HelpHasTwentyThreeLines) {
    std::string help = CommandLineHelpText();
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 23);
    EXPECT_EQ(help.substr(0, 34), "Kobalin command line options help\n");
}

}  // namespace

// The main loop on the fake clocks: its waits pass no real time, and the
// run ends on the very second the inactivity timeout runs out.
class MainLoopTest : public ProgramScreenTest {
   protected:
    // Noon is far from midnight, so subtracting it from the time of day gives the elapsed seconds
    // without a wrap.
    static constexpr int32_t kNoon = 12 * 3600;
    void SetUp() override {
        ProgramScreenTest::SetUp();
        KeyboardReset();
        ClockFreezeForTest(kNoon);
        ClockFakeMonotonicForTest(true);
    }
    // The clock and the key queue are global; a frozen time or a leftover key would carry over
    // into the next test.
    void TearDown() override {
        ClockReset();
        KeyboardReset();
    }
};

TEST_F(MainLoopTest, EndsFifteenSecondsAfterTheLastActivity) {
    // This sets the last activity to noon, so an exact 15 fails for a loop that ends a second
    // early as well as for one that ends late.
    StampActivity();
    MainLoop();
    EXPECT_EQ(SecondsOfDay() - kNoon, 15);
}

TEST_F(MainLoopTest, AKeyRestartsAFullFifteenSeconds) {
    ::Run.LastActivity = kNoon - 10;  // five seconds left
    // Without the key the run would end at noon plus 5. The key is taken at noon and restarts the
    // count, which moves the end to noon plus 15.
    KeyPush('x');
    MainLoop();
    EXPECT_EQ(SecondsOfDay() - kNoon, 15);
    // The loop must also have removed the key from the queue, not just noticed it.
    EXPECT_FALSE(KeyPressed());
}
