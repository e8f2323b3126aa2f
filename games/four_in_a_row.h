// Four-In-A-Row against the operator of the peer copy. Both copies keep the
// same game on their own board: a local key is applied as the move of the
// local player (1) and sent over the side channel; the peer applies it as
// the move of its remote player (2). The screen also carries two chat lines.
//
// Keeping the two boards in step:
// - The result of a game stays on row 10 until the player to move presses a
//   key; that key clears it and is then applied like any other, on both
//   boards, so a pointer move or a drop is never taken on one side only.
// - A peer's move that arrives while this side is not in the game is kept
//   and applied, in order, when this side opens the game.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

constexpr int kBoardSize = 6;
constexpr uint8_t kMoveLeft = 129, kMoveRight = 130, kMoveDrop = 131;
constexpr size_t kChatLineMax = 31;
constexpr size_t kMissedMovesMax = 4096;

enum FourInARowPlayer : uint8_t { NoPlayer = 0, LocalPlayer = 1, RemotePlayer = 2 };

struct FourInARowState {
    uint8_t Board[kBoardSize + 1][kBoardSize + 1] = {};  // [column][row], 1-6
    uint8_t Pointer[3] = {0, 1, 1};                      // by player
    uint8_t PointerDrawn[3] = {0, 1, 1};
    uint8_t ToMove = NoPlayer;
    uint8_t LocalWins = 0, RemoteWins = 0;
    bool Paused = false;
    std::string RemoteLine, LocalLine;
    std::deque<uint8_t> MissedMoves;  // peer moves taken in while the game was not open
    bool Quiet = false;               // catching up: the board changes, the screen does not
};
extern FourInARowState FourInARow;

// Clears the work area, applies the moves that arrived meanwhile and draws the game.
void StartFourInARow();
// Applies key k for player p (1 local, 2 remote); true when it was a move
// that took effect (a pointer step or a drop).
bool FourInARowKey(uint8_t p, uint8_t k);
// The redraw: applies the peer's waiting characters and shows both chat lines.
void DrawFourInARow();
// Left, Right or Down of the local operator as a move code: applied, and sent when it took effect.
void FourInARowOfferMove(uint8_t code);
// A typed character of the local operator: applied, sent as chat (Enter as
// "_") whatever the result, and the screen redrawn.
void FourInARowTyped(uint8_t c);
// A peer character that arrived while the game was not open: a move is kept for later.
void FourInARowPeerMissed(uint8_t c);
// The winner of the board (1 or 2), 0 for none, or 3 for a full board without a winner.
uint8_t FourInARowResult();
// Start values of the run.
void FourInARowReset();
