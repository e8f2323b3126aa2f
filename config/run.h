// Run values that every layer reads: the exit code flag, the inactivity clock
// and the transfer requests that the main loop carries out. They sit below
// the line and the engine so that both can stamp activity and mark a failed
// run without reaching up to the program driver. The connection's speed and
// output level belong to the serial driver (serial/connection.h).
#pragma once

#include <cstdint>

struct RunState {
    uint8_t ExitError = 0;      // 1 makes the exit code 1; never cleared once set
    int32_t LastActivity = 0;   // SecondsOfDay of the last local activity
    bool TimeoutTestOn = true;  // off: the inactivity timeout never ends the run
    bool SendMode = false;      // a send batch is asked for
    bool ReceiveMode = false;   // a receive batch is asked for
};
extern RunState Run;

// Seconds without activity after which the run ends.
constexpr int kInactivitySeconds = 15;

// Start values of the run (the driver's reset table).
void RunReset();
// LastActivity := SecondsOfDay.
void StampActivity();
// SecondsOfDay - LastActivity.
int32_t SecondsSinceActivity();
// ExitError := 1.
void SetExitError();
// LastActivity := seconds (SecondsOfDay, or a time before it).
void SetLastActivity(int32_t seconds);
void ToggleTimeoutTestOn();
// A send batch, a receive batch is asked for, or no longer.
void SetSendMode(bool on);
void SetReceiveMode(bool on);
