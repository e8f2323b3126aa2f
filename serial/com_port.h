// Internal to the serial driver: the state of one open port, shared by the
// designed interface (com.cpp), the I/O thread (com_io_thread.cpp), the
// FIFOs (com_fifo.cpp) and the pacing rules (com_pacing.cpp), with the small
// procedures that all of them use. Nothing above serial/ includes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/line.h"
#include "serial/com_bits.h"

constexpr int kModemPollMs = 10;
// The longest the per-byte output path sleeps on a full ring before it looks
// again on its own; the I/O thread wakes it as soon as it has moved bytes
// on. The waits for room of the frame layer sleep for the slice their
// caller gives, woken the same way.
constexpr int kForegroundPollMs = 50;
constexpr size_t kIoBlock = 65536;
// Transmit FIFO on links that are not serial devices (ptys, pipes, sockets).
// It takes the ring's bytes as a 16550's FIFO would: the foreground moves a
// full ring into it itself and goes on, and the I/O thread writes it in large
// blocks. With only the ring, a fast link costs a system call and a thread
// switch per few hundred bytes. A serial device keeps the plain ring, where
// every queued byte is line time that a hold or a flush should still reach.
// A power of two: positions are running counts masked into the buffer.
constexpr uint32_t kTxFifo = 16384;
// Room for side-channel bytes ahead of the data: a typist's pairs while the
// line is held; more wait above the driver.
constexpr uint32_t kUrgentSize = 256;
// The escape byte of the data: an urgent byte never follows it on the line.
constexpr uint8_t kEscapeByte = 0x18;
// On a slow socket or pipe, what the kernel holds is beyond any purge, and
// a repositioning waits until all of it has crawled out. There the thread
// writes kParkChunk bytes at a time, the next only while the kernel holds
// no more than one, looking again every kParkPollMs; the rest waits in the
// FIFO, which a purge empties.
constexpr uint32_t kParkChunk = 256;
constexpr int kParkPollMs = 5;
// A serial device's kernel queue, and a slow pty (which tells nothing of what
// it holds and whose queue no flush reaches), get no more than about a second
// of data at the line's pace, so that a hold or a purge acts at once: on the
// device counted by the kernel, on a pty reckoned at the pace the line has
// shown (or the link speed, where that is faster).
constexpr uint64_t kKernelLeadUs = 1000000;
// While the side channel is in use (urgent bytes went out within the last
// kChatLingerUs) the lead is shorter: urgent bytes pass the data waiting in
// the driver, not what the kernel and the line already hold, and an
// operator's keys should reach the other screen within a few tenths of a
// second.
constexpr uint64_t kChatLeadUs = 200000;
constexpr uint64_t kChatLingerUs = 10000000;
// A line on probation (LinePace) that holds its probe is looked at again
// this soon: a fast one takes a probe in about that time.
constexpr long kProbePollUs = 50;
// A slow line delivers a few bytes at a time, and reading each trickle as
// it comes costs a wake-up of both threads per byte or two. As a UART's
// FIFO interrupts only at its trigger level or after a pause, a read of
// fewer than kTrickleBytes that ends a run of kTrickleRun such reads, each
// within 2 * kTrickleHoldUs of the one before, waits kTrickleHoldUs before
// the next. A handshake on a fast link (two ZRINITs, a ZRPOS, the answers
// to ZEOF and ZFIN) is a few small reads too, and holding those back cost
// about 10 ms a round trip; a trickle is hundreds of them a second.
constexpr long kTrickleBytes = 128;
constexpr int kTrickleRun = 8;
constexpr uint64_t kTrickleHoldUs = 10000;
// On a link that says it is slow (kSlowLinkBits or less) a header crawls
// in a few bytes at a time, and reading each piece as it came woke both
// threads about twenty times a header. There a read of kTinyRead bytes or
// fewer, or a second small read with nothing sent in between, begins a
// hold as long as the line takes for kTrickleGather bytes (one to two
// kTrickleHoldUs), and the foreground's wake-up waits for the hold's end:
// an answer comes that much later at most, where lrzsz reads with a tenth
// of a second's timer. A header read whole (a fast line) is never that
// small, and a handshake writes between its reads.
constexpr long kTinyRead = 4;
constexpr uint32_t kSlowLinkBits = 19200;
constexpr uint64_t kTrickleGather = 24;
// A line that brought a message in pieces within this long is trickling:
// the first piece of the next one is held too.
constexpr uint64_t kCrawlMemoryUs = 10000000;
// Receive FIFO on the same links: the thread reads into it while the ring is
// full, so a foreground that is late for a moment (a loaded machine) does not
// stall the line at once; the ring takes from it as it empties, and the
// foreground takes from it itself when it finds the ring empty.
constexpr uint32_t kRxFifo = 65536;
// Waking a waiting foreground for every block of a stream costs a sleep and
// a wake-up per block on both sides. While a stream flows (blocks closer
// than kStreamGapUs) the wake-up waits until kRxWakeLevel bytes wait, or
// kRxWakeDelayUs at most; the first block after a pause wakes it at once, so
// an answer to what the foreground sent is never held back.
constexpr uint32_t kRxWakeLevel = 4096;
constexpr uint64_t kStreamGapUs = 500;
constexpr uint64_t kRxWakeDelayUs = 1000;

