#include "games/four_in_a_row.h"

#include "platform/clock.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "serial/intake.h"

FourInARowState FourInARow;

namespace {

constexpr uint8_t kLocalColour = 15, kRemoteColour = 0, kGridColour = 7;
constexpr uint8_t kPiece = 254, kPointerMark = 25;
constexpr uint8_t kTie = 3;
constexpr int kTextColumn = 35, kChatColumn = 43, kMoveColumn = 43;
constexpr int kResultRow = 10, kRemoteRow = 10, kLocalRow = 11, kMoveRow = 5;
constexpr uint32_t kFallMs = 50;
constexpr uint8_t kBackspace = 8, kEnter = 13;

FourInARowState& F = FourInARow;

uint8_t Other(uint8_t p) {
    return p == LocalPlayer ? RemotePlayer : LocalPlayer;
}

uint8_t ColourOf(uint8_t p) {
    return p == LocalPlayer ? kLocalColour : kRemoteColour;
}

void PutAt(int x, int y, std::string_view text, uint8_t colour) {
    if (F.Quiet) return;
    GotoXY(x, y);
    TextColor(colour);
    WriteText(text);
}

void PutChar(int x, int y, uint8_t ch, uint8_t colour) {
    PutAt(x, y, std::string(1, static_cast<char>(ch)), colour);
}

int CellColumn(int c) {
    return 2 * c + 2;
}

void DrawCell(int c, int r) {
    const uint8_t who = F.Board[c][r];
    PutChar(CellColumn(c), 2 * r + 1, who == NoPlayer ? ' ' : kPiece, ColourOf(who));
}

void DrawCells() {
    for (int c = 1; c <= kBoardSize; ++c)
        for (int r = 1; r <= kBoardSize; ++r) DrawCell(c, r);
}

void DrawPointer() {
    const uint8_t p = F.ToMove;
    if (p == NoPlayer) return;
    PutChar(CellColumn(F.PointerDrawn[p]), 2, ' ', ColourOf(p));
    PutChar(CellColumn(F.Pointer[p]), 2, kPointerMark, ColourOf(p));
    F.PointerDrawn[p] = F.Pointer[p];
}

void ShowMover() {
    PutAt(kMoveColumn, kMoveRow, F.ToMove == LocalPlayer ? "LOCAL " : "REMOTE", kGridColour);
}

std::string Padded(const std::string& text) {
    return text + std::string(kChatLineMax - text.size(), ' ');
}

void DrawChatLines() {
    if (!F.Paused) PutAt(kChatColumn, kRemoteRow, Padded(F.RemoteLine), kGridColour);
    PutAt(kChatColumn, kLocalRow, Padded(F.LocalLine), kGridColour);
}

void DrawGrid() {
    std::string open = "  ", middle = "  \xC3\xC4", bottom = "  \xC0\xC4";
    for (int i = 0; i < kBoardSize; ++i) open += "\xB3 ";
    open += "\xB3";
    for (int i = 1; i < kBoardSize; ++i) {
        middle += "\xC5\xC4";
        bottom += "\xC1\xC4";
    }
    middle += "\xB4";
    bottom += "\xD9";
    for (int r = 1; r <= kBoardSize; ++r) {
        PutAt(1, 2 * r + 1, open, kGridColour);
        PutAt(1, 2 * r + 2, r < kBoardSize ? middle : bottom, kGridColour);
    }
}

void DrawScreen() {
    if (F.ToMove == NoPlayer) F.ToMove = Intake.GameInitiator;
    DrawGrid();
    PutAt(kTextColumn, 3,
          "REMOTE: " + std::to_string(F.RemoteWins) + "   LOCAL: " + std::to_string(F.LocalWins),
          kGridColour);
    PutAt(kTextColumn, kMoveRow, "MOVE:   ", kGridColour);
    PutAt(kMoveColumn, kMoveRow, F.ToMove == LocalPlayer ? "LOCAL  " : "REMOTE ", kGridColour);
    PutAt(kTextColumn, 7, "Use L/R arrows to move pointer and down", kGridColour);
    PutAt(kTextColumn, 8, "arrow to drop piece. Four in a row wins.", kGridColour);
    PutAt(kTextColumn, kRemoteRow, "REMOTE: ", kGridColour);
    PutAt(kTextColumn, kLocalRow, "LOCAL:  ", kGridColour);
    DrawCells();
    DrawPointer();
}

void ResetBoard() {
    for (auto& column : F.Board)
        for (uint8_t& cell : column) cell = NoPlayer;
    F.Pointer[1] = F.Pointer[2] = F.PointerDrawn[1] = F.PointerDrawn[2] = 1;
}

bool Owns(int c, int r, uint8_t p) {
    return c >= 1 && c <= kBoardSize && r >= 1 && r <= kBoardSize && F.Board[c][r] == p;
}

void ClearResult() {
    PutAt(kTextColumn, kResultRow, "", kGridColour);
    if (!F.Quiet) ClrEol();
    PutAt(kTextColumn, kRemoteRow, "REMOTE: ", kGridColour);
    F.Paused = false;
    DrawChatLines();
}

void EndOfGame() {
    const uint8_t result = FourInARowResult();
    if (result == NoPlayer) return;
    const char* message = result == LocalPlayer    ? "The local side has won!!!"
                          : result == RemotePlayer ? "The remote side has won!!!"
                                                   : "Tie game!";
    if (result != kTie) {
        ++(result == LocalPlayer ? F.LocalWins : F.RemoteWins);
        F.ToMove = Other(result);
    }
    F.Paused = true;
    ResetBoard();
    DrawScreen();
    // Written after the redraw, which would cover it; it stays until the pause ends.
    PutAt(kTextColumn, kResultRow, message, kGridColour);
    if (!F.Quiet) ClrEol();
}

void DropPiece(uint8_t p) {
    const int c = F.Pointer[p];
    PutChar(CellColumn(F.PointerDrawn[p]), 2, ' ', ColourOf(p));
    int r = 0;
    while (r < kBoardSize && F.Board[c][r + 1] == NoPlayer) {
        ++r;
        if (r > 1) PutChar(CellColumn(c), 2 * (r - 1) + 1, ' ', ColourOf(p));
        PutChar(CellColumn(c), 2 * r + 1, kPiece, ColourOf(p));
        if (!F.Quiet) DelayMs(kFallMs);
    }
    F.Board[c][r] = p;
    DrawCells();
    F.Pointer[p] = F.PointerDrawn[p] = 1;
    F.ToMove = Other(p);
    ShowMover();
    DrawPointer();
    EndOfGame();
}

// Adds one character to a chat line as the peer's or the local chat does.
void ChatLineAdd(std::string* line, uint8_t ch) {
    if (ch < 1 || ch > 127) return;
    if (ch == kBackspace && !line->empty()) {
        line->pop_back();
        return;
    }
    if (line->size() >= kChatLineMax) line->erase(0, 1);
    line->push_back(static_cast<char>(ch));
}

}  // namespace

