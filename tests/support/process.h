// Child processes for tests: a program started on given descriptors in a
// session of its own, its exit awaited with a deadline (tests/support/child.h),
// a shell command's output, and a wait for any condition with a deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"

namespace support {

// `s` as one word for the shell.
inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Starts a program with the given descriptors as its standard input, output
// and error, in `cwd`, with TZ=UTC (so a sender's seconds read back as the
// same date), without DSZLOG and with extra environment entries, in a
// session of its own so that it has no controlling terminal; `keep`, when
// not -1, is passed on as descriptor 3.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int in, int out,
                   int err, const std::vector<std::string>& env = {}, int keep = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (keep >= 0) dup2(keep, 3);
    for (int fd = keep >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TZ", "UTC", 1);
    unsetenv("DSZLOG");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Spawn with standard error discarded; an `in` or `out` of -1 is /dev/null.
inline pid_t SpawnQuiet(const std::vector<std::string>& argv, const std::string& cwd, int in,
                        int out, int keep = -1) {
    const int null = open("/dev/null", O_RDWR);
    const pid_t pid = Spawn(argv, cwd, in >= 0 ? in : null, out >= 0 ? out : null, null, {}, keep);
    close(null);
    return pid;
}

// Starts `exe` (no search of PATH) with `args` in `cwd`, in a session of its
// own, with standard input from /dev/null and standard output and error into
// the write ends of `outPipe` and `errPipe`, without the environment
// variables named in `unset`. The child closes all four pipe ends; the
// parent keeps them.
inline pid_t SpawnPiped(const std::string& exe, const std::vector<std::string>& args,
                        const std::string& cwd, const int outPipe[2], const int errPipe[2],
                        std::initializer_list<const char*> unset = {}) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], devNull}) close(fd);
    for (const char* v : unset) unsetenv(v);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

// What a shell command writes to its standard output.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Polls `done` every `pollMs` milliseconds until it holds; false once
// `seconds` have passed without it.
template <typename F>
bool WaitUntil(F done, double seconds, int pollMs = 50) {
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    while (SecondsSince(start) < seconds) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return false;
}

}  // namespace support
