// The games in a real terminal while files move: two copies, each in a tmux
// pane of its own, joined through the line simulator, play Four-In-A-Row
// against each other with the keys a person presses; and KoTetris is played
// during a transfer to lrzsz at 9600 bit/s.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/far_end.h"
#include "tests/support/files.h"
#include "tests/support/lrzsz_line.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";

bool HaveTools() {
    return std::system("command -v tmux >/dev/null 2>&1 && busybox nc --help >/dev/null 2>&1") == 0;
}

// The first `n` characters of a UTF-8 line (the pane shows code page 437 as Unicode).
std::string Columns(const std::string& line, size_t n) {
    size_t at = 0;
    for (size_t chars = 0; at < line.size() && chars < n; ++chars) {
        ++at;
        while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    }
    return line.substr(0, at);
}

// The board of a pane: the pointer row and the grid (work-area rows 2 to
// 14, columns 1 to 15).
std::string Board(const TmuxProgram& t) {
    std::vector<std::string> rows = t.Rows();
    rows.resize(25);
    std::string board;
    for (int r = 10; r <= 22; ++r) board += Columns(rows[r - 1], 16) + "\n";
    return board;
}

// The text of a work-area row from column 35 on ("REMOTE: 0   LOCAL: 1").
std::string Texts(const TmuxProgram& t, int workRow) {
    std::vector<std::string> rows = t.Rows();
    rows.resize(25);
    const std::string row = Columns(rows[8 + workRow - 1], 78);
    const size_t at = row.find_first_not_of(' ', Columns(row, 20).size());
    return at == std::string::npos ? "" : row.substr(at, row.find_last_not_of(' ') - at + 1);
}

class GamesTerminal : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!HaveTools()) GTEST_SKIP() << "tmux or busybox nc missing";
    }
};

TEST_F(GamesTerminal, FourInARowBetweenTwoCopiesWhileAFileMoves) {
    TempDir dir("four");
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::string data = RandomBytes(300000, 20);
    WriteFile(dir / "a/game.bin", data);
    // Copy B listens and the simulator reaches it through nc; its other
    // side is the pty that copy A opens. So what A sends waits in A's own
    // rings, not in a socket's kernel buffers, as on a serial line.
    uint16_t port = 0;
    close(ListeningSocket(&port));
    TmuxProgram b(kKobalin, dir / "b", "/LINE LISTEN:" + std::to_string(port) + " /DT 60 RZ");
    const std::string nc =
        "until busybox nc 127.0.0.1 " + std::to_string(port) + "; do sleep 0.1; done";
    LrzszOverLine line(KOBALIN_BIN_DIR, dir.path, {"--rate", "6000"}, {"sh", "-c", nc}, dir.path);
    TmuxProgram a(kKobalin, dir / "a", "/LINE " + line.link + " SPEED 38400 /DT 60 SZ game.bin");
    ASSERT_TRUE(a.WaitFor("Sending data at", 20)) << a.Text();
    ASSERT_TRUE(b.WaitFor("8-GAME", 20)) << b.Text();

    a.Keys("F8");
    ASSERT_TRUE(a.WaitFor("Select >", 30)) << a.Text();
    a.Keys("1");
    ASSERT_TRUE(a.WaitFor("Four in a row wins.", 30)) << a.Text();
    // F4 follows A's game code on the side channel: once B shows it, B
    // knows that A chose the game first, so A moves first on both boards.
    a.Keys("F4");
    ASSERT_TRUE(b.WaitFor("PARAM", 30)) << a.Text() << b.Text();
    a.Keys("F8");
    a.Keys("1");
    ASSERT_TRUE(a.WaitFor("Four in a row wins.", 30)) << a.Text();
    b.Keys("F8");
    ASSERT_TRUE(b.WaitFor("Select >", 30)) << b.Text();
    b.Keys("1");
    ASSERT_TRUE(b.WaitFor("Four in a row wins.", 30)) << b.Text();
    EXPECT_EQ(Texts(a, 5), "MOVE:   LOCAL");
    EXPECT_EQ(Texts(b, 5), "MOVE:   REMOTE");

    // A drops four times in column 1, B three times in column 2.
    struct Move {
        const TmuxProgram* by;
        const char* keys;
    };
    const Move moves[] = {{&a, "Down"},  {&b, "Right"}, {&b, "Down"},  {&a, "Down"},
                          {&b, "Right"}, {&b, "Down"},  {&a, "Down"},  {&b, "Right"},
                          {&b, "Down"},  {&a, "Left"},  {&a, "Right"}, {&a, "Down"}};
    std::string last = Board(a);
    for (size_t i = 0; i + 1 < std::size(moves); ++i) {
        moves[i].by->Keys(moves[i].keys);
        // Both boards show the move, and the same thing.
        ASSERT_TRUE(
            support::WaitUntil([&] { return Board(a) != last && Board(a) == Board(b); }, 20))
            << i << "\n"
            << a.Text() << "\n"
            << b.Text();
        last = Board(a);
    }
    a.Keys("Down");  // the fourth in column 1
    ASSERT_TRUE(a.WaitFor("REMOTE: 0   LOCAL: 1", 30)) << a.Text();
    ASSERT_TRUE(b.WaitFor("REMOTE: 1   LOCAL: 0", 30)) << b.Text();
    EXPECT_EQ(Texts(a, 10), "The local side has won!!!");
    EXPECT_EQ(Texts(b, 10), "The remote side has won!!!");
    EXPECT_EQ(Board(a), Board(b));
    last = Board(a);
    // The loser moves first in the next game.
    EXPECT_EQ(Texts(a, 5), "MOVE:   REMOTE");
    EXPECT_EQ(Texts(b, 5), "MOVE:   LOCAL");
    a.Keys("Down");  // not A's turn: nothing happens, nothing is sent
    b.Keys("Right");
    ASSERT_TRUE(support::WaitUntil([&] { return Board(a) == Board(b) && Board(b) != last; }, 20))
        << Board(a) << "\n"
        << Board(b);
    b.Keys("Down");
    ASSERT_TRUE(support::WaitUntil([&] { return Texts(a, 5) == "MOVE:   LOCAL"; }, 20)) << a.Text();
    ASSERT_TRUE(support::WaitUntil([&] { return Board(a) == Board(b); }, 20)) << Board(a) << "\n"
                                                                              << Board(b);

    ASSERT_TRUE(
        support::WaitUntil([&] { return ReadFile(dir / "b/game.bin").size() == data.size(); }, 120))
        << b.Text();
    EXPECT_TRUE(SameBytes(ReadFile(dir / "b/game.bin"), data));
}

