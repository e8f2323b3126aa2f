// The column texts that the status window, the list screens and the logs
// share: numbers right-aligned in a field and the 8-column h:mm:ss forms of
// an elapsed time and of the estimated time of a file at the link speed.
#pragma once

#include <cstdint>
#include <string>

// `value` right-aligned in `width` columns (wider when it needs more).
std::string RightAligned(int64_t value, int width);
// `value` with a leading zero below 10.
std::string TwoDigits(int value);
// The 8-column time: "01:05:07", or "    5:07" when there are no hours.
std::string ElapsedText(int hours, int minutes, int seconds);
// Estimated time of `size` bytes at Connection.LinkSpeed (10 bits a byte) as ElapsedText;
// 0:00 for an empty file or an unknown speed.
std::string EstimateText(int64_t size);
std::string EstimateTextAt(int64_t size, uint16_t linkSpeed);
