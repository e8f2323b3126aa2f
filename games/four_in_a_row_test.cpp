#include "games/four_in_a_row.h"

#include <random>
#include <utility>

#include "tests/support/games.h"
#include "serial/com.h"
#include "tests/support/far_end.h"

namespace {

using games_test::GameTest;

// A board from six rows, top first: '.' empty, 'L' local, 'R' remote.
void SetBoard(const std::vector<std::string>& rows) {
    for (int r = 1; r <= kBoardSize; ++r)
        for (int c = 1; c <= kBoardSize; ++c) {
            const char ch = rows[r - 1][c - 1];
            FourInARow.Board[c][r] = ch == 'L' ? LocalPlayer : ch == 'R' ? RemotePlayer : NoPlayer;
        }
}

TEST(FourInARowResultTest, TheScanFindsFoursInEachDirectionAndTies) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        uint8_t result;
    };
    const Case cases[] = {
        {"column", {"......", "......", "L.....", "L.....", "LR....", "LRR..."}, LocalPlayer},
        {"row", {"......", "......", "......", "......", "LLL...", "RRRR.."}, RemotePlayer},
        {"down-right", {"......", "......", "L.....", "RL....", "RRL...", "RRRL.."}, LocalPlayer},
        {"up-right", {"......", "......", ".....R", "....RL", "...RLL", "..RLLL"}, RemotePlayer},
        {"three only", {"......", "......", "......", "L.....", "L.....", "L.RRR."}, NoPlayer},
        // Both have four: column 1 comes first in the scan.
        {"scan order", {"......", "......", "R....L", "R....L", "R....L", "R....L"}, RemotePlayer},
        {"full, no four", {"LLRRLL", "RRLLRR", "LLRRLL", "RRLLRR", "LLRRLL", "RRLLRR"}, 3},
        {"empty", {"......", "......", "......", "......", "......", "......"}, NoPlayer},
    };
    for (const Case& c : cases) {
        FourInARowReset();
        SetBoard(c.rows);
        EXPECT_EQ(FourInARowResult(), c.result) << c.name;
    }
    FourInARowReset();
}

class FourInARowTest : public GameTest {
   protected:
    void SetUp() override {
        GameTest::SetUp();
        ClockFakeMonotonicForTest(true);  // the falling piece takes no time
        ComInitTables();
    }
    void TearDown() override {
        ComCloseAll();
        ComSetLine("");
        GameTest::TearDown();
    }
    void Open(uint8_t initiator) {
        Intake.GameInitiator = initiator;
        OperatorMenu.ActiveFunction = FunctionFourInARow;
        StartFourInARow();
    }
    // Drops for the player to move in these columns, alternating players.
    static void Play(std::initializer_list<int> columns) {
        for (int column : columns) {
            const uint8_t p = FourInARow.ToMove;
            while (FourInARow.Pointer[p] != column) FourInARowKey(p, kMoveRight);
            ASSERT_TRUE(FourInARowKey(p, kMoveDrop)) << column;
        }
    }
    // What the peer copy got over the side channel.
    std::string Sent() {
        ComWaitDrained();
        return ReadFor(far_.fd, 64, 50);
    }
    FarEnd far_;
};

TEST_F(FourInARowTest, TheBoardScreen) {
    Open(LocalPlayer);
    Play({3, 4, 3});
    FourInARowKey(RemotePlayer, kMoveLeft);
    ExpectGolden("four_in_a_row.txt");
    EXPECT_EQ(support::WorkCell(8, 13).ch, 254);
    EXPECT_EQ(support::WorkCell(8, 13).attr & 0x0F, 15);  // local
    EXPECT_EQ(support::WorkCell(10, 13).attr & 0x0F, 0);  // remote
    EXPECT_EQ(support::WorkCell(14, 2).ch, 25);           // the remote pointer at column 6
    EXPECT_EQ(support::WorkCell(14, 2).attr & 0x0F, 0);
}

TEST_F(FourInARowTest, PointersWrapAndOnlyThePlayerToMoveActs) {
    Open(RemotePlayer);
    EXPECT_FALSE(FourInARowKey(LocalPlayer, kMoveRight));
    EXPECT_FALSE(FourInARowKey(LocalPlayer, kMoveDrop));
    EXPECT_TRUE(FourInARowKey(RemotePlayer, kMoveLeft));
    EXPECT_EQ(FourInARow.Pointer[RemotePlayer], 6);
    EXPECT_TRUE(FourInARowKey(RemotePlayer, kMoveRight));
    EXPECT_EQ(FourInARow.Pointer[RemotePlayer], 1);
    EXPECT_FALSE(FourInARowKey(RemotePlayer, 'x'));
    EXPECT_TRUE(FourInARowKey(RemotePlayer, kMoveDrop));
    EXPECT_EQ(FourInARow.Board[1][6], RemotePlayer);
    EXPECT_EQ(FourInARow.ToMove, LocalPlayer);
    EXPECT_EQ(support::WorkRow(5).substr(34), "MOVE:   LOCAL");
}

