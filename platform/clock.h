// Clock: time of day, BIOS ticks and delays.
#pragma once

#include <cstdint>

// Hours * 3600 + minutes * 60 + seconds of local time; falls back to 0 at midnight.
int32_t SecondsOfDay();
// BIOS timer ticks, 18.2 per second, from the monotonic clock.
uint32_t BiosTicks();
// Milliseconds of the monotonic clock.
uint64_t MonotonicMs();
// Microseconds of the monotonic clock.
uint64_t MonotonicUs();
// Waits the given milliseconds.
void DelayMs(uint32_t ms);
// Tests: shifts SecondsOfDay by `seconds` (added to any earlier shift).
void ClockShiftForTest(int32_t seconds);
// Tests: holds SecondsOfDay at `secondsOfDay` (0-86399), from then on moved
// only by ClockShiftForTest and by the fake monotonic clock below, wrapping
// at midnight; -1 lets it run again.
void ClockFreezeForTest(int32_t secondsOfDay);
// Tests: a monotonic clock that stands still but for DelayMs, which then
// moves it on by its milliseconds at once instead of sleeping; so a wait
// built from MonotonicMs and DelayMs takes no time and measures exactly.
// Only for code that waits on nothing else: a wait for another thread with
// a time limit would never reach its limit. false brings the real clock back.
void ClockFakeMonotonicForTest(bool on);
// Clears the test shift and lets a frozen time of day run again.
void ClockReset();
