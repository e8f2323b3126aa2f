// KoTetris: the falling-blocks game. It runs on its own clock: once picked
// from the games menu it owns every poll of the operator keys (the pending
// step 255 sets it up, 254 runs one turn), reads its own keys and lets the
// piece fall each time its interval of clock ticks (18.2 a second) has
// passed. A turn with nothing to do returns at once.
//
// The ticks come from the monotonic clock, which does not wrap at midnight;
// the fall test subtracts in unsigned arithmetic, so even the 32-bit wrap of
// the tick count (after years) only shortens one interval.
#pragma once

#include <cstdint>

constexpr int kWellColumns = 10;
constexpr int kWellMaxRows = 26;  // rows 0 to 25: the hidden row, 24 visible, the floor
constexpr int kTetrisShapes = 7;
constexpr int kTetrisTopLevel = 10;
constexpr int kTallWellMinRows = 27;  // work-area rows that give the tall well

enum KoTetrisStep : uint8_t { TetrisIdle = 0, TetrisRunning = 254, TetrisStarting = 255 };

struct TetrisPiece {
    uint8_t Shape = 1;     // 1-7
    uint8_t Rotation = 0;  // 0-3, quarter turns clockwise
    int Row = 1, Column = 5;
    uint8_t Block = 219;
    uint8_t Colour = 15;
};

struct KoTetrisState {
    uint8_t Well[kWellMaxRows][kWellColumns + 1] = {};  // [row][column 1-10], 1 taken
    int Visible = 16, Floor = 17;
    TetrisPiece Piece;
    uint8_t NextShape = 1;
    int32_t Score = 0;
    uint16_t RowsCleared = 0;
    uint8_t Level = 1;
    uint32_t LastFall = 0;  // tick count of the last fall
    bool GameOver = false;
    uint8_t Colours[kTetrisShapes] = {};
};
extern KoTetrisState Tetris;

// Games menu: the next poll sets the game up.
void RequestKoTetris();
// True while the game's step is pending: to be set up, or running.
bool KoTetrisPending();
// One poll while the step is pending: the set-up and first turn (255), or one turn (254).
void KoTetrisStep(uint8_t code);
// Set-up: colours, normal or tall well, a new game, the screen; then the first turn.
void KoTetrisSetUp();
// One turn: at most one key, then the fall when its time has come, landing,
// rows cleared, the next piece, game over.
void KoTetrisTurn();
// Ticks between falls at the current level: 13 - level.
int KoTetrisFallInterval();
// True when the falling piece and its cells moved down by n rows are free.
bool KoTetrisCanFall(int n);
// Start values of the run.
void KoTetrisReset();