TEST_F(FourInARowTest, ADropIntoAFullColumnIsNoMove) {
    Open(LocalPlayer);
    Play({1, 1, 1, 1, 1, 1});
    EXPECT_EQ(FourInARowResult(), NoPlayer);
    EXPECT_FALSE(FourInARowKey(LocalPlayer, kMoveDrop));
    EXPECT_EQ(FourInARow.ToMove, LocalPlayer);
}

TEST_F(FourInARowTest, AWinIsCountedAndTheLoserMovesFirst) {
    Open(LocalPlayer);
    Play({1, 2, 1, 2, 1, 2, 1});
    EXPECT_EQ(FourInARow.LocalWins, 1);
    EXPECT_EQ(FourInARow.RemoteWins, 0);
    EXPECT_EQ(FourInARow.ToMove, RemotePlayer);
    EXPECT_TRUE(FourInARow.Paused);
    EXPECT_EQ(FourInARowResult(), NoPlayer);  // the board starts again
    EXPECT_EQ(support::WorkRow(10).substr(34), "The local side has won!!!");
    EXPECT_EQ(support::WorkRow(3).substr(34), "REMOTE: 0   LOCAL: 1");
    EXPECT_EQ(support::WorkRow(5).substr(34), "MOVE:   REMOTE");
    // The loser's first key ends the pause and counts as the move it is.
    EXPECT_TRUE(FourInARowKey(RemotePlayer, kMoveRight));
    EXPECT_FALSE(FourInARow.Paused);
    EXPECT_EQ(FourInARow.Pointer[RemotePlayer], 2);
    EXPECT_EQ(support::WorkRow(10).substr(34), "REMOTE:");
}

TEST_F(FourInARowTest, AfterATieThePlayerWhoDidNotDropLastMovesFirst) {
    Open(LocalPlayer);
    // Column pairs that fill the board without four in any line.
    Play({1, 2, 1, 2, 2, 1, 2, 1, 1, 2, 1, 2, 3, 4, 3, 4, 4, 3,
          4, 3, 3, 4, 3, 4, 5, 6, 5, 6, 6, 5, 6, 5, 5, 6, 5});
    EXPECT_EQ(FourInARowResult(), NoPlayer);
    Play({6});
    EXPECT_EQ(support::WorkRow(10).substr(34), "Tie game!");
    EXPECT_EQ(FourInARow.LocalWins + FourInARow.RemoteWins, 0);
    EXPECT_EQ(FourInARow.ToMove, LocalPlayer);  // the remote side made the last drop
}

TEST_F(FourInARowTest, KeysOverTheSideChannel) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 1024, 512, &far_));
    Intake.PeerCopy = true;
    Press(ScanF8);
    Type("1");
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionFourInARow);
    EXPECT_EQ(Sent(), std::string("\x0E\xE3\x0E\xC8", 4));  // 227, then 200
    EXPECT_EQ(FourInARow.ToMove, LocalPlayer);
    Press(ScanLeft);
    Press(ScanDown);
    EXPECT_EQ(Sent(), std::string("\x0E\x81\x0E\x83", 4));
    EXPECT_EQ(FourInARow.Board[6][6], LocalPlayer);
    // Not this side's turn: the arrows are neither applied nor sent.
    Press(ScanRight);
    Press(ScanDown);
    EXPECT_EQ(Sent(), "");
    Type("hi\r");
    EXPECT_EQ(Sent(), "\x0Eh\x0Ei\x0E_");
    EXPECT_EQ(support::WorkRow(11).substr(34), "LOCAL:  hi_");
    // The peer's move and chat arrive through the intake.
    ASSERT_TRUE(WriteAll(far_.fd, std::string("\x0E\x82\x0E\x83\x0Eo\x0Ek", 8)));
    ClockFakeMonotonicForTest(false);  // the line's thread runs in real time
    ASSERT_TRUE(WaitUntil(
        [] {
            PumpInput();
            return Intake.ChatRemoteHistory.size() == 4;
        },
        2000));
    EXPECT_EQ(FourInARow.Board[2][6], RemotePlayer);
    EXPECT_EQ(support::WorkRow(10).substr(34), "REMOTE: ok");
}

