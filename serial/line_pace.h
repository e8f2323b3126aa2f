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
