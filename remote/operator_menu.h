// Operator-key dispatcher: reads at most one key per call and never waits,
// routes it to the function that owns the work area (ActiveFunction in
// driver/run.h), sends the activity codes that tell a peer copy what the
// operator is doing, and draws the traffic view and the exit confirmation.
#pragma once

#include <cstdint>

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

// Activity codes sent to a peer copy; 200-219 are the game group.
enum ActivityCode : uint8_t {
    ActivityFourInARow = 200,
    ActivityGuessANumber = 201,
    ActivityBlackjack = 202,
    ActivityTrivia = 203,
    ActivityGameLast = 219,
    ActivitySendList = 220,
    ActivityReceiveList = 221,
    ActivitySdos = 222,
    ActivityParameters = 223,
    ActivityTraffic = 224,
    ActivityMessages = 225,
    ActivityChat = 226,
    ActivityGames = 227,
    ActivityMail = 228,
    ActivityExit = 229,
    ActivityPage = 230,
};

constexpr uint8_t kTrafficModes = 6;

struct OperatorMenuState {
    uint8_t TrafficMode = 1;  // 1-6: what the traffic view shows, and how
};
extern OperatorMenuState OperatorMenu;

// Handles at most one waiting key; never waits. First ends the program when a
// signal asked for it (ProgramCheckSignals), so that a transfer's waits notice
// signals too.
void PollOperatorKeys();
// Ends a running transfer as the program exits: a failed run, and the
// cancel sequence ahead of whatever was still queued for the line.
void CancelTransferOnExit();
// True when the protocol's waits should call PollOperatorKeys: a key is
// waiting or a signal asks the program to end.
bool OperatorWorkPending();
// Sends an activity code to a peer copy (nothing without one); a game code
// waits until the transmit ring is empty and may make this end the initiator.
void SendActivityCode(uint8_t code);
// Redraws the work area of the active function.
void RefreshActiveFunction();
// Shows one line byte in the traffic view when its mode shows that
// direction; `sent` tells the direction.
void TrafficViewByte(uint8_t byte, bool sent);
// Called by ShowMessage after it stored a message: redraws the message
// history when that is the current screen.
void OperatorMessageShown();
// Start values of the dispatcher and of the list screens it drives.
void OperatorMenuReset();