TEST_F(FourInARowTest, MovesThatArriveWhileTheGameIsClosedAreAppliedWhenItOpens) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 1024, 512, &far_));
    Intake.PeerCopy = true;
    Intake.GameInitiator = RemotePlayer;
    Press(ScanF4);
    // The peer moves right twice and drops; chat between does not count.
    ASSERT_TRUE(WriteAll(far_.fd, std::string("\x0E\x82\x0Ex\x0E\x82\x0E\x83", 8)));
    ClockFakeMonotonicForTest(false);
    ASSERT_TRUE(WaitUntil(
        [] {
            PumpInput();
            return Intake.ChatRemoteHistory.size() == 4;
        },
        2000));
    EXPECT_EQ(FourInARow.MissedMoves.size(), 3u);
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionParameters);
    Press(ScanF8);
    Type("1");
    EXPECT_EQ(FourInARow.Board[3][6], RemotePlayer);
    EXPECT_EQ(FourInARow.ToMove, LocalPlayer);
    EXPECT_TRUE(FourInARow.MissedMoves.empty());
    EXPECT_EQ(support::WorkCell(8, 13).ch, 254);
    EXPECT_EQ(support::WorkRow(10).substr(34), "REMOTE:");  // the chat before is not shown
}

// Two copies, one process: each side's state is swapped in while it acts.
struct Copy {
    FourInARowState state;
    uint8_t initiator = 0;
    bool inGame = true;
};

class TwoBoardsTest : public FourInARowTest {
   protected:
    void Enter(Copy* c) {
        std::swap(FourInARow, c->state);
        Intake.GameInitiator = c->initiator;
    }
    void Leave(Copy* c) { std::swap(FourInARow, c->state); }
    // A key of `from`'s operator, and what the dispatcher sends the other copy.
    void LocalKey(Copy* from, Copy* to, uint8_t key) {
        Enter(from);
        const bool arrow = key >= kMoveLeft && key <= kMoveDrop;
        const bool moved = FourInARowKey(LocalPlayer, key);
        Leave(from);
        if (arrow && !moved) return;
        Enter(to);
        if (to->inGame)
            FourInARowKey(RemotePlayer, key);
        else
            FourInARowPeerMissed(key);
        Leave(to);
    }
    void Open(Copy* c) {
        Enter(c);
        c->inGame = true;
        StartFourInARow();
        Leave(c);
    }
    static void ExpectMirrored(const Copy& a, const Copy& b, int step) {
        auto mirror = [](uint8_t p) -> uint8_t {
            if (p == NoPlayer) return NoPlayer;
            return p == LocalPlayer ? RemotePlayer : LocalPlayer;
        };
        for (int c = 1; c <= kBoardSize; ++c)
            for (int r = 1; r <= kBoardSize; ++r)
                ASSERT_EQ(a.state.Board[c][r], mirror(b.state.Board[c][r])) << step;
        ASSERT_EQ(a.state.ToMove, mirror(b.state.ToMove)) << step;
        ASSERT_EQ(a.state.Pointer[LocalPlayer], b.state.Pointer[RemotePlayer]) << step;
        ASSERT_EQ(a.state.Pointer[RemotePlayer], b.state.Pointer[LocalPlayer]) << step;
        ASSERT_EQ(a.state.LocalWins, b.state.RemoteWins) << step;
        ASSERT_EQ(a.state.RemoteWins, b.state.LocalWins) << step;
    }
};

TEST_F(TwoBoardsTest, StayInStepAcrossGamesPausesAndTimeAway) {
    Copy a, b;
    a.initiator = LocalPlayer;
    b.initiator = RemotePlayer;
    Open(&a);
    Open(&b);
    std::mt19937 rng(kBoardSize * 1000 + 7);
    const uint8_t keys[] = {kMoveLeft, kMoveRight, kMoveDrop, kMoveDrop, kMoveDrop, 'x', 13};
    int games = 0;
    for (int step = 0; step < 20000; ++step) {
        // Now and then B's operator goes elsewhere, and comes back later.
        if (rng() % 97 == 0) {
            if (b.inGame)
                b.inGame = false;
            else
                Open(&b);
        }
        const uint8_t key = keys[rng() % std::size(keys)];
        const uint8_t winsBefore = a.state.LocalWins + a.state.RemoteWins;
        if (rng() % 2 && b.inGame)
            LocalKey(&b, &a, key);
        else
            LocalKey(&a, &b, key);
        games += a.state.LocalWins + a.state.RemoteWins != winsBefore;
        if (b.inGame) ExpectMirrored(a, b, step);
    }
    Open(&b);
    ExpectMirrored(a, b, -1);
    EXPECT_GT(games, 10);
    EXPECT_GT(a.state.LocalWins, 0);
    EXPECT_GT(a.state.RemoteWins, 0);
}

}  // namespace
