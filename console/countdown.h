// Inactivity countdown: while the main loop waits for the inactivity timeout,
// the status window's region shows the seconds left and the keys that extend
// the time, end the program or switch the timeout off. Redrawn at most once a
// second.
#pragma once

#include <cstdint>

// CountdownShownAt value that makes the next ShowCountdown draw.
constexpr int32_t kCountdownRedraw = 65535;

struct CountdownState {
    int32_t CountdownShownAt = kCountdownRedraw;  // SecondsOfDay of the last drawing
};
extern CountdownState Countdown;

void CountdownReset();
// Refreshes the countdown window; called on every pass of the main loop.
void ShowCountdown();
// Makes the next ShowCountdown draw at once (Alt-T switched the timeout).
void CountdownRedrawSoon();
