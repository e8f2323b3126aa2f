// Run values of the program driver: the exit code flag, the link speed, the
// inactivity clock and the transfer requests that the main loop carries out.
#pragma once

#include <cstdint>

struct RunState {
    uint8_t ExitError = 0;         // 1 makes the exit code 1; never cleared once set
    uint16_t LinkSpeed = 0;        // bit/s of the connection (ComSpeed before LockSpeed)
    uint16_t TxHighWater = 461;    // byte output waits while OutCount is above this
    int32_t LastActivity = 0;      // SecondsOfDay of the last local activity
    bool TimeoutTestOn = true;     // off: the inactivity timeout never ends the run
    bool SendMode = false;         // a send batch is asked for
    bool ReceiveMode = false;      // a receive batch is asked for
    uint8_t ActiveFunction = 255;  // operator function in the work area, 255 none
    uint8_t SdosPending = 0;       // step to run next: 1-99 SDOS, 100 and above the games
    bool OperatorLeft = false;     // the run ends by the operator's exit (F10, "Y")
};
extern RunState Run;

// LastActivity := SecondsOfDay.
void StampActivity();
// SecondsOfDay - LastActivity.
int32_t SecondsSinceActivity();
// ExitError := 1.
void SetExitError();
