#include "serial/com_pacing.h"

#include <algorithm>

uint32_t FifoLimit(const ComPortState& p, const LinePace& pace) {
    if (pace.Slow()) return std::min<uint32_t>(p.outSize, p.fifoCap);
    if (pace.OnProbation())
        return std::min(p.fifoCap, std::max<uint32_t>(p.outSize, pace.ProbeChunk()));
    return p.fifoCap;
}

uint32_t RingWriteLength(const ComPortState& p, uint32_t pending, uint16_t txStart,
                         int64_t leadRoom) {
    uint32_t len = std::min<uint32_t>(pending, p.outSize - txStart);
    if (leadRoom > 0) len = std::min<uint32_t>(len, static_cast<uint32_t>(leadRoom));
    return len;
}

void CountWritten(ComPortState& p, long n) {
    if (n <= 0) return;
    const uint64_t now = MonotonicUs();
    const uint64_t lineTime = static_cast<uint64_t>(n) * p.usPerKByte.load() / 1024;
    p.wireClearUs.store(std::max(now, p.wireClearUs.load()) + lineTime);
    p.wireWritten.fetch_add(static_cast<uint64_t>(n));
}

uint64_t OutputPacing::LimitedRate() const {
    const uint64_t rate = fullRate.BytesPerSecond();
    return pace.Slow() && rate < LinePace::kSlowBytesPerSecond ? rate : 0;
}

uint32_t OutputPacing::ParkChunk(bool parkable, bool draining) const {
    return !parkable || draining ? 0
           : pace.Slow()         ? kParkChunk
           : pace.OnProbation()  ? pace.ProbeChunk()
                                 : 0;
}

void OutputPacing::Lead(ComPortState& p, bool paced, bool modem, int64_t* leadRoom,
                        uint64_t* leadWaitUs) {
    *leadRoom = -1;
    *leadWaitUs = 0;
    if (p.draining.load() || (OutLevel(p) == 0 && p.fifoLevel.load() == 0)) return;
    uint64_t rate = 0;  // bytes a second the kernel's queue drains at
    if (rate = paced ? LimitedRate() : 0; rate > 0) {
        const uint64_t now = MonotonicUs();
        if (!wasLimited) pacedClearUs = now + fillBytes * 1000000 / rate;
        wasLimited = true;
        const uint64_t ahead = pacedClearUs > now ? pacedClearUs - now : 0;
        *leadRoom = ahead >= kKernelLeadUs
                        ? 0
                        : static_cast<int64_t>((kKernelLeadUs - ahead) * rate / 1000000);
    } else if (modem && !p.line.testModem) {
        const uint64_t perK = std::max<uint64_t>(p.usPerKByte.load(), 1);
        rate = std::max<uint64_t>(1, 1024ull * 1000000 / perK);
        const int64_t most = static_cast<int64_t>(kKernelLeadUs * rate / 1000000);
        *leadRoom = std::max<int64_t>(0, most - LineOutputPending(&p.line));
    }
    // The limit is met in pieces of an eighth of a second or more, not a
    // byte at a time as the line takes each one.
    const int64_t piece = static_cast<int64_t>(std::max<uint64_t>(1, rate / 8));
    if (rate > 0 && *leadRoom < piece) {
        *leadWaitUs = static_cast<uint64_t>(piece - *leadRoom) * 1000000 / rate;
        *leadRoom = 0;
    }
}

// Held back by the lead limit it does not: the pace it showed would be all
// it could ever show again, and a line judged too slow at its first filling
// would stay that slow (the caller tells the two apart).
void OutputPacing::HeldBack(uint32_t len) {
    if (pace.OnProbation())
        pace.Held(MonotonicUs());
    else
        pace.Wrote(0, len, MonotonicUs());
}

void OutputPacing::Wrote(long put, uint32_t len, bool paced) {
    if (paced && put >= 0) {
        const uint64_t now = MonotonicUs();
        fullRate.Wrote(put, len, now);
        const uint64_t rate = LimitedRate();
        if (rate > 0)
            pacedClearUs =
                std::max(now, pacedClearUs) + static_cast<uint64_t>(put) * 1000000 / rate;
        wasLimited &= rate > 0;
        sinceIdle += static_cast<uint64_t>(put);
        if (static_cast<uint32_t>(put) < len && !filled) fillBytes = sinceIdle;
        filled |= static_cast<uint32_t>(put) < len;
    }
    pace.Wrote(put, len, MonotonicUs());
}

void OutputPacing::WroteUrgent(long put, bool paced) {
    if (!paced || put <= 0) return;
    if (const uint64_t rate = LimitedRate(); rate > 0)
        pacedClearUs = std::max(MonotonicUs(), pacedClearUs) +
                       static_cast<uint64_t>(put) * 1000000 / rate;
    sinceIdle += static_cast<uint64_t>(put);
}

void OutputPacing::Idle() {
    sinceIdle = 0;
    filled = false;
}
