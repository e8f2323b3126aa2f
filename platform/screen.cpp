/*
 * Holds a text screen as an array of cells in the global Screen and changes it through a window
 * with its own cursor and attribute. Text runs from WriteLn through WriteText to WriteChar, which
 * acts on four control bytes and hands the rest to PutCell; both wrapping and line feeds end in
 * LineFeed, which calls ScrollRect on the window's last line. PutCell, FillRow and CopyRowPart
 * mark the rows they change and check no bounds, so the window must stay inside the current screen
 * height, which Window and RestoreWindow see to.
 */
#include "platform/screen.h"

#include <algorithm>

ScreenState Screen;

namespace {

constexpr uint8_t kBlank = ' ';

// Tests the current height, not the storage: at 25 rows, row 26 is outside although the array
// holds it.
bool OnScreen(int col, int row) {
    return col >= 1 && col <= kScreenCols && row >= 1 && row <= Screen.rows;
}

int WindowWidth() {
    return Screen.win.right - Screen.win.left + 1;
}
int WindowHeight() {
    return Screen.win.bottom - Screen.win.top + 1;
}

void FillRow(int row, int x1, int x2, uint8_t attr) {
    ScreenCell* line = Screen.cells[row - 1];
    for (int c = x1; c <= x2; ++c) line[c - 1] = ScreenCell{kBlank, attr};
    Screen.rowDirty[row - 1] = true;
}

// Columns x1 to x2 are inclusive and 1-based, so x1 = 2 and x2 = 6 copy indexes 1 to 5.
void CopyRowPart(int fromRow, int toRow, int x1, int x2) {
    std::copy(Screen.cells[fromRow - 1] + x1 - 1, Screen.cells[fromRow - 1] + x2,
              Screen.cells[toRow - 1] + x1 - 1);
    Screen.rowDirty[toRow - 1] = true;
}

// Moves to the next line of the window, scrolling the window when the cursor
// is on its last line, as the PC console's teletype output does.
void LineFeed() {
    WindowState& w = Screen.win;
    if (w.y < WindowHeight()) {
        ++w.y;
    } else {
        ScrollRect(w.left, w.top, w.right, w.bottom, 1, w.attr);
    }
}

void PutCell(uint8_t ch) {
    WindowState& w = Screen.win;
    // Window and cursor both count from 1, hence the - 1: left 10 and x 3 give column 12.
    const int col = w.left + w.x - 1;
    const int row = w.top + w.y - 1;
    Screen.cells[row - 1][col - 1] = ScreenCell{ch, w.attr};
    Screen.rowDirty[row - 1] = true;
    // The cursor wraps as soon as the last column is written, so writing the
    // window's bottom-right cell scrolls it, exactly as the PC console did;
    // the screen layout keeps clear of that cell for this reason.
    if (w.x < WindowWidth()) {
        ++w.x;
    } else {
        // LineFeed keeps the column, so the return to column 1 must happen here.
        w.x = 1;
        LineFeed();
    }
}

}  // namespace

void ScreenReset(int rows) {
    Screen.rows = std::clamp(rows, 1, kScreenMaxRows);
    for (int r = 0; r < kScreenMaxRows; ++r) {
        for (int c = 0; c < kScreenCols; ++c) Screen.cells[r][c] = ScreenCell{};
        Screen.rowDirty[r] = true;
    }
    Screen.win = WindowState{};
    // The default bottom is 25, which would not fit any other height.
    Screen.win.bottom = Screen.rows;
    Screen.cursorVisible = true;
    Screen.bellCount = 0;
}

int ScreenRows() {
    return Screen.rows;
}

void Window(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x2 > kScreenCols || y2 > Screen.rows || x1 > x2 || y1 > y2) return;
    Screen.win.left = x1;
    Screen.win.top = y1;
    Screen.win.right = x2;
    Screen.win.bottom = y2;
    Screen.win.x = 1;
    Screen.win.y = 1;
}

void GotoXY(int x, int y) {
    if (x < 1 || y < 1 || x > WindowWidth() || y > WindowHeight()) return;
    Screen.win.x = x;
    Screen.win.y = y;
}

int WhereX() {
    return Screen.win.x;
}
int WhereY() {
    return Screen.win.y;
}

void TextColor(uint8_t colour) {
    // The mask 0x70 keeps the background but drops an earlier blink: 0xCD with colour 7 becomes
    // 0x47.
    uint8_t attr = (Screen.win.attr & 0x70) | (colour & 0x0F);
    if (colour > 15) attr |= 0x80;
    Screen.win.attr = attr;
}

