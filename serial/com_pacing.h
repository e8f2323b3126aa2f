// The pacing rules of a port's output: how much of it the kernel may hold
// (the lead limit of a serial device and of a slow pty), how much goes in
// one write on a slow or untried socket or pipe (parking), the transmit
// FIFO's limit for the pace a line has shown, and the far end's view of
// what was written (the arrival model).
#pragma once

#include <cstdint>

#include "serial/com_port.h"
#include "serial/line_pace.h"

// The transmit FIFO's limit (fifoLimit) for a line of that pace: a ring's
// worth on a slow line, a probe's on one on probation (so that a slow line,
// once judged, has little queued beyond its rules, and a pty, which tells
// nothing of what it holds, is not handed seconds of a slow line in one
// write), all of it on a fast one.
uint32_t FifoLimit(const ComPortState& p, const LinePace& pace);
// How much of the transmit ring one write on a serial device takes: what is
// there up to the ring's end, within the kernel's lead limit (-1: none).
uint32_t RingWriteLength(const ComPortState& p, uint32_t pending, uint16_t txStart,
                         int64_t leadRoom);
// The arrival model after a write of n bytes.
void CountWritten(ComPortState& p, long n);

// What the I/O thread knows of its line's pace, and the rules it draws from it.
struct OutputPacing {
    LinePace pace;
    // A paced line (a pty) tells nothing of what it holds. Once it has shown
    // itself slow it is held to its lead: pacedClearUs is when it can have
    // taken all it was given, reckoned at the rate it drained while full, or
    // at the link speed where that is faster. A refusal shows it full again,
    // holding as much as at its first refusal (fullHeld): what had been
    // written by then less what the link speed can have carried away
    // (`bucket`, a leaky bucket at the link speed; held at the link speed,
    // the lead counts all it holds, the buffer beyond the pty included).
    // Reckoned from what was written since it was last idle, a pty still
    // full from before looked nearly empty, and the kernel kept twenty
    // seconds of data ahead of the side channel.
    // A pty's figure stands on one of its wake-ups at least: each takes a
    // page or so, which may be more or less than drained since the last.
    static constexpr uint64_t kPtySpanUs = 2000000;
    FullLineRate fullRate{kPtySpanUs};
    uint64_t pacedClearUs = 0;
    uint64_t linkRate = 0;  // bytes a second at the link speed (Lead keeps it)
    uint64_t bucket = 0, bucketUs = 0, fullHeld = 0;
    bool everFull = false, wasLimited = false;
    bool overMeasured = false;  // refused while held to its lead: the figure was too high
    // When it last refused a write, while the thread offered since (0: it
    // took bytes since, or nothing was offered); a wake-up long after that
    // bounds its drain (drainBound: near the link speed).
    uint64_t refusedUs = 0;
    bool drainBound = false;
    uint64_t lastUrgentUs = 0;  // when urgent bytes last went out
    bool keepShort = false;     // the port's keepLeadShort, as Lead last read it

    // The most the kernel may hold ahead (kKernelLeadUs, or kChatLeadUs
    // while the side channel is in use or kept ready).
    uint64_t LeadUs() const;

    // The rate a slow paced line drained at while full, or the link speed
    // where the two are near (up to twice it, or above it once the line
    // refused what the figure reckoned it had room for); 0 when it is not
    // slow or not yet measured, unless a wake-up bounded its drain near the
    // link speed (then the link speed).
    uint64_t LimitedRate() const;
    // Lets out of the bucket what the link speed carried away by `nowUs`.
    void Drain(uint64_t nowUs);
    // Counts `put` bytes into the bucket at `nowUs`.
    void Fill(long put, uint64_t nowUs);
    // The longest write while the kernel may hold only that much of ours: on
    // a slow line a little, on one not yet seen to be fast a probe; 0: no limit.
    uint32_t ParkChunk(bool parkable, bool draining) const;
    // Bytes the kernel may still take now under the lead limit (paced lines
    // and serial devices; -1: no limit), and the time until it takes more
    // when that is 0.
    void Lead(ComPortState& p, bool paced, bool modem, int64_t* leadRoom, uint64_t* leadWaitUs);
    // Held back by what the kernel holds with `len` to write, the line
    // counts as full for its pace (on probation: it holds its probe).
    void HeldBack(uint32_t len);
    // A write of `len` from the FIFO took `put` (-1: failed).
    void Wrote(long put, uint32_t len, bool paced);
    // Urgent bytes took `put` of the line: line time the lead counts, no
    // sign of the line's pace (they are a few bytes at a time).
    void WroteUrgent(long put, bool paced);
};
