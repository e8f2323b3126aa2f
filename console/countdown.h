// Inactivity countdown: the seconds left before the inactivity timeout ends
// the run, shown in the status window's region.
#pragma once

// Refreshes the countdown; called on every pass of the main loop.
void ShowCountdown();
