#include "games/games_menu.h"

#include "tests/support/games.h"
#include "games/tetris.h"

namespace {

using games_test::GameTest;

TEST_F(GameTest, F8ShowsTheMenu) {
    Press(ScanF8);
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionGamesMenu);
    ExpectGolden("menu.txt");
    EXPECT_EQ(support::WorkCell(4, 2).attr & 0x0F, 7);
}

TEST_F(GameTest, MenuKeysPickTheirGame) {
    struct Case {
        char key;
        uint8_t function;
        const char* firstLine;  // work-area row 1 after the pick
    };
    const Case cases[] = {
        {'2', FunctionGuessANumber,
         "I will pick a number between 1 and 1000. You will get 9 tries"},
        {'3', FunctionBlackjack,
         "Seems like you are out of cash. We'll spot you $2000 to get started."},
        {'4', FunctionNone, "Trivia file not found."},
    };
    for (const Case& c : cases) {
        Press(ScanF8);
        Type(std::string(1, c.key));
        EXPECT_EQ(OperatorMenu.ActiveFunction, c.function) << c.key;
        EXPECT_EQ(support::WorkRow(1), c.firstLine) << c.key;
    }
}

TEST_F(GameTest, FourInARowNeedsAPeerAndOtherKeysDoNothing) {
    Press(ScanF8);
    Type("x0");
    EXPECT_EQ(support::WorkRow(8), "Select > _");
    Type("1");
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionGamesMenu);
    EXPECT_EQ(support::WorkRow(12), "Only available when connected to another Kobalin!");
    EXPECT_EQ(support::WorkRow(2), "   1. Four-In-A-Row         [Two-Player]");
}

TEST_F(GameTest, FiveStartsKoTetrisOnTheNextPollAndLeavesTheMenuActive) {
    Press(ScanF8);
    Type("5");
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionGamesMenu);
    EXPECT_EQ(OperatorMenu.SdosPending, TetrisStarting);
    EXPECT_TRUE(OperatorWorkPending());
    PollOperatorKeys();
    EXPECT_EQ(OperatorMenu.SdosPending, TetrisRunning);
    EXPECT_EQ(support::WorkRow(2).substr(53), "Lft-Arrow: Move Left");
}

}  // namespace
