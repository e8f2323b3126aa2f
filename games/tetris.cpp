#include "games/tetris.h"

#include <string>

#include "config/run.h"
#include "config/startup.h"
#include "games/random.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"

KoTetrisState Tetris;

namespace {

struct Offset {
    int row, col;
};

// Rotation 0 of each shape: three cells around the centre, rows downwards.
constexpr Offset kShapeOffsets[kTetrisShapes][3] = {
    {{0, -2}, {0, -1}, {0, 1}},   // four in a row
    {{0, -1}, {1, -1}, {1, 0}},   // square
    {{0, -1}, {0, 1}, {1, 0}},    // T
    {{0, 1}, {1, -1}, {1, 0}},    // S
    {{0, -1}, {1, 0}, {1, 1}},    // Z
    {{0, -1}, {0, 1}, {-1, -1}},  // J
    {{0, -1}, {0, 1}, {-1, 1}},   // L
};

constexpr uint8_t kBlocks[] = {176, 177, 178, 219};
constexpr uint8_t kColours[kTetrisShapes] = {9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kMonoColours[kTetrisShapes] = {7, 15, 7, 15, 7, 15, 7};
constexpr uint8_t kFrameColour = 7, kLabelColour = 7, kValueColour = 15;
constexpr int kNormalVisible = 16, kTallVisible = 24;
constexpr int kLeftWall = 28, kRightWall = 51;
constexpr int kValueColumn = 14;
constexpr int kPreviewCol = 8, kPreviewRow = 11;
constexpr int kHelpColumn = 54;
constexpr int kMessageColumn = 54, kMessageRow = 10;

// Offset i of a shape in a rotation: each quarter turn maps (r, c) to (c, -r).
Offset Rotated(uint8_t shape, uint8_t rotation, int i) {
    Offset o = kShapeOffsets[shape - 1][i];
    for (uint8_t k = 0; k < rotation; ++k) o = {o.col, -o.row};
    return o;
}

// The four cells of a piece placed at (row, col): the centre first.
struct Cells {
    Offset at[4];
};
Cells PieceCells(const TetrisPiece& p, int row, int col, uint8_t rotation) {
    Cells cells;
    cells.at[0] = {row, col};
    for (int i = 0; i < 3; ++i) {
        const Offset o = Rotated(p.Shape, rotation, i);
        cells.at[i + 1] = {row + o.row, col + o.col};
    }
    return cells;
}

// Rows above the top are free; columns outside the well and rows below the floor block.
bool CellFree(int row, int col) {
    if (col < 1 || col > kWellColumns) return false;
    if (row < 1) return true;
    if (row > Tetris.Floor) return false;
    return Tetris.Well[row][col] == 0;
}

bool Fits(int row, int col, uint8_t rotation) {
    const Cells cells = PieceCells(Tetris.Piece, row, col, rotation);
    for (const Offset& c : cells.at)
        if (!CellFree(c.row, c.col)) return false;
    return true;
}

void PutAt(int x, int y, std::string_view text, uint8_t colour) {
    GotoXY(x, y);
    TextColor(colour);
    WriteText(text);
}

void DrawCell(int row, int col, bool taken) {
    if (row < 1 || row > Tetris.Visible || col < 1 || col > kWellColumns) return;
    const char block = static_cast<char>(Tetris.Piece.Block);
    PutAt(2 * col + 28, row, taken ? std::string(2, block) : std::string("  "),
          taken ? Tetris.Piece.Colour : kFrameColour);
}

void DrawPiece(bool show) {
    const TetrisPiece& p = Tetris.Piece;
    for (const Offset& c : PieceCells(p, p.Row, p.Column, p.Rotation).at)
        DrawCell(c.row, c.col, show);
}

void DrawPreview(bool show) {
    const std::string cell = show ? std::string(1, static_cast<char>(219)) : std::string(" ");
    PutAt(kPreviewCol, kPreviewRow, cell, kLabelColour);
    for (const Offset& o : kShapeOffsets[Tetris.NextShape - 1])
        PutAt(kPreviewCol + o.col, kPreviewRow + o.row, cell, kLabelColour);
}

void DrawBox(int x1, int y1, int x2, int y2) {
    const std::string bar(static_cast<size_t>(x2 - x1 - 1), static_cast<char>(205));
    PutAt(x1, y1, "\xC9" + bar + "\xBB", kFrameColour);
    for (int y = y1 + 1; y < y2; ++y) {
        PutAt(x1, y, "\xBA", kFrameColour);
        PutAt(x2, y, "\xBA", kFrameColour);
    }
    PutAt(x1, y2, "\xC8" + bar + "\xBC", kFrameColour);
}

void WriteValues() {
    PutAt(kValueColumn, 4, std::to_string(Tetris.Score), kValueColour);
    PutAt(kValueColumn, 5, std::to_string(Tetris.Level) + " ", kValueColour);
    PutAt(kValueColumn, 6, std::to_string(Tetris.RowsCleared), kValueColour);
}

void DrawScreen() {
    ClearWorkArea();
    DrawBox(4, 3, 25, 7);
    PutAt(7, 4, "Score:", kLabelColour);
    PutAt(7, 5, "Level:", kLabelColour);
    PutAt(8, 6, "Rows:", kLabelColour);
    DrawBox(4, 9, 12, 14);
    PutAt(kHelpColumn, 2, "Lft-Arrow: Move Left", kLabelColour);
    PutAt(kHelpColumn, 3, "Up-Arrow:  Rotate", kLabelColour);
    PutAt(kHelpColumn, 4, "Rgt-Arrow: Move Right", kLabelColour);
    PutAt(kHelpColumn, 5, "Dwn-Arrow: Drop Piece", kLabelColour);
    for (int y = 1; y <= Tetris.Visible; ++y) {
        PutAt(kLeftWall, y, "\xBA", kFrameColour);
        PutAt(kRightWall, y, "\xBA", kFrameColour);
    }
    if (Tetris.Visible == kTallVisible) {
        const std::string bar(static_cast<size_t>(kRightWall - kLeftWall - 1),
                              static_cast<char>(205));
        PutAt(kLeftWall, Tetris.Visible + 1, "\xC8" + bar + "\xBC", kFrameColour);
    }
}

void NewPiece() {
    DrawPreview(false);
    TetrisPiece& p = Tetris.Piece;
    p.Shape = Tetris.NextShape;
    p.Rotation = 0;
    p.Row = 1;
    p.Column = 5;
    p.Block = kBlocks[RandomInRange(0, 3)];
    p.Colour = Tetris.Colours[RandomInRange(0, kTetrisShapes - 1)];
    Tetris.NextShape = static_cast<uint8_t>(RandomInRange(1, kTetrisShapes));
    DrawPreview(true);
}

void NewGame() {
    for (auto& row : Tetris.Well)
        for (uint8_t& cell : row) cell = 0;
    for (int c = 1; c <= kWellColumns; ++c) Tetris.Well[Tetris.Floor][c] = 1;
    Tetris.RowsCleared = 0;
    Tetris.Score = 0;
    Tetris.Level = 1;
    Tetris.GameOver = false;
    Randomize();
    Tetris.NextShape = static_cast<uint8_t>(RandomInRange(1, kTetrisShapes));
    NewPiece();
    DrawPiece(true);
    Tetris.LastFall = BiosTicks();
}

// Moves the piece when it fits there, redrawing it.
void TryPlace(int row, int col, uint8_t rotation) {
    if (!Fits(row, col, rotation)) return;
    DrawPiece(false);
    Tetris.Piece.Row = row;
    Tetris.Piece.Column = col;
    Tetris.Piece.Rotation = rotation;
    DrawPiece(true);
}

void Drop() {
    TetrisPiece& p = Tetris.Piece;
    Tetris.Score += (Tetris.Visible - p.Row) * Tetris.Level;
    DrawPiece(false);
    while (KoTetrisCanFall(1)) ++p.Row;
    DrawPiece(true);
}

bool RowFull(int r) {
    for (int c = 1; c <= kWellColumns; ++c)
        if (Tetris.Well[r][c] == 0) return false;
    return true;
}

void ClearRow(int r) {
    for (int row = r; row > 0; --row)
        for (int c = 1; c <= kWellColumns; ++c) Tetris.Well[row][c] = Tetris.Well[row - 1][c];
    for (int c = 1; c <= kWellColumns; ++c) Tetris.Well[0][c] = 0;
    // The picture moves with the well: the video scroll instead of a redraw.
    const ScreenRegion& w = Startup.WorkArea;
    ScrollRect(w.left + 29, w.top, w.left + 49, w.top + r - 1, -1, kFrameColour);
}

void Land() {
    const TetrisPiece& p = Tetris.Piece;
    for (const Offset& c : PieceCells(p, p.Row, p.Column, p.Rotation).at)
        if (c.row >= 1 && c.row <= Tetris.Visible) Tetris.Well[c.row][c.col] = 1;
    int cleared = 0;
    for (int r = p.Row - 2; r <= p.Row + 2; ++r) {
        if (r < 1 || r > Tetris.Floor - 1 || !RowFull(r)) continue;
        ++cleared;
        ++Tetris.RowsCleared;
        if (Tetris.Level < kTetrisTopLevel && Tetris.RowsCleared == 10 * Tetris.Level)
            ++Tetris.Level;
        Tetris.Score += r * Tetris.Level * 5;
        ClearRow(r);
    }
    if (cleared > 1) Tetris.Score += cleared * Tetris.Level * 3;
    WriteValues();
    NewPiece();
    DrawPiece(true);
    if (!KoTetrisCanFall(1)) Tetris.GameOver = true;
}

void TurnKey() {
    StampActivity();
    uint8_t ch = ReadKey(), scan = 0;
    if (ch == 0 && KeyPressed()) scan = ReadKey();
    const TetrisPiece& p = Tetris.Piece;
    if (scan >= ScanF1 && scan <= ScanF10) {
        Tetris.GameOver = true;
    } else if (ch == 'K' || ch == 'k' || ch == '5' || ch == '8' || scan == ScanUp ||
               scan == ScanCenter) {
        TryPlace(p.Row, p.Column, static_cast<uint8_t>((p.Rotation + 1) % 4));
    } else if (ch == 'J' || ch == 'j' || ch == '4' || scan == ScanLeft) {
        TryPlace(p.Row, p.Column - 1, p.Rotation);
    } else if (ch == 'L' || ch == 'l' || ch == '6' || scan == ScanRight) {
        TryPlace(p.Row, p.Column + 1, p.Rotation);
    } else if (ch == ' ' || ch == '2' || scan == ScanDown) {
        Drop();
    }
}

bool FallDue() {
    return BiosTicks() - Tetris.LastFall > static_cast<uint32_t>(KoTetrisFallInterval());
}

}  // namespace

void RequestKoTetris() {
    SetSdosPending(TetrisStarting);
}

bool KoTetrisPending() {
    return OperatorMenu.SdosPending == TetrisStarting || OperatorMenu.SdosPending == TetrisRunning;
}

void KoTetrisStep(uint8_t code) {
    if (code == TetrisStarting)
        KoTetrisSetUp();
    else if (code == TetrisRunning)
        KoTetrisTurn();
}

int KoTetrisFallInterval() {
    return 13 - Tetris.Level;
}

bool KoTetrisCanFall(int n) {
    const TetrisPiece& p = Tetris.Piece;
    return Fits(p.Row + n, p.Column, p.Rotation);
}

void KoTetrisSetUp() {
    const uint8_t* colours = Startup.MonochromeInEffect ? kMonoColours : kColours;
    for (int i = 0; i < kTetrisShapes; ++i) Tetris.Colours[i] = colours[i];
    const ScreenRegion& w = Startup.WorkArea;
    const bool tall = w.bottom - w.top + 1 >= kTallWellMinRows;
    Tetris.Visible = tall ? kTallVisible : kNormalVisible;
    Tetris.Floor = Tetris.Visible + 1;
    Window(w.left, w.top, w.right, w.bottom);
    const uint8_t attr = TextAttr();
    NewGame();
    SetTextAttr(attr);
    DrawScreen();
    SetTextAttr(attr);
    SetSdosPending(TetrisRunning);
    KoTetrisTurn();
}

void KoTetrisTurn() {
    const bool key = KeyPressed();
    if (!key && !FallDue()) return;
    const uint8_t attr = TextAttr();
    if (key) TurnKey();
    if (FallDue()) {
        Tetris.LastFall = BiosTicks();
        if (KoTetrisCanFall(1))
            TryPlace(Tetris.Piece.Row + 1, Tetris.Piece.Column, Tetris.Piece.Rotation);
    }
    if (!KoTetrisCanFall(1)) Land();
    if (Tetris.GameOver) {
        PutAt(kMessageColumn, kMessageRow, "Game Over!", kLabelColour);
        PutAt(kMessageColumn, kMessageRow + 1, "Press F8 to play again!", kLabelColour);
        SetSdosPending(TetrisIdle);
        SetActiveFunction(FunctionNone);
    }
    SetTextAttr(attr);
}

void KoTetrisReset() {
    Tetris = KoTetrisState{};
}
