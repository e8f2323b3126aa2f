/*
 * Checks the screen model by writing through its window functions and reading back cells, row text
 * and cursor position in the global Screen. The fixture resets that global before each test, so a
 * test starts with 25 blank rows, a full-screen window and attribute 07h. Reading in screen
 * coordinates while writing in window coordinates lets a test check both the offset and the cells
 * around the window.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

namespace {

class ScreenTest : public ::testing::Test {
   protected:
    void SetUp() override { ScreenReset(); }
    // Drops trailing blanks so expectations stay short; a blank row gives an empty string.
    static std::string Row(int row) {
        std::string text = ScreenRowText(row);
        return text.erase(text.find_last_not_of(' ') + 1);
    }
};

TEST_F(ScreenTest, ResetGivesBlankScreenInGrey) {
    WriteText("junk");
    ScreenReset(50);
    EXPECT_EQ(ScreenRows(), 50);
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
    EXPECT_EQ(TextAttr(), 0x07);
    EXPECT_EQ(CellAt(1, 1).ch, ' ');
    EXPECT_EQ(CellAt(80, 50).attr, 0x07);
    // Fifty empty rows are joined by 49 line breaks.
    EXPECT_EQ(ScreenDump(), std::string(49, '\n'));
    EXPECT_EQ(ScreenRowText(1).size(), 80u);
}

TEST_F(ScreenTest, WindowCoordinatesAreRelativeAndOneBased) {
    Window(10, 5, 20, 8);
    GotoXY(3, 2);
    WriteText("ab");
    // Column 10 + 3 - 1 = 12 and row 5 + 2 - 1 = 6.
    EXPECT_EQ(CellAt(12, 6).ch, 'a');
    EXPECT_EQ(CellAt(13, 6).ch, 'b');
    EXPECT_EQ(WhereX(), 5);
    EXPECT_EQ(WhereY(), 2);
}

TEST_F(ScreenTest, InvalidWindowAndGotoAreIgnored) {
    Window(10, 5, 20, 8);
    GotoXY(2, 2);
    // Each entry breaks one rule: left below 1, top below 1, right past 80, bottom past 25, left
    // beyond right, top beyond bottom.
    const struct {
        int x1, y1, x2, y2;
    } bad[] = {{0, 1, 10, 10}, {1, 0, 10, 10},  {1, 1, 81, 10},
               {1, 1, 10, 26}, {11, 1, 10, 10}, {1, 11, 10, 10}};
    for (const auto& b : bad) Window(b.x1, b.y1, b.x2, b.y2);
    EXPECT_EQ(SaveWindow().left, 10);
    EXPECT_EQ(SaveWindow().bottom, 8);
    EXPECT_EQ(WhereX(), 2);
    GotoXY(12, 1);  // the window is 11 wide
    GotoXY(1, 5);   // and 4 high
    GotoXY(0, 1);
    EXPECT_EQ(WhereX(), 2);
    EXPECT_EQ(WhereY(), 2);
    // The far corner itself is still a valid position.
    GotoXY(11, 4);
    EXPECT_EQ(WhereX(), 11);
    EXPECT_EQ(WhereY(), 4);
}

TEST_F(ScreenTest, WrapsAtWindowRightEdgeAndScrollsAtItsBottom) {
    Window(5, 3, 8, 4);  // 4 wide, 2 high
    WriteText("abcdefgh");
    // "abcd" fills row 3 and "efgh" row 4; writing the h then scrolls "efgh" up and "abcd" out.
    EXPECT_EQ(Row(3), "    efgh");
    EXPECT_EQ(Row(4), "");  // the last cell written wrapped the cursor and scrolled
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 2);
    WriteText("ij");
    EXPECT_EQ(Row(4), "    ij");
    EXPECT_EQ(Row(2), "");  // nothing outside the window moved
    EXPECT_EQ(Row(5), "");
}

TEST_F(ScreenTest, ScrollKeepsCellsOutsideTheWindow) {
    // Columns 1 and 70 lie on either side of the window set below, so these marks show whether a
    // scroll reaches too far.
    for (int row = 1; row <= 25; ++row) {
        GotoXY(1, row);
        WriteText("X");
        GotoXY(70, row);
        WriteText("Y");
    }
    Window(10, 10, 60, 12);
    TextBackground(1);
    WriteLn("one");
    WriteLn("two");
    WriteLn("three");
    WriteText("four");
    // The line feed after "three" comes on the window's last line, so "one" scrolls out and "two"
    // moves to row 10.
    EXPECT_EQ(ScreenRowText(10).substr(0, 15), "X        two   ");
    EXPECT_EQ(ScreenRowText(11).substr(9, 5), "three");
    EXPECT_EQ(ScreenRowText(12).substr(9, 4), "four");
    EXPECT_EQ(CellAt(70, 12).ch, 'Y');
    EXPECT_EQ(CellAt(60, 12).attr, 0x17);  // the new line has the current attribute
    EXPECT_EQ(CellAt(61, 12).attr, 0x07);
}

TEST_F(ScreenTest, ControlCharactersActOnTheCursor) {
    Window(1, 1, 10, 3);
    WriteText("abc\rX");
    EXPECT_EQ(Row(1), "Xbc");
    WriteText("\n");  // line feed keeps the column
    EXPECT_EQ(WhereX(), 2);
    EXPECT_EQ(WhereY(), 2);
    // The cursor is at column 2, so the first backspace reaches column 1 and the second does
    // nothing.
    WriteText("\b\bZ");  // backspace stops at the left edge and erases nothing
    EXPECT_EQ(Row(2), "Z");
    WriteText("\a\a");
    EXPECT_EQ(Screen.bellCount, 2u);
    EXPECT_EQ(WhereX(), 2);
    WriteText("\n\n\n");  // line feeds at the bottom scroll
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(WhereY(), 3);
    WriteChar(0x1B);  // other control bytes are glyphs
    WriteChar(0x09);
    EXPECT_EQ(CellAt(2, 3).ch, 0x1B);
    EXPECT_EQ(CellAt(3, 3).ch, 0x09);
}

TEST_F(ScreenTest, ColoursAndBlink) {
    TextColor(14);
    TextBackground(1);
    EXPECT_EQ(TextAttr(), 0x1E);
    TextColor(141);  // above 15: blinks, colour from the low four bits
    // 141 is 0x8D: the low four bits give 0x0D, blink adds 0x80 and the background 0x10 stays.
    EXPECT_EQ(TextAttr(), 0x9D);
    TextBackground(12);  // background is 0-7
    // 12 & 7 is 4, and blink and foreground are kept.
    EXPECT_EQ(TextAttr(), 0xCD);
    TextColor(7);
    EXPECT_EQ(TextAttr(), 0x47);
    WriteText("c");
    EXPECT_EQ(CellAt(1, 1).attr, 0x47);
}

TEST_F(ScreenTest, ClearScreenAndClearToEndOfLineStayInTheWindow) {
    // Filling row 25 scrolls the screen, so it ends blank while rows 1 to 24 hold '#'; the rows
    // compared below are among those.
    for (int row = 1; row <= 25; ++row) {
        GotoXY(1, row);
        WriteText(std::string(80, '#'));
    }
    Window(11, 6, 20, 7);
    TextBackground(4);
    ClrScr();
    // The text starts at column 10: one '#', the ten cleared columns 11 to 20, then the '#' at 21.
    EXPECT_EQ(ScreenRowText(6).substr(9, 12), "#          #");
    EXPECT_EQ(CellAt(11, 7).attr, 0x47);
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(ScreenRowText(5), std::string(80, '#'));
    Window(1, 10, 40, 10);
    GotoXY(30, 1);
    ClrEol();
    // Column 29 is kept, 30 to 40 are cleared, including the cursor's own cell, and 41 starts
    // beyond the window.
    EXPECT_EQ(ScreenRowText(10).substr(28, 14), "#           ##");
    EXPECT_EQ(WhereX(), 30);  // clearing does not move the cursor
}

TEST_F(ScreenTest, ScrollRectMovesOnlyTheRectangle) {
    for (int row = 1; row <= 6; ++row) {
        GotoXY(1, row);
        WriteText(std::string(10, static_cast<char>('0' + row)));
    }
    struct Case {
        // The rectangle covers columns 2 to 6 of rows 2 to 5, and dots stand for blanks. A count
        // of 9 exceeds its height of 4, so it clears like 0.
        int lines;
        const char* rows[6];
    } cases[] = {
        {1, {"1111111111", "2333332222", "3444443333", "4555554444", "5.....5555", "6666666666"}},
        {-2, {"1111111111", "2.....2222", "3.....3333", "4222224444", "5333335555", "6666666666"}},
        {0, {"1111111111", "2.....2222", "3.....3333", "4.....4444", "5.....5555", "6666666666"}},
        {9, {"1111111111", "2.....2222", "3.....3333", "4.....4444", "5.....5555", "6666666666"}},
    };
    for (const Case& c : cases) {
        // The struct copy holds all cells, so every case starts from the same digits.
        ScreenState saved = Screen;
        ScrollRect(2, 2, 6, 5, c.lines, 0x30);
        for (int row = 1; row <= 6; ++row) {
            std::string text = ScreenRowText(row).substr(0, 10);
            for (char& ch : text)
                if (ch == ' ') ch = '.';
            EXPECT_EQ(text, c.rows[row - 1]) << "lines " << c.lines << " row " << row;
        }
        // With -2, row 5 receives row 3 and its old attribute; in the other cases row 5 is blank
        // fill.
        EXPECT_EQ(CellAt(2, 5).attr, c.lines == -2 ? 0x07 : 0x30);
        Screen = saved;
    }
}

TEST_F(ScreenTest, ScrollRectIsClippedToTheScreen) {
    GotoXY(1, 25);
    WriteText("bottom");
    ScrollRect(-5, 20, 200, 40, -1, 0x07);
    // The rectangle is cut to columns 1 to 80 and rows 20 to 25, so blank row 24 moves down over
    // "bottom".
    EXPECT_EQ(Row(25), "");
    ScrollRect(50, 1, 40, 10, 1, 0x07);  // empty rectangle: nothing happens
}

TEST_F(ScreenTest, RestoreWindowBringsBackWindowCursorAndAttribute) {
    Window(5, 5, 30, 10);
    GotoXY(4, 3);
    TextColor(12);
    const WindowState work = SaveWindow();
    Window(1, 1, 80, 25);
    TextColor(15);
    GotoXY(40, 2);
    WriteText("status");
    RestoreWindow(work);
    WriteText("w");
    // Column 5 + 4 - 1 = 8 and row 5 + 3 - 1 = 7, as the saved cursor stood before the status
    // text.
    EXPECT_EQ(CellAt(8, 7).ch, 'w');
    EXPECT_EQ(CellAt(8, 7).attr, 0x0C);
}

TEST_F(ScreenTest, WritesMarkRowsDirty) {
    // The reset in SetUp marks every row, so the flags must be cleared before writes can be told
    // apart.
    for (bool& d : Screen.rowDirty) d = false;
    GotoXY(1, 7);
    WriteText("x");
    // Row 20 is marked as the target of the copy and row 21 as the blanked line.
    ScrollRect(1, 20, 80, 21, 1, 0x07);
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(Screen.rowDirty[row - 1], row == 7 || row == 20 || row == 21) << row;
}

TEST_F(ScreenTest, CursorVisibilityAndOutsideCells) {
    HideCursor();
    EXPECT_FALSE(Screen.cursorVisible);
    ShowCursor();
    EXPECT_TRUE(Screen.cursorVisible);
    EXPECT_EQ(CellAt(0, 1).ch, ' ');
    EXPECT_EQ(CellAt(1, 26).ch, ' ');
    EXPECT_EQ(ScreenRowText(26), std::string(80, ' '));
}

}  // namespace
