// Run values that every layer reads: the exit code flag, the link speed, the
// inactivity clock and the transfer requests that the main loop carries out.
// They sit below the line and the engine so that both can stamp activity and
// mark a failed run without reaching up to the program driver.
#pragma once

#include <cstdint>

struct RunState {
    uint8_t ExitError = 0;       // 1 makes the exit code 1; never cleared once set
    uint16_t LinkSpeed = 0;      // bit/s of the connection (ComSpeed before LockSpeed)
    uint16_t TxHighWater = 461;  // byte output waits while OutCount is above this
    int32_t LastActivity = 0;    // SecondsOfDay of the last local activity
    bool TimeoutTestOn = true;   // off: the inactivity timeout never ends the run
    bool SendMode = false;       // a send batch is asked for
    bool ReceiveMode = false;    // a receive batch is asked for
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