// One open port. The foreground owns the receive tail and the transmit head,
// the I/O thread the receive head and the transmit tail. Besides the ring
// indices each ring keeps two running counts (bytes ever stored, bytes ever
// taken): their difference tells empty from full, so the per-byte paths need
// no lock; `lock` ("interrupts disabled") is taken per block by the thread
// and by the foreground only for flushes and settings.
struct ComPortState {
    // Set while the port opens and closes; read by both sides.
    bool open = false;
    std::atomic<uint8_t> ctrl{0};
    uint8_t xonChar = kXon, xoffChar = kXoff;
    std::unique_ptr<uint8_t[]> inRing, outRing;
    uint16_t inSize = 0, outSize = 0;
    uint32_t inWakeRoom = 1;  // room at which a stalled reader thread is woken

    // Written by the foreground for every byte (a cache line of its own, so
    // the I/O thread's block updates do not slow the per-byte paths).
    alignas(64) uint16_t inTail = 0;
    uint16_t outHead = 0;
    std::atomic<uint32_t> inTaken{0}, outQueued{0};
    // The thread's counts as last seen: reloaded only when they say empty
    // or full, so most bytes never touch the thread's cache line.
    uint32_t inStoredSeen = 0, outSentSeen = 0;

    // Written by the I/O thread once per block.
    alignas(64) std::atomic<uint16_t> inHead{0};  // atomic: the diagnostics read it
    std::atomic<uint16_t> outTail{0};
    std::atomic<uint32_t> inStored{0}, outSent{0};  // outSent: moved on by either side, under lock

    // The transmit FIFO (none on a serial device). Filled from the ring by
    // either side under `lock`; only the I/O thread writes it to the line,
    // outside the lock, from the slots between fifoOut and fifoIn, which no
    // filler touches until fifoOut has passed them.
    std::unique_ptr<uint8_t[]> fifo;
    uint32_t fifoCap = 0;
    // Under lock: the most the FIFO takes, and the longest write from it:
    // all of it on a fast line, a ring's worth on a slow one (LinePace).
    uint32_t fifoLimit = 0;
    uint32_t fifoIn = 0, fifoOut = 0;  // under lock: bytes ever put in, ever written or purged
    bool fifoWriting = false;          // under lock: the thread writes [fifoOut, +n) now
    bool fifoPurge = false;            // under lock: a flush came during that write
    uint32_t fifoPurgeTo = 0;          // under lock: where fifoOut goes after it
    uint32_t fifoWriteLen = 0;         // under lock: the length of that write
    uint32_t ringWriting = 0;          // under lock: ring bytes the thread writes now (no FIFO)
    // Bytes queued before the last flush: with outQueued the stream offset
    // that ComTrimOutput's callers name a place in the output by.
    uint64_t queuedBase = 0;
    std::atomic<uint32_t> fifoLevel{0};  // fifoIn - fifoOut, for readers without the lock
    // Side-channel bytes that go out before the data waiting in the ring and
    // the FIFO (ComWriteUrgent): queued by the foreground, written and taken
    // off the front by the thread, under `lock`. They are no file data: no
    // flush or trim takes them back.
    uint8_t urgent[kUrgentSize];
    uint32_t urgentLen = 0;
    std::atomic<uint32_t> urgentLevel{0};  // urgentLen, for readers without the lock
    // Under lock: the last data byte handed to the line was a ZDLE, whose
    // partner must follow it before any urgent byte (a flush forgets it).
    bool escapeOpen = false;
    // The receive FIFO: filled by the thread, emptied into the ring by
    // either side, all under `lock`.
    std::unique_ptr<uint8_t[]> rxFifo;
    uint32_t rxFifoCap = 0;
    uint32_t rxFifoIn = 0, rxFifoOut = 0;
    std::atomic<uint32_t> rxFifoLevel{0};

