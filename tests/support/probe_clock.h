// The time of day of a kobalin_probe run, held still and moved on by the
// test: the countdown and the inactivity timeout then show and act at
// exact numbers, whatever the machine's speed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace support {

struct ProbeClock {
    std::filesystem::path fifo, trace;
    int secondsOfDay;
    int fd = -1;
    int moves = 0;

    // The FIFO and the trace in `dir`; the run starts at `startSeconds`.
    explicit ProbeClock(const std::filesystem::path& dir, int startSeconds = 12 * 3600)
        : fifo(dir / "clock.fifo"), trace(dir / "clock.trace"), secondsOfDay(startSeconds) {
        mkfifo(fifo.c_str(), 0600);
        // Read and write: opening never waits for the probe.
        fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~ProbeClock() {
        if (fd >= 0) close(fd);
    }
    // The environment words for the shell that start the probe on this clock.
    std::string Environment() const {
        return "KOBALIN_PROBE_CLOCK=" + std::to_string(secondsOfDay) +
               " KOBALIN_PROBE_CLOCK_FIFO=" + ShellQuote(fifo.string()) +
               " KOBALIN_PROBE_TRACE=" + ShellQuote(trace.string()) + " ";
    }
    // Moves the program's time of day on by `seconds`; true once the program
    // has taken the move, false when it has not after `waitSeconds`.
    bool Move(int seconds, double waitSeconds = 10) {
        const std::string line = "+" + std::to_string(seconds) + "\n";
        if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        ++moves;
        return WaitUntil([&] { return Taken() >= moves; }, waitSeconds, 20);
    }
    // How many moves the program has reported.
    int Taken() const {
        const std::string text = ReadFile(trace);
        int n = 0;
        for (size_t at = 0; (at = text.find("clock +", at)) != std::string::npos; ++at) ++n;
        return n;
    }
};

}  // namespace support
