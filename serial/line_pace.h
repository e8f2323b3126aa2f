// How fast a link that is not a serial device takes our bytes, learnt from
// the writes themselves: ptys, pipes and sockets have no speed to ask.
//
// A write parks its bytes in the kernel, where no flush can take them back.
// On a fast link large writes are what keeps the line busy at little cost;
// on a slow one (a modem behind a pipe or socket) they park several seconds
// of data, and a repositioning then waits until all of it has crawled out.
// So the driver writes large blocks only where the line has shown it is
// fast, which a fast line does within its first few hundred kilobytes.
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
    // Bytes taken without the line ever filling that show it is fast.
    static constexpr uint64_t kFastProof = 256 << 10;

    // A write asked `asked` bytes at `nowUs` and the line took `put` (fewer:
    // it is full; negative: the write failed).
    void Wrote(long put, size_t asked, uint64_t nowUs);
    // Until a line has shown otherwise it counts as slow.
    bool Slow() const { return slow_; }

   private:
    bool slow_ = true;
    bool watching_ = false;  // since the line was last found full
    uint64_t since_ = 0, taken_ = 0, freeFlow_ = 0;
};

// What a full line drains a second. While the kernel refuses part of every
// write, each write takes what left the line since the one before; spans
// where a write went whole, or that are long apart, tell nothing (the line
// had room, or nothing was offered) and are left out.
class FullLineRate {
   public:
    // Full spans that must add up before the first figure.
    static constexpr uint64_t kSpanUs = 250000;
    // Writes further apart than this are no full span.
    static constexpr uint64_t kGapUs = 200000;

    void Wrote(long put, size_t asked, uint64_t nowUs);
    // Bytes a second, 0 until full spans of kSpanUs have been seen.
    uint64_t BytesPerSecond() const { return rate_; }

   private:
    bool lastFull_ = false;
    uint64_t lastUs_ = 0, bytes_ = 0, us_ = 0, rate_ = 0;
};
