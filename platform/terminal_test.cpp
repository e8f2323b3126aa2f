#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

// A small ECMA-48 screen: just the sequences the renderer may send, so the
// test sees the picture the terminal would show and not the byte stream.
struct MiniTerminal {
    ScreenCell cells[kScreenMaxRows][kScreenCols];
    int row = 1, col = 1;
    uint8_t attr = 0x07;
    bool cursorVisible = true, alternate = false;
    int bells = 0;
    int maxRow = 0, maxCol = 0;  // the farthest cell written
    std::string unknown;         // sequences it did not expect

    // The cast wraps, so the search runs from 0x20 to 0xFF and then from 0x00 to 0x1F. A blank
    // therefore comes back as 0x20 and not as byte 0, which shows the same character.
    uint8_t FromUnicode(uint32_t cp) {
        for (int i = 0; i < 256; ++i) {  // printable bytes first: 0 also shows as a blank
            const uint8_t ch = static_cast<uint8_t>(i + 0x20);
            if (Cp437ToUnicode(ch) == cp) return ch;
        }
        return '?';
    }
    // Parameters apply from left to right, turning SGR codes back into a PC attribute. For
    // 0;93;44;5 the value goes from 0x07 to 0x0E, then 0x1E, then 0x9E. The masks let a foreground
    // change keep the background and blink, and the other way round.
    void Sgr(const std::vector<int>& params) {
        static const uint8_t kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int p : params) {
            if (p == 0)
                attr = 0x07;
            else if (p == 5)
                attr |= 0x80;
            else if (p >= 30 && p <= 37)
                attr = (attr & 0xF0) | kPc[p - 30];
            else if (p >= 90 && p <= 97)
                attr = (attr & 0xF0) | (8 + kPc[p - 90]);
            else if (p >= 40 && p <= 47)
                attr = (attr & 0x8F) | (kPc[p - 40] << 4);
            else
                unknown += "sgr" + std::to_string(p) + " ";
        }
    }
    // Takes one sequence or character per pass and moves `i` past it. What it does not expect is
    // noted in `unknown`, so a test can fail on it instead of losing it silently.
    void Feed(const std::string& out) {
        size_t i = 0;
        while (i < out.size()) {
            const uint8_t b = static_cast<uint8_t>(out[i]);
            if (b == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
                size_t j = i + 2;
                std::string priv;
                if (out[j] == '?') priv = "?", ++j;
                // Starting with one zero lets a sequence without parameters be read like one whose
                // first parameter is 0.
                std::vector<int> params(1, 0);
                while (j < out.size() && (isdigit(static_cast<uint8_t>(out[j])) || out[j] == ';')) {
                    if (out[j] == ';')
                        params.push_back(0);
                    else
                        params.back() = params.back() * 10 + (out[j] - '0');
                    ++j;
                }
                const char final = out[j];
                if (priv == "?" && (final == 'h' || final == 'l')) {
                    if (params[0] == 25)
                        cursorVisible = final == 'h';
                    else if (params[0] == 1049)
                        alternate = final == 'h';
                    else
                        unknown += "mode ";
                } else if (final == 'H') {
                    // A missing or zero coordinate means 1, so a bare "\033[H" goes to the
                    // top-left corner.
                    row = params[0] ? params[0] : 1;
                    col = params.size() > 1 && params[1] ? params[1] : 1;
                } else if (final == 'J' && params[0] == 2) {
                    for (auto& r : cells)
                        for (auto& c : r) c = ScreenCell{' ', 0x07};
                } else if (final == 'm') {
                    Sgr(params);
                } else {
                    unknown += std::string("csi") + final + " ";
                }
                i = j + 1;
            } else if (b == 0x07) {
                ++bells, ++i;
            } else if (b == 0x18) {
                // CAN, which the renderer sends ahead of its leave sequence, draws nothing.
                ++i;
            } else {
                uint32_t cp = b;
                // The lead byte tells how many bytes follow; code page 437 needs three in all at
                // most. For e2 95 90 the lead gives 2, then 0x95, then 0x2550, the double
                // horizontal line.
                int extra = b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
                if (extra) cp &= 0x3F >> extra;
                for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (out[i + k] & 0x3F);
                i += 1 + extra;
                if (row >= 1 && row <= kScreenMaxRows && col >= 1 && col <= kScreenCols)
                    cells[row - 1][col - 1] = ScreenCell{FromUnicode(cp), attr};
                // Recorded even when the position is off the grid, and not reset by an erase, so
                // drawing too far stays visible to the test.
                maxRow = std::max(maxRow, row);
                maxCol = std::max(maxCol, col);
                // The cursor stays in the last column instead of wrapping. The renderer must not
                // rely on either behaviour and has to send a move before its next cell.
                if (col < kScreenCols) ++col;
            }
        }
    }
};

