#include "serial/line_pace.h"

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
