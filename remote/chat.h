// Chat between two operators: the work area split into an upper pane for
// the peer's text and a lower pane for the local text, divided by a line
// with its label. The characters travel as side-channel pairs (serial/intake
// SendSideChar); the intake collects what the peer types into
// ChatRemoteText and ChatRemoteHistory and asks for a redraw while chat is
// the active function. DrawChat empties the texts onto the panes with word
// wrap; the histories outlive the window and fill it again when it reopens.
// Ctrl-G asks whether to page the peer; the answer and the page texts show
// in the local pane only.
#pragma once

#include <cstdint>
#include <string>

#include "remote/operator_menu.h"

// A pane's characters per line: the cursor beyond this column ends the line.
constexpr int kChatLineEnd = 75;
// A word that began after this column moves whole to the next line.
constexpr int kChatWordMoveColumn = 60;
constexpr size_t kChatWordMax = 18;

struct ChatPane {
    int left = 1, top = 1, right = 1, bottom = 1;  // screen coordinates
    int x = 1, y = 1;                              // remembered cursor, pane-relative
    uint8_t WordStart = 0;   // column where the word being typed began; 0 no blank yet
    std::string WordBuffer;  // the word being typed, at most kChatWordMax characters
};

struct ChatState {
    ChatPane Remote, Local;
    bool PageQuestion = false;  // the operator is being asked whether to page
};
extern ChatState Chat;

// Start values of the run: no panes, no question.
void ChatReset();
// F7 with a peer copy: divider and label, empty panes, chat the active
// function, both histories drawn again.
void OpenChat();
// One typed character while chat is active: the page question's answer,
// Ctrl-G, or a character for the peer (characters of 200 and above cannot
// travel as text and are ignored).
void ChatKey(uint8_t c);
// Draws the peer's and then the local waiting text into their panes and
// empties both; the work area's cursor is left at the local pane's.
void DrawChat();

// Function 7 (F7): without a peer copy only a message.
extern const OperatorFunctionRow kChatRow;
