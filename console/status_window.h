// Transfer status window: the fixed region above the divider where the
// protocol engine reports the running transfer, the message history and the
// peer's activity with the page display.
//
// Every field writer saves the colour and cursor, switches the output window
// to the whole screen, writes at its fixed place, and restores the work-area
// window, cursor and colour, so operator functions never see these writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int kMessageHistorySize = 20;

struct StatusWindowState {
    bool StatusLabelsShown = false;
    std::string MessageHistory[kMessageHistorySize];  // oldest first
    int MessageHistoryCount = 0;
    uint8_t MessageCount = 0;
    bool PageDisplay = false;
    int32_t PageTimer = 0;
    uint16_t PageSounds = 0;
    int32_t StartTime = 0;  // SecondsOfDay when the current file started
};
extern StatusWindowState Status;

// Start values: no labels, empty history, no page display.
void StatusWindowReset();
// The message history starts empty (the start screen).
void ClearMessageHistory();
// The "PAGE" field gives way (a key of the operator's).
void StopPageDisplay();
// The elapsed time and rate fields count from `seconds` (SecondsOfDay).
void SetTransferStartTime(int32_t seconds);
// The six label lines at column 2, lines 2-7, in the label colour.
void ShowStatusLabels();
// Blanks columns 2-78 of lines 2-7.
void ClearStatusWindow();
// At 19,2: the name cut or padded to 14 characters.
void ShowFileName(std::string_view name);
// At 19,3: the size in decimal, padded to 10.
void ShowFileSize(int64_t size);
// At 19,4: "CRC32" or "CRC16".
void ShowBlockCheck(bool crc32);
// At 19,5: the estimated time of `size` bytes at the link speed.
void ShowEstimate(int64_t size);
// At 19,6: the time since StartTime.
void ShowElapsed();
// Elapsed time, remote activity, the current byte at 19,7, the 20-cell bar
// at 50,6 and the rate in cps at 50,4.
void ShowProgress(int64_t current, int64_t total);
// The rate text: current / elapsed (elapsed > 0) with one decimal as
// printf's "%.1f" writes it, and " cps".
std::string RateText(int64_t current, int32_t elapsed);
// At 50,2: the packet size, padded to 12.
void ShowPacketSize(uint16_t size);
// At 50,3: the error count and two blanks.
void ShowErrorCount(uint16_t count);
// Stores the text in the history (cut to 40), shows it at 50,5 (cut or padded
// to 25) and sounds the error effect when it holds "ERROR" or "FUBAR".
void ShowMessage(std::string_view text);
// At 50,7: the page display while it runs, else the peer's activity or version.
void ShowRemoteActivity();
