#include "console/column_text.h"

#include <cmath>
#include <cstdio>

#include "serial/connection.h"

std::string RightAligned(int64_t value, int width) {
    char buf[32];
    snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(value));
    return buf;
}

std::string TwoDigits(int value) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

std::string ElapsedText(int hours, int minutes, int seconds) {
    std::string s;
    if (hours != 0) {
        s = TwoDigits(hours) + ":" + TwoDigits(minutes);
    } else {
        s = "   " + RightAligned(minutes, 2);
    }
    return s + ":" + TwoDigits(seconds);
}

std::string EstimateTextAt(int64_t size, uint16_t linkSpeed) {
    int64_t secs = 0;
    if (size > 0 && linkSpeed != 0) {
        secs = std::llround(static_cast<double>(size) * 10.0 / linkSpeed);
    }
    // Past what the 8 columns hold the estimate stays at its largest form.
    constexpr int64_t kMostSeconds = 99 * 3600 + 59 * 60 + 59;
    if (secs > kMostSeconds) secs = kMostSeconds;
    int s = static_cast<int>(secs);
    return ElapsedText(s / 3600, s % 3600 / 60, s % 60);
}

std::string EstimateText(int64_t size) {
    return EstimateTextAt(size, Connection.LinkSpeed);
}
