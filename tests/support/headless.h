// A kobalin run as a BBS or cron starts it: no terminal, standard input from
// /dev/null, standard output and error collected, the exit code and the time
// it took, with a deadline and an optional signal at a given moment.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace support {

struct Result {
    int code = -1;  // exit code, or -1 when killed or still running at the deadline
    std::string out, err;
    double seconds = 0;
};

// Runs kobalin without a terminal (its own session, no controlling tty) with
// standard input from /dev/null, collecting standard output and error; sends
// `sig` once `signalWhen` holds for what it has written so far. A child still
// running at the deadline is killed.
inline Result RunHeadlessUntil(const std::string& exe, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd, double deadline,
                               const std::function<bool(const Result&)>& signalWhen,
                               int sig = SIGTERM) {
    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    pid_t pid = SpawnPiped(exe, args, cwd.string(), outPipe, errPipe);
    close(outPipe[1]);
    close(errPipe[1]);
    Result r;
    bool signalled = false;
    int status = 0;
    bool done = false;
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    bool open[2] = {true, true};
    while (!done || open[0] || open[1]) {
        if (!done && waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
            r.seconds = SecondsSince(start);
        }
        if (!done && !signalled && signalWhen && signalWhen(r)) {
            kill(pid, sig);
            signalled = true;
        }
        if (!done && SecondsSince(start) > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            done = true;
            r.seconds = SecondsSince(start);
            ADD_FAILURE() << "kobalin still running after " << deadline << " s";
        }
        if (poll(fds, 2, 20) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    open[i] = false;
                    fds[i].fd = -1;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    return r;
}

// The same with the signal `signalAfterMs` milliseconds after the start (-1: none).
inline Result RunHeadless(const std::string& exe, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, double deadline = 30,
                          int signalAfterMs = -1, int sig = SIGTERM) {
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::function<bool(const Result&)> when;
    if (signalAfterMs >= 0)
        when = [start, signalAfterMs](const Result&) {
            return SecondsSince(start) * 1000 >= signalAfterMs;
        };
    return RunHeadlessUntil(exe, args, cwd, deadline, when, sig);
}

}  // namespace support
