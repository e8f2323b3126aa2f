#include "serial/line_pace.h"

#include <algorithm>

void LinePace::Wrote(long put, size_t asked, uint64_t nowUs) {
    if (put < 0) return;
    const uint64_t took = static_cast<uint64_t>(put);
    if (state_ == State::Probation && (probed_ += took) >= kFastProof) state_ = State::Fast;
    if (probing_ && took > 0) {
        probeTaken_ += took;
        JudgeProbe(nowUs);
    }
    if (watching_) {
        taken_ += took;
        // Judged at a write that went after the window: a line that takes
        // nothing for a long time is judged when it takes something again.
        if (took > 0 && nowUs - since_ >= kWindowUs) {
            const bool slow = taken_ * 1000000 < kSlowBytesPerSecond * (nowUs - since_);
            state_ = slow ? State::Slow : State::Fast;
            watching_ = false;
        }
    }
    if (took < asked) {
        freeFlow_ = 0;
        if (!watching_) {
            watching_ = true;
            since_ = nowUs;
            taken_ = 0;
        }
    } else if ((freeFlow_ += took) >= kFastProof) {
        state_ = State::Fast;
    }
}

void FullLineRate::Wrote(long put, size_t asked, uint64_t nowUs) {
    if (put < 0) return;
    const bool full = static_cast<uint64_t>(put) < asked;
    // The writer went on offering since the last write: the span holds.
    const bool offering = nowUs - lastWriteUs_ < kGapUs;
    lastWriteUs_ = nowUs;
    if (put == 0 && lastFull_ && smallBytes_ == 0 && offering) return;
    if (!full && (asked < kSmallWrite || woken_) && lastFull_ && offering) {
        smallBytes_ += static_cast<uint64_t>(put);
        return;
    }
    if (full && lastFull_ && offering) {
        bytes_ += static_cast<uint64_t>(put) + smallBytes_;
        us_ += nowUs - lastUs_;
        if (us_ >= spanUs_) {
            rate_ = std::max<uint64_t>(1, bytes_ * 1000000 / us_);
            bytes_ = us_ = 0;
        }
    }
    smallBytes_ = 0;
    woken_ = false;
    lastFull_ = full;
    lastUs_ = nowUs;
}

void LinePace::Held(uint64_t nowUs) {
    if (state_ != State::Probation) return;
    if (probing_) {
        JudgeProbe(nowUs);
        return;
    }
    probing_ = true;
    probeSince_ = nowUs;
    probeTaken_ = 0;
}

// A window that took enough ends the look without a verdict: a buffer on
// the way may have taken most of it, and the next window tells.
void LinePace::JudgeProbe(uint64_t nowUs) {
    if (state_ != State::Probation) {
        probing_ = false;
        return;
    }
    const uint64_t span = nowUs - probeSince_;
    if (span < kWindowUs) return;
    if (probeTaken_ * 1000000 < kSlowBytesPerSecond * span) state_ = State::Slow;
    probing_ = false;
}

uint32_t LinePace::ProbeChunk() const {
    return static_cast<uint32_t>(std::clamp<uint64_t>(probed_ / 8, kProbeChunk, kProbeChunkMax));
}
