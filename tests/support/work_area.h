// The work area of the virtual screen as tests read it: every row, or one
// row, of the window below the status window, right-trimmed.
#pragma once

#include <string>

#include "config/startup.h"
#include "platform/screen.h"

namespace support {

// Row `row` of the work area (1-based), right-trimmed.
inline std::string WorkRow(int row) {
    const ScreenRegion& w = Startup.WorkArea;
    std::string text = ScreenRowText(w.top + row - 1).substr(w.left - 1, w.right - w.left + 1);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// All rows of the work area, one per line.
inline std::string WorkAreaDump() {
    std::string out;
    for (int row = 1; row <= Startup.WorkArea.bottom - Startup.WorkArea.top + 1; ++row)
        out += WorkRow(row) + "\n";
    return out;
}

// The cell at work-area coordinates (x, y), 1-based.
inline ScreenCell WorkCell(int x, int y) {
    return CellAt(Startup.WorkArea.left + x - 1, Startup.WorkArea.top + y - 1);
}

}  // namespace support
