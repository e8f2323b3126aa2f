// The one wait for a child process of the tests and benchmarks: its exit
// code with a deadline (the child is killed past it), and the processor time
// and peak memory it used, from wait4.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace support {

struct ChildResult {
    int exitCode = -1;      // -1 also when a signal ended it
    bool timedOut = false;  // killed at the deadline
    double cpuSeconds = 0;  // user + system
    long maxRssKib = 0;
    std::chrono::steady_clock::time_point exitedAt;  // within a poll of the exit
};

// Waits for a child, polling every `pollMs`; past `seconds` it is killed.
ChildResult WaitChild(pid_t pid, double seconds, int pollMs = 5);
// Waits for two children at once, so each exit time is seen as it happens;
// past `seconds` both are killed.
void WaitBoth(pid_t a, pid_t b, double seconds, ChildResult* ra, ChildResult* rb, int pollMs = 1);
// WaitChild's exit code; `timedOut` (when given) is set when the child was killed.
int WaitExit(pid_t pid, int seconds, bool* timedOut = nullptr);

}  // namespace support
