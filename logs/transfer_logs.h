// Transfer logs written at the end of a run: the main log KOBALIN.LOG, the
// received-files list FILELOG.TXT and the DSZ log; and the column texts for
// times and estimates that screens share.
#pragma once

#include <cstdint>
#include <string>

// Notes the date and time the run started (start-up).
void StampRunStart();
// Writes the logs of the run (the exit procedure).
void WriteTransferLogs();
// h:mm:ss of a number of seconds, 8 columns.
std::string ElapsedText(int32_t seconds);
// Estimated transfer time of `size` bytes at LinkSpeed, 8 columns.
std::string EstimateText(int64_t size);