    // Changed now and then by either side.
    alignas(64) std::atomic<uint8_t> heldFlags{0};  // IBOV, OBOV, HARD, SOFT; the rest is derived
    std::atomic<bool> carrier{false};
    std::atomic<bool> txIdle{
        false};  // the thread sleeps until a byte is queued or moved to the FIFO
    std::atomic<bool> rxStalled{false};  // the thread sleeps until the ring has room
    std::atomic<bool> stop{false};
    // The foreground waits for the output to leave (closing, draining): no
    // purge follows, so nothing is held back from the kernel (kParkChunk).
    std::atomic<bool> draining{false};
    // The operator's function talks with the peer (chat, a game against it):
    // the kernel keeps only the short lead, so the next character does not
    // wait behind a second of data. Set from the foreground, kept across opens.
    std::atomic<bool> keepLeadShort{false};
    // Counts ComAlertForeground calls; a foreground wait ends when it moves.
    std::atomic<uint32_t> alerts{0};
    bool foregroundWaiting = false;  // under lock
    // Under lock, I/O thread only: a wake-up of the waiting foreground that
    // ThreadLock sends once the lock is released, so the woken foreground
    // does not block at once on the lock the thread still holds.
    bool wakeOwed = false;
    // Under lock: the foreground's waits begun, and their count when the
    // thread last woke it. A foreground asleep since then went to sleep
    // through WakeIoThreadIfAsleep's fence, after its last byte.
    uint32_t foregroundSleeps = 0, sleepsAtWake = 0;
    // Under lock: the waiting foreground waits for output to move, not only
    // for received bytes (NotifyForegroundOfOutput).
    bool foregroundWantsOutput = false;
    uint32_t outFlushes = 0;  // under lock; a write that overlapped a flush is not counted

    uint16_t divisor = 0;
    uint8_t lineControl = 0;

    // The far end's view of our output: the link carries at most its speed,
    // so a byte handed to the kernel arrives no sooner than the speed allows
    // after the ones before it, however much the kernel, a socket or a modem
    // takes at once. Written by the I/O thread after every write.
    // What a slow pty holds of ours by the thread's reckoning (it tells
    // nothing itself): clear by then, at that many bytes a second; 0: none.
    std::atomic<uint64_t> pacedClearUs{0};
    std::atomic<uint32_t> pacedRate{0};
    std::atomic<uint64_t> wireWritten{0};  // bytes ever handed to the kernel
    std::atomic<uint64_t> wireClearUs{0};  // MonotonicUs when the last of them can have arrived
    std::atomic<uint32_t> usPerKByte{0};   // line time of 1024 bytes at the link speed

    alignas(64) Line line;
    std::thread io;
    std::mutex lock;
    std::condition_variable foregroundWake;
};

extern ComPortState Port[kMaxPorts + 1];

// The line settings of the ports, as the command line and the tests give
// them before a port opens, and the reason the last open failed.
struct ComLineSettings {
    std::string LineWord;  // /LINE for port 5
    std::string PortLineWord[kMaxPorts + 1];
    bool PortTelnet[kMaxPorts + 1] = {};
    std::atomic<bool> IgnoreDcd{false};  // /NOCARRIER
    std::string OpenError;
};
extern ComLineSettings ComLines;

inline bool InRange(int port) {
    return port >= 1 && port <= kMaxPorts;
}
inline bool IsOpen(int port) {
    return InRange(port) && Port[port].open;
}

