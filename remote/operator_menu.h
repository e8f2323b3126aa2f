// Operator-key dispatcher: reads at most one key per call and never waits,
// routes it to the function that owns the work area (ActiveFunction), sends
// the activity codes that tell a peer copy what the operator is doing, and
// draws the traffic view and the exit confirmation.
//
// The operator functions are rows of one table (OperatorFunctionRow), one
// row per function number, assembled by the program driver
// (driver/function_table.cpp) and handed over with InstallOperatorFunctions.
// The dispatcher only looks rows up: by the function key that enters them, by
// ActiveFunction for typed keys, redraws and peer characters, and by the
// pending-step code for multi-step jobs. A new function is a module with its
// row plus one line in the driver's table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/program_hooks.h"
#include "serial/intake.h"

// Operator functions: the values of ActiveFunction.
enum OperatorFunction : uint8_t {
    FunctionSendList = 1,
    FunctionReceiveList = 2,
    FunctionSdos = 3,
    FunctionParameters = 4,
    FunctionTraffic = 5,
    FunctionMessages = 6,
    FunctionChat = 7,
    FunctionGamesMenu = 8,
    FunctionMailReading = 9,
    FunctionExit = 10,
    FunctionAddUpload = 11,
    FunctionFourInARow = 12,
    FunctionGuessANumber = 13,
    FunctionBlackjack = 14,
    FunctionTrivia = 15,
    FunctionMailMenu = 16,
    FunctionLastCall = 17,
    FunctionInbound = 18,
    FunctionOutbound = 19,
    FunctionDiagnostics = 20,
    FunctionNone = 255,
};

constexpr uint8_t kTrafficModes = 6;

// Keys as a function's key entry gets them: a typed character is its byte,
// an arrow key kExtendedKey plus its scan code.
constexpr uint16_t kExtendedKey = 0x100;

// One operator function, as the dispatcher sees it. Entries left empty do
// nothing.
struct OperatorFunctionRow {
    uint8_t function = FunctionNone;   // its ActiveFunction value
    uint8_t scan = 0;                  // extended key that enters it; 0: entered otherwise
    uint8_t activity = 0;              // code sent to a peer as its key is pressed; 0: none
    bool activityOnEntryOnly = false;  // not sent again while it is already active
    // Talks with the peer's operator while active (chat, a game against
    // it): the line keeps little data ahead of the next side-channel pair.
    bool talksWithPeer = false;
    // Its key was pressed: ActiveFunction already names it; `again` says it
    // was active before. May hand the work area back (SetActiveFunction).
    void (*open)(bool again) = nullptr;
    void (*key)(uint16_t key) = nullptr;  // a typed character or an arrow while active
    void (*draw)() = nullptr;             // RefreshActiveFunction while active
    // One step of a multi-step job: runs while SdosPending is in
    // stepFirst..stepLast, without a key being read.
    uint8_t stepFirst = 0, stepLast = 0;
    void (*step)(uint8_t code) = nullptr;
    // A character from the peer's side channel arrived while active.
    void (*peer)(uint8_t c) = nullptr;
    // The same while another function is active: for a game whose moves
    // must reach its board whatever the operator is doing.
    void (*peerAway)(uint8_t c) = nullptr;
};

struct OperatorMenuState {
    uint8_t ActiveFunction = FunctionNone;  // operator function in the work area
    uint8_t SdosPending = 0;                // not 0: a multi-step job owns the keyboard
    uint8_t TrafficMode = 1;                // 1-6: what the traffic view shows, and how
    bool OperatorLeft = false;              // the run ends by the operator's exit (F10, "Y")
};
extern OperatorMenuState OperatorMenu;

// The table of operator functions; `rows` stays valid for the whole run.
void InstallOperatorFunctions(const OperatorFunctionRow* const* rows, size_t count);
// The row of a function number, or nullptr.
const OperatorFunctionRow* OperatorFunctionOf(uint8_t function);

// Handles one pending step, or at most one waiting key; never waits. First
// moves side-channel pairs that wait for room into the transmit ring.
// PollOperatorKeys (config/program_hooks.h) reaches it through the driver,
// which first looks at the signals.
void OperatorMenuPoll();
// True when a key is waiting, a step is pending or side-channel pairs wait.
bool OperatorMenuWorkPending();
// Redraws the work area of the active function (RefreshActiveFunction);
// nothing while a step is pending.
void OperatorMenuRefresh();
// Hands a peer's side-channel character to the active function, and to the
// functions that take it while they are not active.
void OperatorPeerCharacter(uint8_t c);
// ActiveFunction := function.
void SetActiveFunction(uint8_t function);
// SdosPending := code (0 ends the job).
void SetSdosPending(uint8_t code);
// Ends a running transfer as the program exits: a failed run, and the
// cancel sequence ahead of whatever was still queued for the line.
void CancelTransferOnExit();
// Sends an activity code to a peer copy (nothing without one); a game code
// waits until the transmit ring is empty and may make this end the initiator.
void SendActivityCode(uint8_t code);
// Shows one line byte in the traffic view when its mode shows that
// direction; `sent` tells the direction.
void TrafficViewByte(uint8_t byte, bool sent);
// Called by ShowMessage after it stored a message: redraws the message
// history when that is the current screen.
void OperatorMessageShown();
// Start values of the dispatcher and of the list screens it drives.
void OperatorMenuReset();

// The rows of the functions this folder holds, for the driver's table.
extern const OperatorFunctionRow kSendListRow, kReceiveListRow, kParametersRow, kTrafficRow,
    kMessagesRow, kExitRow, kAddUploadRow, kDiagnosticsRow;