void StartFourInARow() {
    ClearWorkArea();
    // Characters left from before belong to other functions or were seen already.
    TakeChatTexts();
    if (F.ToMove == NoPlayer) F.ToMove = Intake.GameInitiator;
    F.Quiet = true;
    while (!F.MissedMoves.empty()) {
        FourInARowKey(RemotePlayer, F.MissedMoves.front());
        F.MissedMoves.pop_front();
    }
    F.Quiet = false;
    // The screen is drawn afresh, without a result that was shown before.
    F.Paused = false;
    DrawScreen();
    DrawChatLines();
}

bool FourInARowKey(uint8_t p, uint8_t k) {
    if (p != F.ToMove) return false;
    PutAt(kMoveColumn, kMoveRow, p == LocalPlayer ? "LOCAL " : "REMOTE", kGridColour);
    if (F.Paused) ClearResult();
    switch (k) {
        case kMoveRight:
            F.Pointer[p] = static_cast<uint8_t>(F.Pointer[p] % kBoardSize + 1);
            DrawPointer();
            return true;
        case kMoveLeft:
            F.Pointer[p] = static_cast<uint8_t>(F.Pointer[p] == 1 ? kBoardSize : F.Pointer[p] - 1);
            DrawPointer();
            return true;
        case kMoveDrop:
            if (F.Board[F.Pointer[p]][1] != NoPlayer) return false;
            DropPiece(p);
            return true;
        default:
            return false;
    }
}

void DrawFourInARow() {
    const auto [remote, local] = TakeChatTexts();
    for (char ch : remote) {
        const uint8_t c = static_cast<uint8_t>(ch);
        FourInARowKey(RemotePlayer, c);
        ChatLineAdd(&F.RemoteLine, c);
    }
    for (char ch : local) ChatLineAdd(&F.LocalLine, static_cast<uint8_t>(ch));
    DrawChatLines();
}

void FourInARowOfferMove(uint8_t code) {
    if (FourInARowKey(LocalPlayer, code) && Intake.PeerCopy) SendSideChar(code);
}

void FourInARowTyped(uint8_t c) {
    FourInARowKey(LocalPlayer, c);
    if (Intake.PeerCopy) SendSideChar(c == kEnter ? '_' : c);
    DrawFourInARow();
}

void FourInARowPeerMissed(uint8_t c) {
    if (c < kMoveLeft || c > kMoveDrop) return;
    if (F.MissedMoves.size() < kMissedMovesMax) F.MissedMoves.push_back(c);
}

uint8_t FourInARowResult() {
    static constexpr int kDirections[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    bool empty = false;
    for (int c = 1; c <= kBoardSize; ++c) {
        for (int r = 1; r <= kBoardSize; ++r) {
            const uint8_t p = F.Board[c][r];
            if (p == NoPlayer) {
                empty = true;
                continue;
            }
            for (const auto& d : kDirections) {
                int n = 1;
                while (n < 4 && Owns(c + n * d[0], r + n * d[1], p)) ++n;
                if (n == 4) return p;
            }
        }
    }
    return empty ? uint8_t{NoPlayer} : kTie;
}

void FourInARowReset() {
    F = FourInARowState{};
}
