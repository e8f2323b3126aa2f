// Operator-key dispatcher: one key per call, never waiting; the function in
// the work area (ActiveFunction) and the activity codes sent to a peer copy.
#pragma once

#include <cstdint>

// Handles at most one waiting key (or one pending multi-step work step);
// first ends the program when a signal asked for it (ProgramCheckSignals),
// so that a transfer's waits notice signals too.
void PollOperatorKeys();
// True when the protocol's waits should call PollOperatorKeys: a key is
// waiting, a step of a multi-step function is pending, or a signal asked the
// program to end.
bool OperatorWorkPending();
// Redraws the active function at once (a chat character or game move arrived).
void RefreshActiveFunction();
// Shows one line byte in the traffic view when it is the active screen;
// `sent` tells the direction.
void TrafficViewByte(uint8_t byte, bool sent);
// Called by ShowMessage after it stored a message: redraws the message
// history screen when that is the current screen.
void OperatorMessageShown();
// Start values of the dispatcher.
void OperatorMenuReset();
