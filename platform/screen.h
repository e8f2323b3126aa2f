// Virtual text screen: the model that every writer of the program draws on.
//
// 80 columns by 25 rows (43 or 50 for the tall screen), each cell a code page
// 437 byte and a PC text attribute (bits 0-3 foreground, 4-6 background,
// 7 blink). Writing goes through one output window with 1-based,
// window-relative coordinates, a cursor and a current text attribute, as the
// PC text console offered. The model never touches a file descriptor: the
// terminal renderer mirrors it, and tests read its cells directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int kScreenCols = 80;
constexpr int kScreenMaxRows = 50;

struct ScreenCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

// Output window, cursor and attribute: what a field writer saves and restores.
struct WindowState {
    int left = 1, top = 1, right = kScreenCols, bottom = 25;  // screen coordinates
    int x = 1, y = 1;                                         // window-relative cursor
    uint8_t attr = 0x07;
};

struct ScreenState {
    int rows = 25;
    ScreenCell cells[kScreenMaxRows][kScreenCols];
    bool rowDirty[kScreenMaxRows] = {};  // set by every change of a row, cleared by the renderer
    WindowState win;
    bool cursorVisible = true;
    uint32_t bellCount = 0;  // BEL characters written (the renderer rings them)
};

extern ScreenState Screen;

// Blank screen of the given height (25, 43 or 50), whole-screen window, attribute 07h.
void ScreenReset(int rows = 25);
// Screen height in rows.
int ScreenRows();

// Output window from (x1, y1) to (x2, y2) in screen coordinates; ignored when invalid; cursor to
// 1,1.
void Window(int x1, int y1, int x2, int y2);
// Cursor to window-relative (x, y); ignored outside the window.
void GotoXY(int x, int y);
int WhereX();
int WhereY();
// Foreground colour 0-15; a value above 15 also sets blink.
void TextColor(uint8_t colour);
// Background colour 0-7.
void TextBackground(uint8_t colour);
void SetTextAttr(uint8_t attr);
uint8_t TextAttr();
WindowState SaveWindow();
void RestoreWindow(const WindowState& state);

// Clears the window in the current attribute and homes the cursor.
void ClrScr();
// Clears from the cursor to the window's right edge.
void ClrEol();
// Writes text at the cursor: CR, LF, BS and BEL act on the cursor, other bytes
// are cells; wraps at the window's right edge and scrolls at its bottom.
void WriteText(std::string_view text);
void WriteChar(uint8_t ch);
// WriteText followed by CR LF.
void WriteLn(std::string_view text = {});
// Scrolls the screen rectangle (x1, y1)-(x2, y2) up (lines > 0) or down
// (lines < 0), filling with blanks of the given attribute; 0 clears it.
void ScrollRect(int x1, int y1, int x2, int y2, int lines, uint8_t fillAttr);
void HideCursor();
void ShowCursor();

// Cell at screen coordinates (1-based); a blank cell outside the screen.
ScreenCell CellAt(int col, int row);
// Characters of screen row `row` (1-based) as code page 437 bytes, 80 of them.
std::string ScreenRowText(int row);
// All rows, each right-trimmed, joined with '\n': the form tests compare.
std::string ScreenDump();