// The score shown in KoTetris's box, or -1 when none is shown yet.
long TetrisScore(const TmuxProgram& t) {
    std::smatch m;
    static const std::regex re("Score: +([0-9]+)");
    const std::string text = t.Text();
    return std::regex_search(text, m, re) ? std::stol(m[1]) : -1;
}

TEST_F(GamesTerminal, KoTetrisDuringATransferAt9600) {
    TempDir dir("tetris");
    fs::create_directories(dir / "in");
    const std::string data = RandomBytes(32000, 21);  // about 33 s at 960 bytes a second
    WriteFile(dir / "tetris.bin", data);
    LrzszOverLine rz(KOBALIN_BIN_DIR, dir.path, {"--rate", "960"}, {"rz"}, dir / "in");
    TmuxProgram t(kKobalin, dir.path, "/LINE " + rz.link + " SPEED 9600 /DT 30 SZ tetris.bin");
    ASSERT_TRUE(t.WaitFor("tetris.bin", 30)) << t.Text();
    t.Keys("F8");
    ASSERT_TRUE(t.WaitFor("Select >", 30)) << t.Text();
    t.Keys("5");
    ASSERT_TRUE(t.WaitFor("Dwn-Arrow: Drop Piece", 30)) << t.Text();
    // Pieces moved to both sides and dropped: each landing shows a higher score.
    const char* const moves[] = {"Left Left Left Left", "Right Right Right", "Up Right", "Left Up",
                                 ""};
    long score = TetrisScore(t);
    for (const char* move : moves) {
        if (*move) t.Keys(move);
        t.Keys("Space");
        ASSERT_TRUE(support::WaitUntil([&] { return TetrisScore(t) > score; }, 30)) << t.Text();
        score = TetrisScore(t);
    }
    // While the game runs the function keys end it instead of opening a function.
    t.Keys("F4");
    ASSERT_TRUE(t.WaitFor("Game Over!", 30)) << t.Text();
    EXPECT_NE(t.Text().find("Press F8 to play again!"), std::string::npos);
    EXPECT_EQ(t.Text().find("Com port"), std::string::npos);
    t.Keys("F8");
    ASSERT_TRUE(t.WaitFor("Select >", 30)) << t.Text();
    // Then play on as a person does, a key every 100 ms, a new game when
    // one ends, until the whole file is there.
    t.Keys("5");
    ASSERT_TRUE(t.WaitFor("Dwn-Arrow: Drop Piece", 30)) << t.Text();
    std::mt19937 rng(22);
    const char* const keys[] = {"Left", "Right", "Up", "Down", "Space", "j", "k", "l", "x"};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; ReadFile(dir / "in/tetris.bin").size() < data.size(); ++i) {
        ASSERT_LT(SecondsSince(start), 120) << t.Text();
        if (i % 10 == 0 && t.Text().find("Game Over!") != std::string::npos) t.Keys("F8 5");
        t.Keys(keys[rng() % std::size(keys)]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the operator's pace
    }
    EXPECT_TRUE(SameBytes(ReadFile(dir / "in/tetris.bin"), data));
    EXPECT_TRUE(t.Running());
}

}  // namespace
