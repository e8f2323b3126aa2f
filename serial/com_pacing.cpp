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
    const uint64_t lineTime = LineTimeUs(p, static_cast<uint64_t>(n));
    p.wireClearUs.store(std::max(now, p.wireClearUs.load()) + lineTime);
    p.wireWritten.fetch_add(static_cast<uint64_t>(n));
}

uint64_t OutputPacing::LimitedRate() const {
    // Unmeasured, the link speed is no guide: a line may take far more than
    // it says (then a hold reckoned at it would outlast what the kernel
    // holds, and the far end would time out). Measured, a figure near it
    // (below, or up to twice) is the measure's fault: looks that came at
    // the wrong moments, pages that a pty took beyond what had drained. A
    // figure a third too high kept the pty filling up behind the reckoning,
    // and a refusal under the lead shows one up to four times too high. Far
    // above that the link speed is a default that says nothing of the line
    // (no SPEED given): held to it, a pty that takes 15000 bytes a second
    // was fed 240.
    const uint64_t measured = fullRate.BytesPerSecond();
    if (!pace.Slow()) return 0;
    if (measured == 0) return drainBound && linkRate < LinePace::kSlowBytesPerSecond ? linkRate : 0;
    const bool near = measured <= (overMeasured ? 4 : 2) * linkRate;
    const uint64_t rate = near ? linkRate : measured;
    return rate < LinePace::kSlowBytesPerSecond ? rate : 0;
}

// The bucket's clock moves on by the whole bytes gone, not to `nowUs`: cut
// off at every write and look (dozens a second), the fractions kept the
// bucket above what the line held, and a line held to a short lead on it
// ran dry.
void OutputPacing::Drain(uint64_t nowUs) {
    const uint64_t gone = bucketUs > 0 ? linkRate * (nowUs - bucketUs) / 1000000 : 0;
    if (gone >= bucket || linkRate == 0) {
        bucket = 0;
        bucketUs = nowUs;
    } else {
        bucket -= gone;
        bucketUs += gone * 1000000 / linkRate;
    }
}

void OutputPacing::Fill(long put, uint64_t nowUs) {
    if (put <= 0) return;
    Drain(nowUs);
    bucket += static_cast<uint64_t>(put);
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
    const uint32_t perK = p.usPerKByte.load();
    linkRate = perK > 0 ? 1024ull * 1000000 / perK : 0;
    keepShort = p.keepLeadShort.load();
    // Nothing offered, or held: a wait from here says nothing of the drain.
    if (p.heldFlags.load() & (HARD | SOFT)) refusedUs = 0;
    if (p.draining.load() || (OutLevel(p) == 0 && p.fifoLevel.load() == 0)) {
        refusedUs = 0;
        return;
    }
    uint64_t rate = 0;  // bytes a second the kernel's queue drains at
    const uint64_t lead = LeadUs();
    if (rate = paced ? LimitedRate() : 0; rate > 0) {
        const uint64_t now = MonotonicUs();
        if (!wasLimited) pacedClearUs = std::max(pacedClearUs, now + fullHeld * 1000000 / rate);
        wasLimited = true;
        uint64_t ahead = pacedClearUs > now ? pacedClearUs - now : 0;
        // Drained at the link speed, the line holds what the bucket holds:
        // the pty's share and whatever buffer lies beyond it (a modem's),
        // which a pair waits behind as much. No more than a full pty,
        // though: a line somewhat faster than the link speed must not be
        // starved on a bucket that its writes outgrew.
        if (rate == linkRate) {
            Drain(now);
            bucket = std::min(bucket, fullHeld);
            ahead = std::max(ahead, bucket * 1000000 / rate);
        }
        *leadRoom = ahead >= lead ? 0 : static_cast<int64_t>((lead - ahead) * rate / 1000000);
    } else if (modem && !p.line.testModem) {
        rate = std::max<uint64_t>(1, 1024ull * 1000000 / std::max<uint32_t>(perK, 1));
        const int64_t most = static_cast<int64_t>(lead * rate / 1000000);
        *leadRoom = std::max<int64_t>(0, most - LineOutputPending(&p.line));
    }
    // The limit is met in pieces of half the lead (an eighth of a second at
    // least), not a byte at a time as the line takes each one: every piece
    // is a wake-up of the thread, and at eight a second they were most of
    // what a slow send cost. Held back, the thread offers nothing: what the
    // line drains meanwhile is no sign of its pace.
    const int64_t piece =
        static_cast<int64_t>(std::max<uint64_t>({1, rate / 8, lead / 2 * rate / 1000000}));
    if (rate > 0 && *leadRoom < piece) {
        *leadWaitUs = static_cast<uint64_t>(piece - *leadRoom) * 1000000 / rate;
        *leadRoom = 0;
        fullRate.Break();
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
        // Whatever made the thread try again after a refusal (the pty said
        // it has room, a read, a partial write), what it takes drained from
        // a full line: a pty takes bytes in pages, before it says so.
        fullRate.Woken();
        fullRate.Wrote(put, len, now);
        const uint64_t rate = LimitedRate();
        const bool refused = static_cast<uint32_t>(put) < len;
        Fill(put, now);
        if (refused && !everFull) fullHeld = bucket;
        everFull |= refused;
        if (rate > 0)
            pacedClearUs =
                std::max(now, pacedClearUs) + static_cast<uint64_t>(put) * 1000000 / rate;
        // Refused where the reckoning saw room: it holds all it can, and
        // drains slower than reckoned; no figure comes while it is held to
        // its lead, so the link speed stands in where it is slower.
        if (rate > 0 && refused) {
            pacedClearUs = std::max(pacedClearUs, now + fullHeld * 1000000 / rate);
            overMeasured |= wasLimited;
        }
        wasLimited &= rate > 0;
        // The first bytes a full pty takes after a long wait: in that time
        // it drained no more than it held. So bounded near the link speed,
        // the link speed stands in from here; unbounded, the pty would be
        // refilled to the brim (twenty seconds of a 9600 bit/s line ahead
        // of every side-channel pair) before a figure came.
        const bool woken = put > 0 && refusedUs > 0 && now - refusedUs >= FullLineRate::kGapUs;
        if (woken && fullRate.BytesPerSecond() == 0 && !drainBound &&
            fullHeld * 1000000 <= 2 * linkRate * (now - refusedUs)) {
            drainBound = true;
            pace.Wrote(put, len, now);
            if (LimitedRate() > 0) {
                pacedClearUs = now;  // the bucket tells what it still holds
                wasLimited = true;
            }
            refusedUs = refused ? now : 0;
            return;
        }
        if (refused)
            refusedUs = now;
        else if (put > 0)
            refusedUs = 0;
    }
    pace.Wrote(put, len, MonotonicUs());
}

uint64_t OutputPacing::LeadUs() const {
    const bool chatting =
        keepShort || (lastUrgentUs > 0 && MonotonicUs() - lastUrgentUs < kChatLingerUs);
    return chatting ? kChatLeadUs : kKernelLeadUs;
}

void OutputPacing::WroteUrgent(long put, bool paced) {
    if (put > 0) lastUrgentUs = MonotonicUs();
    if (!paced || put <= 0) return;
    Fill(put, MonotonicUs());
    if (const uint64_t rate = LimitedRate(); rate > 0)
        pacedClearUs = std::max(MonotonicUs(), pacedClearUs) +
                       static_cast<uint64_t>(put) * 1000000 / rate;
}