void TextBackground(uint8_t colour) {
    Screen.win.attr = (Screen.win.attr & 0x8F) | ((colour & 0x07) << 4);
}

void SetTextAttr(uint8_t attr) {
    Screen.win.attr = attr;
}
uint8_t TextAttr() {
    return Screen.win.attr;
}

WindowState SaveWindow() {
    return Screen.win;
}

void RestoreWindow(const WindowState& state) {
    // A state saved before the screen got fewer rows must not point past it.
    WindowState s = state;
    // The near edges come first because they are the lower bounds for the far ones, and the cursor
    // last because it depends on the final size. Rows 30 to 40 restored on a 25-row screen become
    // row 25 alone, with y = 1.
    s.left = std::clamp(s.left, 1, kScreenCols);
    s.right = std::clamp(s.right, s.left, kScreenCols);
    s.top = std::clamp(s.top, 1, Screen.rows);
    s.bottom = std::clamp(s.bottom, s.top, Screen.rows);
    s.x = std::clamp(s.x, 1, s.right - s.left + 1);
    s.y = std::clamp(s.y, 1, s.bottom - s.top + 1);
    Screen.win = s;
}

void ClrScr() {
    const WindowState& w = Screen.win;
    for (int row = w.top; row <= w.bottom; ++row) FillRow(row, w.left, w.right, w.attr);
    Screen.win.x = 1;
    Screen.win.y = 1;
}

void ClrEol() {
    const WindowState& w = Screen.win;
    FillRow(w.top + w.y - 1, w.left + w.x - 1, w.right, w.attr);
}

void WriteChar(uint8_t ch) {
    WindowState& w = Screen.win;
    switch (ch) {
        case '\r':
            w.x = 1;
            break;
        case '\n':
            LineFeed();
            break;
        case '\b':
            if (w.x > 1) --w.x;
            break;
        case '\a':
            ++Screen.bellCount;
            break;
        default:
            PutCell(ch);
            break;
    }
}

void WriteText(std::string_view text) {
    for (char c : text) WriteChar(static_cast<uint8_t>(c));
}

void WriteLn(std::string_view text) {
    WriteText(text);
    // Text that exactly fills the line has already wrapped, so this pair then moves down one line
    // more.
    WriteChar('\r');
    WriteChar('\n');
}

void ScrollRect(int x1, int y1, int x2, int y2, int lines, uint8_t fillAttr) {
    x1 = std::max(x1, 1);
    y1 = std::max(y1, 1);
    x2 = std::min(x2, kScreenCols);
    y2 = std::min(y2, Screen.rows);
    if (x1 > x2 || y1 > y2) return;
    const int height = y2 - y1 + 1;
    // A shift of the full height or more leaves no row to keep, and the copy loops below rely on a
    // smaller one.
    if (lines == 0 || lines >= height || -lines >= height) {
        for (int row = y1; row <= y2; ++row) FillRow(row, x1, x2, fillAttr);
        return;
    }
    if (lines > 0) {
        // Going down the rows reads each source before it is overwritten: for rows 2 to 5 and one
        // line, 2 to 4 take 3 to 5, then 5 is blanked.
        for (int row = y1; row <= y2 - lines; ++row) CopyRowPart(row + lines, row, x1, x2);
        for (int row = y2 - lines + 1; row <= y2; ++row) FillRow(row, x1, x2, fillAttr);
    } else {
        const int n = -lines;
        // Downward scrolling must start at the bottom for the same reason: with n = 2, row 5 takes
        // 3, row 4 takes 2, then 2 and 3 are blanked.
        for (int row = y2; row >= y1 + n; --row) CopyRowPart(row - n, row, x1, x2);
        for (int row = y1; row < y1 + n; ++row) FillRow(row, x1, x2, fillAttr);
    }
}

void HideCursor() {
    Screen.cursorVisible = false;
}
void ShowCursor() {
    Screen.cursorVisible = true;
}

ScreenCell CellAt(int col, int row) {
    if (!OnScreen(col, row)) return ScreenCell{};
    return Screen.cells[row - 1][col - 1];
}

std::string ScreenRowText(int row) {
    std::string text(kScreenCols, ' ');
    if (row < 1 || row > Screen.rows) return text;
    for (int c = 0; c < kScreenCols; ++c) text[c] = static_cast<char>(Screen.cells[row - 1][c].ch);
    return text;
}

std::string ScreenDump() {
    std::string dump;
    for (int row = 1; row <= Screen.rows; ++row) {
        std::string text = ScreenRowText(row);
        // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        text.erase(text.find_last_not_of(' ') + 1);
        if (row > 1) dump += '\n';
        dump += text;
    }
    return dump;
}