// Bytes waiting in a ring from its two counts.
// Both loads acquire: each side reuses or reads ring slots that the other
// side released with its count.
inline uint32_t InLevel(const ComPortState& p) {
    return p.inStored.load(std::memory_order_acquire) - p.inTaken.load(std::memory_order_acquire);
}
// Received bytes waiting, in the ring or still in the FIFO.
inline uint32_t WaitingLevel(const ComPortState& p) {
    return InLevel(p) + p.rxFifoLevel.load(std::memory_order_acquire);
}
// Whether a thread asleep on a full ring (or FIFO) has worthwhile room now:
// on a FIFO link it moves the FIFO on into the ring when it wakes.
inline bool ThreadHasRoom(const ComPortState& p) {
    if (p.inSize - InLevel(p) >= p.inWakeRoom) return true;
    return p.rxFifoCap > 0 &&
           p.rxFifoCap - p.rxFifoLevel.load(std::memory_order_acquire) >= p.inWakeRoom;
}
inline uint32_t OutLevel(const ComPortState& p) {
    return p.outQueued.load(std::memory_order_acquire) - p.outSent.load(std::memory_order_acquire);
}
// Everything that waits to be handed to the line: ring, FIFO and urgent bytes.
inline uint32_t QueuedLevel(const ComPortState& p) {
    return OutLevel(p) + p.fifoLevel.load() + p.urgentLevel.load();
}

// Line time of n bytes at the link speed, in microseconds.
inline uint64_t LineTimeUs(const ComPortState& p, uint64_t n) {
    return n * p.usPerKByte.load() / 1024;
}

// Under a ThreadLock: the waiting foreground is woken when it is released.
inline void NotifyForeground(ComPortState& p) {
    if (p.foregroundWaiting) p.wakeOwed = true;
}
// Output moved on (room in the ring, the FIFO drained). A foreground that
// waits only for an answer is left asleep: on a slow line every write of the
// thread would wake it for nothing.
inline void NotifyForegroundOfOutput(ComPortState& p) {
    if (p.foregroundWantsOutput) NotifyForeground(p);
}

// The I/O thread's hold of `lock`: a wake-up owed to the foreground
// (NotifyForeground) goes out after the lock is released.
class ThreadLock {
   public:
    explicit ThreadLock(ComPortState& p) : p_(p) { p_.lock.lock(); }
    ~ThreadLock() {
        const bool wake = p_.wakeOwed;
        p_.wakeOwed = false;
        if (wake) p_.sleepsAtWake = p_.foregroundSleeps;
        p_.lock.unlock();
        if (wake) p_.foregroundWake.notify_one();
    }
    ThreadLock(const ThreadLock&) = delete;
    ThreadLock& operator=(const ThreadLock&) = delete;

   private:
    ComPortState& p_;
};

// Wakes the I/O thread when it sleeps on a condition the foreground just
// changed. The fence pairs with the thread's own, so one of the two sides
// always sees the other (used where the foreground is about to wait).
inline void WakeIoThreadIfAsleep(ComPortState& p) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool wake = false;
    if (p.txIdle.load(std::memory_order_relaxed) && (OutLevel(p) > 0 || p.fifoLevel.load() > 0))
        wake |= p.txIdle.exchange(false);
    if (p.rxStalled.load(std::memory_order_relaxed)) wake |= p.rxStalled.exchange(false);
    if (wake) LineWake(&p.line);
}

// Waits for `ready`, the loss of carrier or the time limit (-1: none),
// asleep until the I/O thread reports progress: every change that can make
// `ready` true (bytes stored, moved or written, a hold or the carrier
// changed) notifies a waiting foreground, so the wait needs no poll of its
// own and costs nothing while a slow line moves. True when ready.
template <typename Ready>
bool WaitForeground(ComPortState& p, Ready ready, int limitMs = -1, bool forOutput = true) {
    // Without a limit the wait still looks again now and then, in case a
    // change came by a path that does not notify.
    constexpr int kLongestSleepMs = 5000;
    const uint64_t end = limitMs < 0 ? UINT64_MAX : MonotonicMs() + limitMs;
    const uint32_t alerts = p.alerts.load();
    for (;;) {
        if (ready()) return true;
        const uint64_t now = MonotonicMs();
        if (!p.carrier.load() || now >= end || p.alerts.load() != alerts) return ready();
        WakeIoThreadIfAsleep(p);
        const uint64_t sleepMs = std::min<uint64_t>(end - now, kLongestSleepMs);
        std::unique_lock<std::mutex> guard(p.lock);
        p.foregroundWaiting = true;
        ++p.foregroundSleeps;
        p.foregroundWantsOutput = forOutput;
        p.foregroundWake.wait_for(guard, std::chrono::milliseconds(sleepMs), [&] {
            return ready() || !p.carrier.load() || p.stop.load() || p.alerts.load() != alerts;
        });
        p.foregroundWaiting = p.foregroundWantsOutput = false;
        if (p.stop.load()) return ready();
    }
}
