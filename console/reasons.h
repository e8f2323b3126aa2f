// Failure reasons: every failure that ends a file or the run is stated once,
// in the program's words and, where the system gave one, its error text.
//
// The engine reports a failure where it happens (ReportFailure: the status
// window's message field and history, as every message); the reason is then
// pending until the file or the run ends, where StatePendingReason states it
// once as a line on standard error. The driver says where those lines go: to
// standard error at once when the run is headless or the line is STDIO, kept
// until the terminal is restored while the console is shown, and nowhere
// when standard error is the line itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ReasonState {
    std::string Pending;                // the last failure reported and not yet stated
    int Fd = -1;                        // where reason lines go; -1: nowhere
    bool Defer = false;                 // kept for FlushReasons while the console is shown
    std::vector<std::string> Deferred;  // lines kept, in order
    int Stated = 0;                     // lines stated in this run
};
extern ReasonState Reasons;

// Start values: nothing pending, lines go nowhere.
void ReasonsReset();
// Lines go to `fd` (-1: nowhere), at once or, with `defer`, at FlushReasons.
void SetReasonOutput(int fd, bool defer);
// Shows the failure as a status message and keeps it as the pending reason.
void ReportFailure(std::string_view text);
// The failure text with the system's error text for `err` (errno) appended.
std::string WithSystemError(std::string_view text, int err);
// Forgets a pending reason (a new file starts).
void ClearPendingReason();
// States the pending reason, or `fallback` when none is pending, as one line
// naming `name` (unless the reason already does); nothing when both are empty.
void StatePendingReason(std::string_view name, std::string_view fallback = {});
// States one reason line now (or keeps it, see SetReasonOutput).
void StateReason(std::string_view line);
// Writes the kept lines (after the terminal is restored).
void FlushReasons();
