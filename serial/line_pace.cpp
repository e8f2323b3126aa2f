#include "serial/line_pace.h"

#include <algorithm>

void LinePace::Wrote(long put, size_t asked, uint64_t nowUs) {
    if (put < 0) return;
    const uint64_t took = static_cast<uint64_t>(put);
    if (watching_) {
        taken_ += took;
        // Judged at a write that went after the window: a line that takes
        // nothing for a long time is judged when it takes something again.
        if (took > 0 && nowUs - since_ >= kWindowUs) {
            slow_ = taken_ * 1000000 < kSlowBytesPerSecond * (nowUs - since_);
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
        slow_ = false;
    }
}

void FullLineRate::Wrote(long put, size_t asked, uint64_t nowUs) {
    if (put < 0) return;
    const bool full = static_cast<uint64_t>(put) < asked;
    if (full && lastFull_ && nowUs - lastUs_ < kGapUs) {
        bytes_ += static_cast<uint64_t>(put);
        us_ += nowUs - lastUs_;
        if (us_ >= kSpanUs) {
            rate_ = std::max<uint64_t>(1, bytes_ * 1000000 / us_);
            bytes_ = us_ = 0;
        }
    }
    lastFull_ = full;
    lastUs_ = nowUs;
}
