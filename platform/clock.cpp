#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

struct ClockState {
    int32_t frozen = -1;  // a test's fixed time of day, -1 for the real one
    // The last conversion: the status window asks for the time of day after
    // every block, and the local-time conversion takes a lock and looks at
    // the time zone each time, so a second's answer is kept.
    time_t lastNow = -1;
    int32_t lastSeconds = 0;
    // Seconds added to the time of day by tests; a test's own thread may
    // move it while the program runs.
    std::atomic<int32_t> shift{0};
    // The fake monotonic clock: read by the I/O threads too, hence atomic.
    std::atomic<bool> fakeMonotonic{false};
    std::atomic<uint64_t> fakeUs{0};
    uint64_t fakeStartUs = 0;  // where the fake clock began
};
ClockState Clock;

uint64_t RealMonotonicUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace

void ClockReset() {
    // Field by field, as the atomics cannot be assigned; the fake clock's
    // reading is left for ClockFakeMonotonicForTest to set afresh.
    Clock.frozen = -1;
    Clock.lastNow = -1;
    Clock.lastSeconds = 0;
    Clock.shift = 0;
    Clock.fakeMonotonic = false;
}

int32_t SecondsOfDay() {
    if (Clock.frozen >= 0) {
        // On the fake monotonic clock too, the held time of day moves with it.
        const int64_t moved =
            Clock.fakeMonotonic.load() ? (Clock.fakeUs.load() - Clock.fakeStartUs) / 1000000 : 0;
        return static_cast<int32_t>(((Clock.frozen + Clock.shift.load() + moved) % 86400 + 86400) %
                                    86400);
    }
    time_t now = time(nullptr) + Clock.shift.load();
    if (now == Clock.lastNow) return Clock.lastSeconds;
    struct tm tm;
    if (!localtime_r(&now, &tm)) return 0;
    Clock.lastNow = now;
    Clock.lastSeconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return Clock.lastSeconds;
}

uint64_t MonotonicUs() {
    return Clock.fakeMonotonic.load() ? Clock.fakeUs.load() : RealMonotonicUs();
}

uint64_t MonotonicMs() {
    return MonotonicUs() / 1000;
}

uint32_t BiosTicks() {
    return static_cast<uint32_t>(MonotonicMs() * 182 / 10000);
}

void DelayMs(uint32_t ms) {
    if (Clock.fakeMonotonic.load()) {
        Clock.fakeUs += uint64_t{ms} * 1000;
        return;
    }
    struct timespec want = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    struct timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

void ClockShiftForTest(int32_t seconds) {
    Clock.shift += seconds;
}

void ClockFreezeForTest(int32_t secondsOfDay) {
    Clock.frozen = secondsOfDay;
}

void ClockFakeMonotonicForTest(bool on) {
    if (on) Clock.fakeUs = Clock.fakeStartUs = RealMonotonicUs();
    Clock.fakeMonotonic = on;
}
