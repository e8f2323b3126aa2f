// List screens of the operator menu: the send and receive lists (progress or
// description view, scrolled by the arrow keys), the add-upload input that
// puts files on the send list while the program runs, the message history
// and the parameters screen. Each draws into the work area below the status
// window and sends nothing to the peer.
#pragma once

#include <cstdint>
#include <string>

// Rows of a list that the scroll rule keeps on screen: Down stops once the
// last entry would move above this many rows.
constexpr int kListScrollRows = 12;
constexpr int kAddUploadMax = 255;
// Message counter value that makes the next DrawMessageHistory draw.
constexpr int kMessageRedraw = 999;

enum TransferListKind : uint8_t { SendListScreen = 1, ReceiveListScreen = 2 };
enum ListViewMode : uint8_t { ProgressView = 1, DescriptionView = 2 };

struct ListScreensState {
    uint8_t SendViewMode = ProgressView;
    uint8_t ReceiveViewMode = ProgressView;
    uint16_t SendFirstShown = 0;  // index of the first entry drawn, 0-based
    uint16_t ReceiveFirstShown = 0;
    int MessageLastShown = kMessageRedraw;  // MessageCount when last drawn
    std::string AddUploadInput;
};
extern ListScreensState ListScreens;

// Start values of the run.
void ListScreensReset();
// The message history redraws whole on its next turn.
void RedrawMessagesSoon();
// A list opens in its progress view.
void ShowProgressView(TransferListKind which);

// Makes the work area the output window and clears it.
void ClearWorkArea();
// Underscore and backspace in the cursor-mark colour; the colour is kept.
void WriteCursorMark();

// Redraws a list table when the lists-changed flag is set, and clears it.
void DrawTransferList(TransferListKind which);
// Up and Down on a list: the first-shown index back by one while above 0, or
// on by one while more than kListScrollRows entries lie below it.
void ScrollTransferListUp(TransferListKind which);
void ScrollTransferListDown(TransferListKind which);
// The view mode of a list switched between progress and description.
void ToggleTransferListView(TransferListKind which);

// PgUp: clears the work area, writes the prompt and empties the input.
void StartAddUpload();
// One typed character of the add-upload input; Enter adds the files that
// match and asks the main loop to send (a running batch takes them too).
void AddUploadKey(uint8_t c);

// Redraws the newest messages that fit when a message arrived since the last draw.
void DrawMessageHistory();
// The line and transfer settings in two columns, as they are now.
void DrawParameters();
// Right-column value of the maximum packet size for a link speed and block limit.
uint16_t MaxPacketShown(uint16_t linkSpeed, uint16_t maxBlock);
// "$04", "$03F8": the parameters screen's hexadecimal form.
std::string DollarHex(uint16_t value);
// A path of more than 11 characters as its first 11 and "...".
std::string ShortPath(const std::string& path);
