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

void StatusWindowReset();
void ShowStatusLabels();
void ClearStatusWindow();
void ShowFileName(std::string_view name);
void ShowFileSize(int64_t size);
void ShowBlockCheck(bool crc32);
void ShowEstimate(int64_t size);
void ShowElapsed();
void ShowProgress(int64_t current, int64_t total);
void ShowPacketSize(uint16_t size);
void ShowErrorCount(uint16_t count);
void ShowMessage(std::string_view text);
void ShowRemoteActivity();
