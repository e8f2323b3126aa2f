#include "games/tetris.h"

#include "tests/support/games.h"

namespace {

using games_test::GameTest;

// Ticks of 18.2 a second: the milliseconds that surely pass n of them.
uint32_t MsForTicks(int n) {
    return static_cast<uint32_t>(n * 10000 / 182 + 1);
}

class KoTetrisTest : public GameTest {
   protected:
    void SetUp() override {
        GameTest::SetUp();
        // The clock moves only when a test lets time pass.
        ClockFakeMonotonicForTest(true);
    }
    static void Start() {
        Press(ScanF8);
        Type("5");
        PollOperatorKeys();  // the set-up and the first turn
        ASSERT_EQ(OperatorMenu.SdosPending, TetrisRunning);
    }
    // One key, then the turn that reads it.
    static void Key(uint8_t ch, uint8_t scan = 0) {
        KeyPush(ch, scan);
        PollOperatorKeys();
    }
    static void FillRow(int row, int fromColumn, int toColumn) {
        for (int c = fromColumn; c <= toColumn; ++c) Tetris.Well[row][c] = 1;
    }
    // The piece's picture at well cell (column, row): two block characters, or blanks.
    static bool Drawn(int column, int row) {
        return support::WorkCell(2 * column + 28, row).ch != ' ';
    }
    // A vertical four-in-a-row at the left wall: rotate, then four steps left.
    static void FourInARowAtTheLeftWall() {
        Tetris.Piece.Shape = 1;
        Key('k');
        for (int i = 0; i < 4; ++i) Key('j');
        ASSERT_EQ(Tetris.Piece.Column, 1);
        ASSERT_EQ(Tetris.Piece.Rotation, 1);
    }
};

TEST_F(KoTetrisTest, TheScreenAndTheWell) {
    RandomScriptForTest({3, 1, 4, 6});  // next: T; the piece: medium shade, colour 13; next: J
    Start();
    EXPECT_EQ(Tetris.Visible, 16);
    EXPECT_EQ(Tetris.Floor, 17);
    Key(0, ScanLeft);
    Key(0, ScanUp);
    DelayMs(MsForTicks(13));
    PollOperatorKeys();  // one timed fall
    ExpectGolden("tetris_well.txt");
    EXPECT_EQ(Tetris.Piece.Row, 2);
    const ScreenCell centre = support::WorkCell(2 * 4 + 28, 2);
    EXPECT_EQ(centre.ch, 177);
    EXPECT_EQ(centre.attr & 0x0F, 13);
    Key(' ');  // lands: the values are written, the next piece comes in
    EXPECT_EQ(support::WorkRow(4).substr(13, 3), "14 ");  // (16 - 2) x 1
    EXPECT_EQ(support::WorkCell(14, 4).attr & 0x0F, 15);
    EXPECT_EQ(Tetris.Piece.Shape, 6);
    EXPECT_EQ(support::WorkCell(8, 11).ch, 219);  // the preview's centre
}

TEST_F(KoTetrisTest, ATurnWithNothingToDoChangesNothing) {
    Start();
    const KoTetrisState before = Tetris;
    const std::string screen = Work();
    DelayMs(MsForTicks(11));  // within the interval of level 1 (12 ticks)
    for (int i = 0; i < 100; ++i) PollOperatorKeys();
    EXPECT_EQ(Work(), screen);
    EXPECT_EQ(Tetris.Piece.Row, before.Piece.Row);
    DelayMs(MsForTicks(2));
    PollOperatorKeys();
    EXPECT_EQ(Tetris.Piece.Row, before.Piece.Row + 1);
}

TEST_F(KoTetrisTest, LevelsGoUpEveryTenRowsUpToTen) {
    Start();
    for (int level = 1; level <= kTetrisTopLevel; ++level) {
        for (const int cleared : {10 * level - 2, 10 * level - 1}) {
            Tetris.Level = static_cast<uint8_t>(level);
            Tetris.RowsCleared = static_cast<uint16_t>(cleared);
            for (auto& row : Tetris.Well)
                for (int c = 1; c <= kWellColumns; ++c) row[c] = 0;
            FillRow(Tetris.Floor, 1, kWellColumns);
            FillRow(16, 2, kWellColumns);
            Tetris.Piece = TetrisPiece{1, 1, 15, 1, 219, 15};  // vertical, cells 13 to 16
            Key('x');  // a key that means nothing; the piece cannot fall and lands
            const int want =
                cleared + 1 == 10 * level && level < kTetrisTopLevel ? level + 1 : level;
            EXPECT_EQ(Tetris.Level, want) << cleared;
            EXPECT_EQ(KoTetrisFallInterval(), 13 - want);
            EXPECT_EQ(Tetris.RowsCleared, cleared + 1);
        }
    }
}

TEST_F(KoTetrisTest, TwoRowsAt15And16OnLevel1Give161AfterTheDrop) {
    Start();
    FillRow(15, 2, kWellColumns);
    FillRow(16, 2, kWellColumns);
    FourInARowAtTheLeftWall();
    Key(' ');
    // The drop from row 1: (16 - 1) x 1; then 15 x 5 + 16 x 5 + 2 x 3.
    EXPECT_EQ(Tetris.Score, 15 + 161);
    EXPECT_EQ(Tetris.RowsCleared, 2);
    EXPECT_EQ(support::WorkRow(4).substr(13, 3), "176");
    // The well and its picture moved down together: the two cells left of
    // the piece (rows 13 and 14) are now at 15 and 16.
    for (int row = 13; row <= 16; ++row) {
        const bool taken = row >= 15;
        EXPECT_EQ(Tetris.Well[row][1] != 0, taken) << row;
        EXPECT_EQ(Drawn(1, row), taken) << row;
        for (int c = 2; c <= kWellColumns; ++c) EXPECT_EQ(Tetris.Well[row][c], 0) << row;
    }
}

TEST_F(KoTetrisTest, ADropFromRow1GivesVisibleRowsTimesLevel) {
    struct Case {
        int screenRows;
        uint8_t level;
        int32_t points;
    };
    const Case cases[] = {{25, 1, 15}, {25, 3, 45}, {43, 1, 23}, {50, 2, 46}};
    for (const Case& c : cases) {
        ScreenReset(c.screenRows);
        Startup.WorkArea = {2, 9, 78, c.screenRows - 1};
        KoTetrisReset();
        Start();
        Tetris.Level = c.level;
        Key('2');
        EXPECT_EQ(Tetris.Score, c.points) << c.screenRows;
        Key(0, ScanF10);
    }
}

TEST_F(KoTetrisTest, MovesAndRotationsThatLeaveTheWellOrHitACellAreRefused) {
    Start();
    FourInARowAtTheLeftWall();
    Key('J');  // the wall
    EXPECT_EQ(Tetris.Piece.Column, 1);
    Key(0, ScanCenter);  // rotation 2 lies along the row: two cells left of the wall
    EXPECT_EQ(Tetris.Piece.Rotation, 1);
    for (int i = 0; i < 9; ++i) Key('6');
    EXPECT_EQ(Tetris.Piece.Column, 10);
    Key('8');  // rotation 2 reaches column 11
    EXPECT_EQ(Tetris.Piece.Rotation, 1);
    for (int i = 0; i < 5; ++i) Key('4');
    Tetris.Well[Tetris.Piece.Row][4] = 1;  // rotation 2 covers columns 4 to 7
    Key('5');
    EXPECT_EQ(Tetris.Piece.Rotation, 1);
    Tetris.Well[Tetris.Piece.Row][4] = 0;
    Key('K');
    EXPECT_EQ(Tetris.Piece.Rotation, 2);
}

TEST_F(KoTetrisTest, GameOverWhenANewPieceCannotFall) {
    Start();
    FillRow(2, 1, kWellColumns);
    FillRow(3, 1, kWellColumns);
    Tetris.Piece = TetrisPiece{2, 0, 16, 5, 219, 15};  // a square on the floor
    Key('x');
    EXPECT_TRUE(Tetris.GameOver);
    EXPECT_EQ(OperatorMenu.SdosPending, TetrisIdle);
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionNone);
    EXPECT_EQ(support::WorkRow(10).substr(53), "Game Over!");
    EXPECT_EQ(support::WorkRow(11).substr(53), "Press F8 to play again!");
    // The operator keys work again.
    Press(ScanF8);
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionGamesMenu);
}

