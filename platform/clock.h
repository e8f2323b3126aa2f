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
// Clears the test shift.
void ClockReset();
