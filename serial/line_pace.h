// How fast a link that is not a serial device takes our bytes, learnt from
// the writes themselves: ptys, pipes and sockets have no speed to ask.
//
// A write parks its bytes in the kernel, where no flush can take them back.
// On a fast link large writes are what keeps the line busy at little cost;
// on a slow one (a modem behind a pipe or socket) they park several seconds
// of data, and a repositioning then waits until all of it has crawled out.
//
// A line is written at full speed from the start. Where the kernel tells how
// much it holds (sockets, pipes), a line that has not yet shown that it is
// fast gets at most ProbeChunk() more while it holds ProbeChunk(): a fast
// line takes that in a moment, a slow one holds it, and what it takes in a
// window from then on, without ever running empty, tells its pace, having
// parked two probes, a few seconds of such a line, at most. The probe grows
// with what the line has taken, an eighth of it, so a fast line is proven in
// a few dozen writes while a slow one behind a large buffer (a modem's, a
// socket's) is still held to a small share of what that buffer took. The
// slow-line rules (small writes, little parked) then hold until the line is
// fast again.
#pragma once

#include <cstddef>
#include <cstdint>

class LinePace {
   public:
    // A line that takes fewer bytes a second than this, while full, is slow:
    // well above any serial speed, far below any local or network link.
    static constexpr uint64_t kSlowBytesPerSecond = 16384;
    // How long a full line is watched before its pace is judged.
    static constexpr uint64_t kWindowUs = 250000;
    // Bytes taken that show a line is fast: more than any modem, bridge or
    // socket in between holds, so its buffers cannot pass for speed.
    static constexpr uint64_t kFastProof = 256 << 10;
    // While a line is on probation: the least of the longest write and of
    // what the kernel may hold before the next (about a second of a modem at
    // 9600 bit/s), and the most.
    static constexpr uint32_t kProbeChunk = 1024;
    static constexpr uint32_t kProbeChunkMax = 32768;

    // A write asked `asked` bytes at `nowUs` and the line took `put` (fewer:
    // it is full; negative: the write failed).
    void Wrote(long put, size_t asked, uint64_t nowUs);
    // At `nowUs` a line on probation held more than ProbeChunk() of ours,
    // and more was waiting to go.
    void Held(uint64_t nowUs);
    // A line on probation held nothing of ours: what it took since it was
    // last held says nothing of its pace.
    void Emptied() { probing_ = false; }
    uint32_t ProbeChunk() const;
    bool Slow() const { return state_ == State::Slow; }
    // Not yet shown to be fast or slow: where the kernel tells what it
    // holds, writes keep to ProbeChunk().
    bool OnProbation() const { return state_ == State::Probation; }

   private:
    enum class State { Probation, Fast, Slow };
    State state_ = State::Probation;
    bool watching_ = false;  // since the line was last found full
    uint64_t since_ = 0, taken_ = 0, freeFlow_ = 0;
    uint64_t probed_ = 0;   // bytes taken on probation
    bool probing_ = false;  // on probation: held since probeSince_ and never empty
    uint64_t probeSince_ = 0, probeTaken_ = 0;
    void JudgeProbe(uint64_t nowUs);
};

// What a full line drains a second. While the kernel refuses part of every
// write, each write takes what left the line since the one before; spans
// where a write went whole, that the writer broke off (it held its bytes
// back) or that are very long apart tell nothing (the line had room, or
// nothing was offered) and are left out; a moment with nothing to offer
// between two refusals breaks nothing, for what was written between them
// is what drained, unless the line ran empty meanwhile. A pty wakes
// its writer only once 2 KB have left it, two seconds at 9600 bit/s: spans
// that long are what such a line shows, and until then a look finds it
// full though it has drained (it takes bytes in pages): a look that takes
// nothing, with nothing taken since the last refusal, ends no span, or the
// spans left are those of looks that a read prompted, and a line that
// drains 960 bytes a second showed one. A write of only a few
// bytes that went whole (a header, the tail of a frame) shows no more room
// than those bytes: the span goes on through it, its bytes counted. Ended
// there, the spans left were the short ones between a refusal and the next
// refused look, which took nothing, and the figure sank to a byte a second:
// the lead limit then held a slow pty back for minutes.
class FullLineRate {
   public:
    // Full spans that must add up before each figure.
    static constexpr uint64_t kSpanUs = 250000;
    explicit FullLineRate(uint64_t spanUs = kSpanUs) : spanUs_(spanUs) {}
    // Writes further apart than this are no full span (a span is as long as
    // the writes between two refusals go on, each within this of the last).
    static constexpr uint64_t kGapUs = 4000000;
    // A whole write of fewer bytes than this does not show the line had room.
    static constexpr size_t kSmallWrite = 64;

    void Wrote(long put, size_t asked, uint64_t nowUs);
    // The writer held its bytes back (a hold, its own limit): the span since
    // the last full write tells nothing.
    void Break() { lastFull_ = woken_ = false; }
    // The writer tries a full line again and will go on until it is refused:
    // the writes until then take what it drained, whole or not (a pty takes
    // 2 KB when it wakes its writer, in writes of a ring's worth that go
    // whole). A pty's writer says so before every write.
    void Woken() { woken_ = lastFull_; }
    // Bytes a second, 0 until full spans of spanUs have been seen.
    uint64_t BytesPerSecond() const { return rate_; }

   private:
    bool lastFull_ = false;
    uint64_t lastUs_ = 0, bytes_ = 0, us_ = 0, rate_ = 0;
    uint64_t lastWriteUs_ = 0;  // the last write of any kind
    uint64_t spanUs_;
    bool woken_ = false;
    uint64_t smallBytes_ = 0;  // taken by whole writes since the last full one
};
