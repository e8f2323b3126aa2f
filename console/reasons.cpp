/*
 * Keeps the last reported failure until it is stated, then writes it to the chosen descriptor or
 * holds it for later. ReportFailure fills Pending, StatePendingReason empties it and passes the
 * line to StateReason, and FlushReasons writes what was held.
 */
#include "console/reasons.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/status_window.h"

ReasonState Reasons;

namespace {

void WriteLine(int fd, const std::string& line) {
    std::string text = "kobalin: " + line + "\n";
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        // A write may take part of the line, so the loop continues after the bytes accepted. An
        // interrupted call is repeated; another error drops the rest.
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

void ReasonsReset() {
    Reasons = ReasonState{};
}

void SetReasonOutput(int fd, bool defer) {
    Reasons.Fd = fd;
    Reasons.Defer = defer;
}

void ReportFailure(std::string_view text) {
    ShowMessage(text);
    Reasons.Pending = std::string(text);
}

std::string WithSystemError(std::string_view text, int err) {
    std::string out(text);
    if (err != 0) out += std::string(": ") + std::strerror(err);
    return out;
}

void ClearPendingReason() {
    Reasons.Pending.clear();
}

void StatePendingReason(std::string_view name, std::string_view fallback) {
    // Copied before Pending is cleared, so a second call finds nothing to repeat.
    std::string reason = Reasons.Pending.empty() ? std::string(fallback) : Reasons.Pending;
    Reasons.Pending.clear();
    if (reason.empty()) return;
    if (!name.empty() && reason.find(name) == std::string::npos)
        reason = std::string(name) + ": " + reason;
    StateReason(reason);
}

void StateReason(std::string_view line) {
    // Counted even when no descriptor is set.
    ++Reasons.Stated;
    if (Reasons.Fd < 0) return;
    if (Reasons.Defer)
        Reasons.Deferred.emplace_back(line);
    else
        WriteLine(Reasons.Fd, std::string(line));
}

void FlushReasons() {
    if (Reasons.Fd >= 0)
        for (const std::string& line : Reasons.Deferred) WriteLine(Reasons.Fd, line);
    Reasons.Deferred.clear();
    Reasons.Defer = false;
}