// The renderer gets the slave side and the test plays the terminal on the master side. The tests
// pass the slave as not owned, so it stays open after a close for inspection and the fixture
// closes it.
class TerminalTest : public ::testing::Test {
   protected:
    int master = -1, slave = -1;
    termios before{};

    void SetUp() override {
        ScreenReset();
        KeyboardReset();
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        // Without this, ReadMaster would block once the output is drained, instead of seeing read
        // fail and returning.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        tcgetattr(slave, &before);
    }
    void TearDown() override {
        // Comes before the slave is closed, because restoring writes to it and sets its modes. It
        // also ends the global session, which would otherwise make the next open return at once
        // with the old descriptor.
        TerminalClose();
        close(master);
        close(slave);
        KeyboardReset();
    }
    std::string ReadMaster() {
        std::string got;
        char buf[65536];
        for (;;) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

TEST_F(TerminalTest, Cp437MatchesTheSystemTableAndKeepsControlGlyphs) {
    EXPECT_EQ(Cp437ToUnicode(0xC9), 0x2554u);  // double-line top-left corner
    EXPECT_EQ(Cp437ToUnicode(0xB1), 0x2592u);  // medium shade
    EXPECT_EQ(Cp437ToUnicode(0x01), 0x263Au);  // smiling face
    EXPECT_EQ(Cp437ToUnicode(0x7F), 0x2302u);  // house
    EXPECT_EQ(Cp437ToUnicode(0x00), 0x20u);
    for (int ch = 0x20; ch < 0x7F; ++ch)
        EXPECT_EQ(Cp437ToUnicode(static_cast<uint8_t>(ch)), uint32_t(ch));
    // Only bytes from 0x80 up are compared with the converter; below 0x20 and at 0x7F the table
    // holds glyphs instead of control codes. Naming the byte order keeps a byte order mark out of
    // the four-byte result.
    iconv_t cd = iconv_open("UTF-32LE", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
    for (int ch = 0x80; ch < 0x100; ++ch) {
        char in = static_cast<char>(ch);
        uint32_t out = 0;
        char* pin = &in;
        char* pout = reinterpret_cast<char*>(&out);
        size_t inLeft = 1, outLeft = 4;
        ASSERT_NE(iconv(cd, &pin, &inLeft, &pout, &outLeft), static_cast<size_t>(-1));
        EXPECT_EQ(Cp437ToUnicode(static_cast<uint8_t>(ch)), out) << "byte " << ch;
    }
    iconv_close(cd);
}

TEST_F(TerminalTest, OpenSetsRawModeAndCloseRestoresEverything) {
    ASSERT_TRUE(TerminalOpenFd(slave, false));
    EXPECT_TRUE(TerminalActive());
    EXPECT_EQ(TerminalRows(), 25);
    termios raw{};
    tcgetattr(slave, &raw);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    TerminalRender();
    MiniTerminal mini;
    mini.Feed(ReadMaster());
    EXPECT_TRUE(mini.alternate);
    TerminalClose();
    TerminalClose();  // a second close does nothing
    EXPECT_FALSE(TerminalActive());
    EXPECT_EQ(TerminalInputFd(), -1);
    // The same model goes on from the first picture, so the leave sequence has to undo what the
    // enter sequence and the frame did.
    mini.Feed(ReadMaster());
    EXPECT_FALSE(mini.alternate);
    EXPECT_TRUE(mini.cursorVisible);
    EXPECT_EQ(mini.attr, 0x07);
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    // Opening sets O_NONBLOCK on the descriptor itself, so a caller that goes on using it needs
    // the flag put back too.
    EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(TerminalTest, RenderedPictureMatchesTheModelThroughManyChanges) {
    ASSERT_TRUE(TerminalOpenFd(slave, false));
    MiniTerminal mini;
    // A fixed seed makes each run repeat the same edits, so a reported round and cell can be
    // reproduced.
    uint32_t seed = 7;
    auto next = [&seed](int n) {
        // The multiplication wraps, which is well defined for unsigned values. The upper bits are
        // used because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245 + 12345;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    for (int round = 0; round < 60; ++round) {
        const int edits = 1 + next(30);
        for (int e = 0; e < edits; ++e) {
            Window(1, 1, 80, 25);
            GotoXY(1 + next(80), 1 + next(25));
            SetTextAttr(static_cast<uint8_t>(next(256)));
            std::string text(1 + next(12), ' ');
            // Bytes start at 32, which keeps out control codes that would act instead of being
            // drawn. About a third come from 0xC9 to 0xD0, to exercise three-byte characters.
            for (char& c : text) c = static_cast<char>(next(3) ? 32 + next(224) : 0xC9 + next(8));
            // The corners cannot cross: columns run from 1-40 to 41-80 and rows from 1-12 to
            // 13-25. The scroll distance is -2 to 2, zero included.
            if (next(4) == 0)
                ScrollRect(1 + next(40), 1 + next(12), 41 + next(40), 13 + next(13), next(5) - 2,
                           0x1F);
            else
                WriteText(text);
        }
        if (next(3) == 0)
            HideCursor();
        else
            ShowCursor();
        TerminalRender();
        // The model is kept across rounds, so a cell the renderer wrongly believes unchanged shows
        // up as a difference.
        mini.Feed(ReadMaster());
        ASSERT_EQ(mini.unknown, "");
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                ASSERT_EQ(mini.cells[row - 1][col - 1].ch, CellAt(col, row).ch)
                    << round << ":" << col << "," << row;
                ASSERT_EQ(mini.cells[row - 1][col - 1].attr, CellAt(col, row).attr)
                    << round << ":" << col << "," << row;
            }
        EXPECT_EQ(mini.cursorVisible, Screen.cursorVisible);
        if (mini.cursorVisible) {
            EXPECT_EQ(mini.row, Screen.win.top + Screen.win.y - 1);
            EXPECT_EQ(mini.col, Screen.win.left + Screen.win.x - 1);
        }
    }
}

TEST_F(TerminalTest, SendsOnlyWhatChanged) {
    ASSERT_TRUE(TerminalOpenFd(slave, false));
    TerminalRender();
    const std::string first = ReadMaster();
    EXPECT_GT(first.size(), 2000u);  // the first frame paints every cell
    TerminalRender();
    EXPECT_EQ(ReadMaster(), "");  // nothing changed, nothing sent
    // Writing at column 10 leaves both cursors at 11, so no second move follows. The colour is the
    // one already in force, so no SGR is sent either.
    GotoXY(10, 5);
    WriteChar(0xCD);
    TerminalRender();
    // One cursor move and the double line in UTF-8; the cursor is then where it belongs.
    EXPECT_EQ(ReadMaster(), "\033[5;10H\xe2\x95\x90");
    // The bell is counted apart from the cells, so only its own byte goes out.
    WriteText("\a");
    TerminalRender();
    EXPECT_EQ(ReadMaster(), "\a");
}

// PC and ANSI swap red and blue. In 0x9E the top bit is blink, background 1 becomes 44 and
// foreground 14 becomes 93; in 0x4F background 4 becomes 41. The leading 0 switches the blink off
// for the W. No move comes first, because the first frame left the cursor where the text starts.
TEST_F(TerminalTest, ColoursAndBlinkAsSgr) {
    ASSERT_TRUE(TerminalOpenFd(slave, false));
    TerminalRender();
    ReadMaster();
    SetTextAttr(0x9E);  // yellow on blue, blinking
    WriteText("Y");
    SetTextAttr(0x4F);  // white on red
    WriteText("W");
    TerminalRender();
    EXPECT_EQ(ReadMaster(), "\033[0;93;44;5mY\033[0;97;41mW");
}

TEST_F(TerminalTest, StalledTerminalNeverBlocksAndCatchesUpLater) {
    ASSERT_TRUE(TerminalOpenFd(slave, false));
    // Nobody reads the master: the pty's buffer fills, rendering goes on.
    for (int round = 0; round < 200; ++round) {
        // The letters shift by one each round, so there is always a full screen of changes to
        // send. Once more than the pending limit is waiting, the renderer returns before building
        // a frame; the rows stay marked dirty, and a later frame draws their newest content.
        ClrScr();
        for (int row = 0; row < 25; ++row)
            WriteText(std::string(80, static_cast<char>('A' + (round + row) % 26)));
        TerminalRender();
    }
    MiniTerminal mini;
    for (int i = 0; i < 200; ++i) {  // bounded: the renderer sends the rest as room appears
        // Reading first makes room in the pty, so that the render after it can send what was
        // waiting or draw the skipped changes.
        mini.Feed(ReadMaster());
        TerminalRender();
        pollfd p{master, POLLIN, 0};
        // Nothing to read within 20 ms after a render means that the renderer has caught up.
        if (poll(&p, 1, 20) == 0) break;
    }
    mini.Feed(ReadMaster());
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(mini.cells[row - 1][col - 1].ch, CellAt(col, row).ch);
}

TEST_F(TerminalTest, ResizedTerminalIsRepaintedAndClipped) {
    ASSERT_TRUE(TerminalOpenFd(slave, false));
    TerminalRender();
    ReadMaster();
    winsize ws{};
    ws.ws_row = 20;
    ws.ws_col = 60;
    ioctl(master, TIOCSWINSZ, &ws);
    // Row 25 now lies below the terminal's 20 rows, so neither this text nor the cursor may be
    // sent.
    GotoXY(1, 25);
    WriteText("hidden row");
    TerminalRender();
    // The new size is picked up by the render itself, which asks for it each time; no signal is
    // involved.
    EXPECT_EQ(TerminalRows(), 20);
    MiniTerminal mini;
    mini.Feed(ReadMaster());
    EXPECT_EQ(mini.unknown, "");
    // Equality checks two things at once: a smaller value would mean an incomplete repaint, a
    // larger one drawing past the edge.
    EXPECT_EQ(mini.maxRow, 20);  // repainted as far as the terminal reaches
    EXPECT_EQ(mini.maxCol, 60);
}

TEST_F(TerminalTest, TallScreenIsRepaintedWhole) {
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &ws);
    ASSERT_TRUE(TerminalOpenFd(slave, false));
    EXPECT_EQ(TerminalRows(), 50);
    TerminalRender();
    // The terminal keeps its size here and the virtual screen grows from 25 to 50 rows. That
    // change alone must discard what is known of the shown picture and lead to a full repaint.
    ScreenReset(50);
    GotoXY(79, 50);
    WriteText("Z");
    TerminalRender();
    MiniTerminal mini;
    mini.Feed(ReadMaster());
    EXPECT_EQ(mini.cells[49][78].ch, 'Z');
    EXPECT_EQ(mini.maxRow, 50);
    EXPECT_EQ(mini.row, 50);
    // The Z stands in column 79 and the cursor follows it, so the frame has to end with a move
    // there from wherever painting stopped.
    EXPECT_EQ(mini.col, 80);
}

TEST_F(TerminalTest, KeyPressedReadsTheTerminal) {
    ASSERT_TRUE(TerminalOpenFd(slave, false));
    ASSERT_EQ(write(master, "\033OPq", 4), 4);
    std::vector<int> keys;
    // Each look reads what has reached the terminal; the next waits for more.
    pollfd more{slave, POLLIN, 0};
    for (int looks = 0; looks < 50 && keys.size() < 3; ++looks) {
        while (KeyPressed()) keys.push_back(ReadKey());
        if (keys.size() < 3) poll(&more, 1, 100);
    }
    EXPECT_EQ(keys, (std::vector<int>{0, 59, 'q'}));
}

// Uses no fixture, as there must be no terminal here. The open calls turn down a negative
// descriptor and a pipe, and the queries then give their headless values.
TEST(TerminalHeadless, NoTerminalMeansHeadless) {
    ScreenReset();
    EXPECT_FALSE(TerminalOpenFd(-1, false));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(TerminalOpenFd(fds[1], false));  // a pipe is no terminal
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(TerminalActive());
    EXPECT_EQ(TerminalRows(), 25);
    EXPECT_EQ(TerminalInputFd(), -1);
    // Text still lands in the virtual screen, while rendering returns at once because no terminal
    // is open.
    WriteText("still drawn");
    TerminalRender();
    EXPECT_EQ(ScreenRowText(1).substr(0, 11), "still drawn");
    TerminalClose();
}

}  // namespace