TEST_F(KoTetrisTest, FunctionKeysEndTheGameAndAreNotSeenByTheMenu) {
    for (uint8_t scan = ScanF1; scan <= ScanF10; ++scan) {
        Start();
        Key(0, scan);
        EXPECT_EQ(OperatorMenu.SdosPending, TetrisIdle) << int(scan);
        EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionNone) << int(scan);
    }
}

TEST_F(KoTetrisTest, TheTallWellOn43Rows) {
    ScreenReset(43);
    Startup.WorkArea = {2, 9, 78, 42};
    Start();
    EXPECT_EQ(Tetris.Visible, 24);
    EXPECT_EQ(Tetris.Floor, 25);
    EXPECT_EQ(support::WorkCell(28, 24).ch, 186);
    EXPECT_EQ(support::WorkCell(28, 25).ch, 200);
    EXPECT_EQ(support::WorkCell(40, 25).ch, 205);
    EXPECT_EQ(support::WorkCell(51, 25).ch, 188);
    Key(' ');  // lands on the floor row 25
    EXPECT_GE(Tetris.Piece.Row, 1);
    bool bottomTaken = false;
    for (int c = 1; c <= kWellColumns; ++c) bottomTaken |= Tetris.Well[24][c] != 0;
    EXPECT_TRUE(bottomTaken);
}

TEST_F(KoTetrisTest, MonochromeColours) {
    Startup.MonochromeInEffect = true;
    Start();
    for (uint8_t colour : Tetris.Colours) EXPECT_TRUE(colour == 7 || colour == 15);
}

}  // namespace
