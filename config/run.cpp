#include "config/run.h"

#include "platform/clock.h"

RunState Run;

namespace {
constexpr int32_t kSecondsPerDay = 24 * 3600;
}  // namespace

void RunReset() {
    Run = RunState{};
}

void StampActivity() {
    Run.LastActivity = SecondsOfDay();
}

int32_t SecondsSinceActivity() {
    int32_t seconds = SecondsOfDay() - Run.LastActivity;
    // The time of day falls back to 0 at midnight; without this a run that
    // goes on past it would wait a whole day for its inactivity timeout. The
    // exit timer may set LastActivity up to 15 s ahead, so only a gap of more
    // than half a day is taken for the wrap.
    if (seconds < -kSecondsPerDay / 2) seconds += kSecondsPerDay;
    return seconds;
}

void SetExitError() {
    Run.ExitError = 1;
}

void SetLastActivity(int32_t seconds) {
    Run.LastActivity = seconds;
}

void ToggleTimeoutTestOn() {
    Run.TimeoutTestOn = !Run.TimeoutTestOn;
}

void SetSendMode(bool on) {
    Run.SendMode = on;
}

void SetReceiveMode(bool on) {
    Run.ReceiveMode = on;
}
