#include "tests/support/child.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// One look at the child (blocking when `block`): true once it has ended.
bool Reap(pid_t pid, bool block, ChildResult* r) {
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, block ? 0 : WNOHANG, &ru) != pid) return false;
    r->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r->cpuSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                    ru.ru_stime.tv_usec / 1e6;
    r->maxRssKib = ru.ru_maxrss;
    r->exitedAt = Clock::now();
    return true;
}

void Kill(pid_t pid, ChildResult* r) {
    kill(pid, SIGKILL);
    Reap(pid, true, r);
    r->exitCode = -1;
    r->timedOut = true;
}

}  // namespace

ChildResult WaitChild(pid_t pid, double seconds, int pollMs) {
    ChildResult r;
    const Clock::time_point deadline = DeadlineIn(seconds);
    while (!Reap(pid, false, &r)) {
        if (Clock::now() > deadline) {
            Kill(pid, &r);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return r;
}

void WaitBoth(pid_t a, pid_t b, double seconds, ChildResult* ra, ChildResult* rb, int pollMs) {
    const Clock::time_point deadline = DeadlineIn(seconds);
    bool aDone = false, bDone = false;
    while (!aDone || !bDone) {
        aDone = aDone || Reap(a, false, ra);
        bDone = bDone || Reap(b, false, rb);
        if (aDone && bDone) break;
        if (Clock::now() > deadline) {
            if (!aDone) Kill(a, ra);
            if (!bDone) Kill(b, rb);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

int WaitExit(pid_t pid, int seconds, bool* timedOut) {
    const ChildResult r = WaitChild(pid, seconds, 20);
    if (timedOut != nullptr && r.timedOut) *timedOut = true;
    return r.exitCode;
}

}  // namespace support
