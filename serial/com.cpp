#include "serial/com.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "config/config_block.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "serial/line_pace.h"

PortTable Ports = {
    kMaxPorts,
    {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x3F8},
    {0, 4, 3, 4, 3, 4},
};

namespace {

constexpr int kModemPollMs = 10;
// The longest a foreground wait for room sleeps before it looks again on
// its own; the I/O thread wakes it as soon as it has moved bytes on.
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
// A line on probation (LinePace) that holds its probe is looked at again
// this soon: a fast one takes a probe in about that time.
constexpr long kProbePollUs = 50;
// A slow line delivers a few bytes at a time, and reading each trickle as
// it comes costs a wake-up of both threads per byte or two. As a UART's
// FIFO interrupts only at its trigger level or after a pause, a read of
// fewer than kTrickleBytes that follows another within kTrickleHoldUs waits
// that long before the next: the first bytes after a pause (an answer) are
// never held back.
constexpr long kTrickleBytes = 128;
constexpr uint64_t kTrickleHoldUs = 10000;
// Receive FIFO on the same links: the thread reads into it while the ring is
// full, so a foreground that is late for a moment (a loaded machine) does not
// stall the line at once; the ring takes from it as it empties, and the
// foreground takes from it itself when it finds the ring empty.
constexpr uint32_t kRxFifo = 65536;
// Waking a waiting foreground for every block of a stream costs a sleep and
// a wake-up per block on both sides. While a stream flows (blocks closer
// than kStreamGap) the wake-up waits until kRxWakeLevel bytes wait, or
// kRxWakeDelay at most; the first block after a pause wakes it at once, so
// an answer to what the foreground sent is never held back.
constexpr uint32_t kRxWakeLevel = 4096;
constexpr auto kStreamGap = std::chrono::microseconds(500);
constexpr auto kRxWakeDelay = std::chrono::milliseconds(1);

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
    bool foregroundWaiting = false;  // under lock
    uint32_t outFlushes = 0;         // under lock; a write that overlapped a flush is not counted

    uint16_t divisor = 0;
    uint8_t lineControl = 0;

    // The far end's view of our output: the link carries at most its speed,
    // so a byte handed to the kernel arrives no sooner than the speed allows
    // after the ones before it, however much the kernel, a socket or a modem
    // takes at once. Written by the I/O thread after every write.
    std::atomic<uint64_t> wireWritten{0};  // bytes ever handed to the kernel
    std::atomic<uint64_t> wireClearUs{0};  // MonotonicUs when the last of them can have arrived
    std::atomic<uint32_t> usPerKByte{0};   // line time of 1024 bytes at the link speed

    alignas(64) Line line;
    std::thread io;
    std::mutex lock;
    std::condition_variable foregroundWake;
};

ComPortState Port[kMaxPorts + 1];
std::string LineWord;
std::string PortLineWord[kMaxPorts + 1];
bool PortTelnet[kMaxPorts + 1];
std::atomic<bool> IgnoreDcd{false};
std::string OpenError;

bool InRange(int port) {
    return port >= 1 && port <= kMaxPorts;
}
bool IsOpen(int port) {
    return InRange(port) && Port[port].open;
}

// Bytes waiting in a ring from its two counts.
// Both loads acquire: each side reuses or reads ring slots that the other
// side released with its count.
uint32_t InLevel(const ComPortState& p) {
    return p.inStored.load(std::memory_order_acquire) - p.inTaken.load(std::memory_order_acquire);
}
// Received bytes waiting, in the ring or still in the FIFO.
uint32_t WaitingLevel(const ComPortState& p) {
    return InLevel(p) + p.rxFifoLevel.load(std::memory_order_acquire);
}
// Whether a thread asleep on a full ring (or FIFO) has worthwhile room now:
// on a FIFO link it moves the FIFO on into the ring when it wakes.
bool ThreadHasRoom(const ComPortState& p) {
    if (p.inSize - InLevel(p) >= p.inWakeRoom) return true;
    return p.rxFifoCap > 0 &&
           p.rxFifoCap - p.rxFifoLevel.load(std::memory_order_acquire) >= p.inWakeRoom;
}
// The transmit FIFO's limit (fifoLimit) for a line of that pace: a ring's
// worth on a slow line, a probe's on one on probation whose kernel tells
// what it holds (so that a slow line, once judged, has little queued beyond
// its rules), all of it otherwise.
uint32_t FifoLimit(const ComPortState& p, const LinePace& pace, bool parkable) {
    if (pace.Slow()) return std::min<uint32_t>(p.outSize, p.fifoCap);
    if (pace.OnProbation() && parkable)
        return std::min(p.fifoCap, std::max<uint32_t>(p.outSize, pace.ProbeChunk()));
    return p.fifoCap;
}
uint32_t OutLevel(const ComPortState& p) {
    return p.outQueued.load(std::memory_order_acquire) - p.outSent.load(std::memory_order_acquire);
}

}  // namespace

std::string ComPortLine(int port) {
    static const uint16_t kComBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    int com = port;
    if (InRange(port) && !PortLineWord[port].empty()) return PortLineWord[port];
    if (port == kMaxPorts) {
        if (!LineWord.empty()) return LineWord;
        com = 1;  // a copy of COM1 unless ADDR moved it onto another COM's address
        for (int i = 0; i < 4; ++i)
            if (Ports.PortBase[kMaxPorts] == kComBase[i]) com = i + 1;
    }
    return "/dev/ttyS" + std::to_string(com - 1);
}

namespace {

void ResetPortFields(ComPortState& p) {
    p.open = false;
    p.ctrl = 0;
    p.heldFlags = 0;
    p.xonChar = kXon;
    p.xoffChar = kXoff;
    p.inRing.reset();
    p.outRing.reset();
    p.inSize = p.outSize = 0;
    p.inHead = 0;
    p.outTail = 0;
    p.inTail = p.outHead = 0;
    p.inStored = p.inTaken = p.outQueued = p.outSent = 0;
    p.fifo.reset();
    p.fifoCap = p.fifoLimit = 0;
    p.fifoIn = p.fifoOut = p.fifoPurgeTo = 0;
    p.fifoWriting = p.fifoPurge = false;
    p.fifoWriteLen = p.ringWriting = 0;
    p.queuedBase = 0;
    p.draining = false;
    p.fifoLevel = 0;
    p.rxFifo.reset();
    p.rxFifoCap = p.rxFifoIn = p.rxFifoOut = 0;
    p.rxFifoLevel = 0;
    p.inStoredSeen = p.outSentSeen = 0;
    p.outFlushes = 0;
    p.carrier = false;
    p.txIdle = p.rxStalled = p.stop = false;
    p.foregroundWaiting = false;
    p.divisor = 0;
    p.lineControl = 0;
    p.wireWritten = 0;
    p.wireClearUs = 0;
    p.usPerKByte = 0;
}

// The arrival model after a write of n bytes.
void CountWritten(ComPortState& p, long n) {
    if (n <= 0) return;
    const uint64_t now = MonotonicUs();
    const uint64_t lineTime = static_cast<uint64_t>(n) * p.usPerKByte.load() / 1024;
    p.wireClearUs.store(std::max(now, p.wireClearUs.load()) + lineTime);
    p.wireWritten.fetch_add(static_cast<uint64_t>(n));
}

// Line time of n bytes at the link speed, in microseconds.
uint64_t LineTimeUs(const ComPortState& p, uint64_t n) {
    return n * p.usPerKByte.load() / 1024;
}

// Wakes the I/O thread when it sleeps on a condition the foreground just
// changed. The fence pairs with the thread's own, so one of the two sides
// always sees the other (used where the foreground is about to wait).
void WakeIoThreadIfAsleep(ComPortState& p) {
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
bool WaitForeground(ComPortState& p, Ready ready, int limitMs = -1) {
    // Without a limit the wait still looks again now and then, in case a
    // change came by a path that does not notify.
    constexpr int kLongestSleepMs = 1000;
    const uint64_t end = limitMs < 0 ? UINT64_MAX : MonotonicMs() + limitMs;
    for (;;) {
        if (ready()) return true;
        const uint64_t now = MonotonicMs();
        if (!p.carrier.load() || now >= end) return ready();
        WakeIoThreadIfAsleep(p);
        const uint64_t sleepMs = std::min<uint64_t>(end - now, kLongestSleepMs);
        std::unique_lock<std::mutex> guard(p.lock);
        p.foregroundWaiting = true;
        p.foregroundWake.wait_for(guard, std::chrono::milliseconds(sleepMs),
                                  [&] { return ready() || !p.carrier.load() || p.stop.load(); });
        p.foregroundWaiting = false;
        if (p.stop.load()) return ready();
    }
}

void NotifyForeground(ComPortState& p) {
    if (p.foregroundWaiting) p.foregroundWake.notify_one();
}

// Under SWHS XON and XOFF only switch the hold: they are taken out of the
// block in place. The count left.
size_t TakeOutFlowControl(ComPortState& p, uint8_t* buf, size_t n) {
    if (!(p.ctrl.load() & SWHS)) return n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = buf[i];
        if (b == p.xoffChar)
            p.heldFlags.fetch_or(SOFT);
        else if (b == p.xonChar)
            p.heldFlags.fetch_and(static_cast<uint8_t>(~SOFT));
        else
            buf[kept++] = b;
    }
    return kept;
}

// Stores received bytes at the receive head (a serial device: the ring has
// room for them). Runs under the lock.
void StoreReceived(ComPortState& p, uint8_t* buf, size_t n) {
    n = TakeOutFlowControl(p, buf, n);
    uint16_t head = p.inHead.load(std::memory_order_relaxed);
    for (size_t done = 0; done < n;) {
        const uint16_t start = head + 1 == p.inSize ? 0 : head + 1;
        const size_t len = std::min<size_t>(n - done, p.inSize - start);
        std::memcpy(&p.inRing[start], buf + done, len);
        head = static_cast<uint16_t>(start + len - 1);
        done += len;
    }
    p.inHead.store(head, std::memory_order_relaxed);
    p.inStored.store(p.inStored.load(std::memory_order_relaxed) + static_cast<uint32_t>(n),
                     std::memory_order_release);
    NotifyForeground(p);
}

void SetCarrier(ComPortState& p, bool on) {
    if (p.carrier.load() == on) return;
    std::lock_guard<std::mutex> guard(p.lock);
    p.carrier = on;
    p.foregroundWake.notify_all();
}

// CTS gives HARD while CTHS is on; DCD is the carrier of a serial device.
bool PollModemLines(ComPortState& p) {
    const int bits = LineModemLines(&p.line);
    if (bits < 0) return true;
    const bool hard = (p.ctrl.load() & CTHS) && !(bits & LineCts);
    if (hard)
        p.heldFlags.fetch_or(HARD);
    else
        p.heldFlags.fetch_and(static_cast<uint8_t>(~HARD));
    return (bits & LineDcd) || IgnoreDcd.load(std::memory_order_relaxed);
}

// Copies n bytes from one ring to another, each wrapping at its own size.
void CopyAcrossRings(const uint8_t* from, uint32_t fromSize, uint32_t fromAt, uint8_t* to,
                     uint32_t toSize, uint32_t toAt, uint32_t n) {
    while (n > 0) {
        const uint32_t len = std::min({n, fromSize - fromAt, toSize - toAt});
        std::memcpy(to + toAt, from + fromAt, len);
        fromAt = fromAt + len == fromSize ? 0 : fromAt + len;
        toAt = toAt + len == toSize ? 0 : toAt + len;
        n -= len;
    }
}

// Moves what the transmit ring holds into the FIFO, as far as it has room;
// the bytes moved count as sent for the ring. Runs under the lock, on either
// side; the caller has checked that the line is not held. The count moved.
uint32_t MoveRingToFifo(ComPortState& p) {
    const uint32_t level = p.fifoIn - p.fifoOut;
    const uint32_t n = std::min(OutLevel(p), level < p.fifoLimit ? p.fifoLimit - level : 0);
    if (n == 0) return 0;
    const uint16_t tail = p.outTail.load(std::memory_order_relaxed);
    const uint32_t from = tail + 1u == p.outSize ? 0 : tail + 1u;
    CopyAcrossRings(p.outRing.get(), p.outSize, from, p.fifo.get(), p.fifoCap,
                    p.fifoIn & (p.fifoCap - 1), n);
    p.fifoIn += n;
    p.fifoLevel.store(p.fifoIn - p.fifoOut);
    p.outTail.store(static_cast<uint16_t>((from + n - 1) % p.outSize), std::memory_order_relaxed);
    p.outSent.store(p.outSent.load(std::memory_order_relaxed) + n, std::memory_order_release);
    return n;
}

// Empties the FIFO for a flush, under the lock. Bytes the thread is writing
// right now are left to it and purged once the write returns.
void PurgeFifo(ComPortState& p) {
    if (p.fifoWriting) {
        p.fifoPurge = true;
        p.fifoPurgeTo = p.fifoIn;
    } else {
        p.fifoOut = p.fifoIn;
    }
    p.fifoLevel.store(p.fifoIn - p.fifoOut);
}

// Moves received bytes from the FIFO into the ring as far as it has room.
// Runs under the lock, on either side. The count moved.
uint32_t MoveFifoToRing(ComPortState& p) {
    const uint32_t n = std::min(p.rxFifoIn - p.rxFifoOut, p.inSize - InLevel(p));
    if (n == 0) return 0;
    const uint16_t head = p.inHead.load(std::memory_order_relaxed);
    const uint32_t to = head + 1u == p.inSize ? 0 : head + 1u;
    CopyAcrossRings(p.rxFifo.get(), p.rxFifoCap, p.rxFifoOut & (p.rxFifoCap - 1), p.inRing.get(),
                    p.inSize, to, n);
    p.rxFifoOut += n;
    p.rxFifoLevel.store(p.rxFifoIn - p.rxFifoOut);
    p.inHead.store(static_cast<uint16_t>((to + n - 1) % p.inSize), std::memory_order_relaxed);
    p.inStored.store(p.inStored.load(std::memory_order_relaxed) + n, std::memory_order_release);
    return n;
}

// A block read on a FIFO link: into the FIFO (which has room for it, the
// read asked no more), then on into the ring. Runs under the lock; the
// foreground is woken by RxWake.
void StoreInFifo(ComPortState& p, uint8_t* buf, size_t n) {
    n = TakeOutFlowControl(p, buf, n);
    CopyAcrossRings(buf, static_cast<uint32_t>(n), 0, p.rxFifo.get(), p.rxFifoCap,
                    p.rxFifoIn & (p.rxFifoCap - 1), static_cast<uint32_t>(n));
    p.rxFifoIn += static_cast<uint32_t>(n);
    p.rxFifoLevel.store(p.rxFifoIn - p.rxFifoOut);
    MoveFifoToRing(p);
}

// The I/O thread's wake-ups of a foreground that waits for received bytes
// on a FIFO link (see kRxWakeLevel).
class RxWake {
   public:
    // After a block was stored; under the lock.
    void Stored(ComPortState& p) {
        const auto now = Clock::now();
        const bool streaming = now - lastStore_ < kStreamGap;
        lastStore_ = now;
        if (!p.foregroundWaiting) {
            owed_ = false;
            return;
        }
        if (!owed_) owedSince_ = now;
        owed_ = streaming && WaitingLevel(p) < kRxWakeLevel && now - owedSince_ < kRxWakeDelay;
        if (!owed_) NotifyForeground(p);
    }
    // A wake-up held back as long as it may be goes out now.
    void Settle(ComPortState& p) {
        if (!owed_ || Clock::now() - owedSince_ < kRxWakeDelay) return;
        owed_ = false;
        std::lock_guard<std::mutex> guard(p.lock);
        NotifyForeground(p);
    }
    // The longest the thread may sleep: -1 for no limit.
    int SleepLimitMs() const { return owed_ ? 1 : -1; }

   private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastStore_{}, owedSince_{};
    bool owed_ = false;
};

// How much of the transmit ring one write on a serial device takes: what is
// there up to the ring's end, within the kernel's lead limit (-1: none).
uint32_t RingWriteLength(const ComPortState& p, uint32_t pending, uint16_t txStart,
                         int64_t leadRoom) {
    uint32_t len = std::min<uint32_t>(pending, p.outSize - txStart);
    if (leadRoom > 0) len = std::min<uint32_t>(len, static_cast<uint32_t>(leadRoom));
    return len;
}

// The interrupt handler's stand-in: moves blocks between the descriptor and
// the rings until the port closes. It never spins: it sleeps in the line's
// wait, woken by the descriptor or by the foreground (txIdle, rxStalled).
void IoThread(ComPortState* port) {
    ComPortState& p = *port;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kIoBlock]);
    const bool useFifo = p.fifoCap > 0, useRxFifo = p.rxFifoCap > 0;
    bool rxOpen = true, txOpen = true, dcd = true;
    bool idleRecheck = false;             // the last sleep was the short first one
    bool rxReady = true, txReady = true;  // worth a system call (no EAGAIN since the last wait)
    const bool modem = p.line.hasModemLines;
    uint64_t nextModemPoll = 0;
    bool progress = false;
    LinePace pace;
    const bool parkable = useFifo && LineParkedOutput(&p.line) >= 0;
    const bool paced = useFifo && !parkable && p.line.isTty;  // a pty
    // A paced line is held to its lead once it has shown itself slow while
    // full: from then on pacedClearUs is when it can have taken all it was
    // given, at the rate it drained while full. Until then the bytes written
    // since it was last idle, up to its first refusal, are what it held when
    // it filled (fillBytes), and it stays full.
    FullLineRate fullRate;
    uint64_t pacedClearUs = 0, sinceIdle = 0, fillBytes = 0;
    bool wasLimited = false, filled = false;
    auto limitedRate = [&]() -> uint64_t {
        const uint64_t rate = fullRate.BytesPerSecond();
        return pace.Slow() && rate < LinePace::kSlowBytesPerSecond ? rate : 0;
    };
    RxWake rxWake;
    uint64_t lastTrickleUs = 0, rxHoldUntilUs = 0;
    // What a write tells: bytes went (and a read is worth trying again), the
    // line failed, or it takes nothing until the wait says so.
    auto WriteOutcome = [&](long put) {
        if (put > 0) {
            progress = true;
            rxReady = true;
        } else if (put < 0) {
            txOpen = false;
        } else {
            txReady = false;
        }
    };
    while (!p.stop.load()) {
        rxWake.Settle(p);
        if (modem) {
            const uint64_t now = MonotonicMs();
            if (now >= nextModemPoll) {
                dcd = PollModemLines(p);
                nextModemPoll = now + kModemPollMs;
            }
        }
        uint32_t room, pending, flushes = 0, fifoAt = 0, fifoLen = 0;
        uint16_t txStart = 0;
        const bool held = p.heldFlags.load() & (HARD | SOFT);
        // What the kernel may hold of ours and the longest write: little on
        // a slow line, a probe's worth on one not yet seen to be fast.
        const bool draining = p.draining.load();
        const uint32_t parkChunk = !parkable || draining ? 0
                                   : pace.Slow()         ? kParkChunk
                                   : pace.OnProbation()  ? pace.ProbeChunk()
                                                         : 0;
        const bool parking = parkChunk > 0;
        // Bytes the kernel may still take now under the lead limit (paced
        // lines and serial devices; none: no limit), and the time until it
        // takes more when that is 0.
        int64_t leadRoom = -1;
        uint64_t leadWaitUs = 0;
        if (!p.draining.load() && (OutLevel(p) > 0 || p.fifoLevel.load() > 0)) {
            uint64_t rate = 0;  // bytes a second the kernel's queue drains at
            if (rate = paced ? limitedRate() : 0; rate > 0) {
                const uint64_t now = MonotonicUs();
                if (!wasLimited) pacedClearUs = now + fillBytes * 1000000 / rate;
                wasLimited = true;
                const uint64_t ahead = pacedClearUs > now ? pacedClearUs - now : 0;
                leadRoom = ahead >= kKernelLeadUs
                               ? 0
                               : static_cast<int64_t>((kKernelLeadUs - ahead) * rate / 1000000);
            } else if (modem && !p.line.testModem) {
                const uint64_t perK = std::max<uint64_t>(p.usPerKByte.load(), 1);
                rate = std::max<uint64_t>(1, 1024ull * 1000000 / perK);
                const int64_t most = static_cast<int64_t>(kKernelLeadUs * rate / 1000000);
                leadRoom = std::max<int64_t>(0, most - LineOutputPending(&p.line));
            }
            // The limit is met in pieces of an eighth of a second or more,
            // not a byte at a time as the line takes each one.
            const int64_t piece = static_cast<int64_t>(std::max<uint64_t>(1, rate / 8));
            if (rate > 0 && leadRoom < piece) {
                leadWaitUs = static_cast<uint64_t>(piece - leadRoom) * 1000000 / rate;
                leadRoom = 0;
            }
        }
        const int parked = parking && txReady && (OutLevel(p) > 0 || p.fifoLevel.load() > 0)
                               ? LineParkedOutput(&p.line)
                               : -1;
        const bool parkFull =
            parked > static_cast<int>(parkChunk) + p.line.parkedPerWrite || leadRoom == 0;
        if (parked >= 0 && parked <= p.line.parkedPerWrite) pace.Emptied();
        bool writeFifo = false;
        progress = false;
        {
            std::lock_guard<std::mutex> guard(p.lock);
            if (useRxFifo) {
                if (MoveFifoToRing(p) > 0) {
                    NotifyForeground(p);
                    progress = true;
                }
                room = p.rxFifoCap - (p.rxFifoIn - p.rxFifoOut);
            } else {
                room = p.inSize - InLevel(p);
            }
            if (useFifo) {
                // The foreground fills a FIFO above half itself; moving the
                // ring on after every write would wake it per write.
                if (!held && p.fifoIn - p.fifoOut <= p.fifoLimit / 2 && MoveRingToFifo(p) > 0) {
                    NotifyForeground(p);
                    progress = true;
                }
                fifoAt = p.fifoOut & (p.fifoCap - 1);
                fifoLen = std::min({p.fifoIn - p.fifoOut, p.fifoCap - fifoAt, p.fifoLimit});
                if (parking) fifoLen = std::min(fifoLen, parkChunk);
                if (leadRoom > 0) fifoLen = std::min<uint32_t>(fifoLen, leadRoom);
                writeFifo = txOpen && fifoLen > 0 && !held && txReady && !parkFull;
                p.fifoWriting = writeFifo;
                p.fifoWriteLen = writeFifo ? fifoLen : 0;
            } else {
                flushes = p.outFlushes;
                const uint16_t tail = p.outTail.load(std::memory_order_relaxed);
                txStart = tail + 1 == p.outSize ? 0 : tail + 1;
            }
            pending = OutLevel(p);
            if (!useFifo && txOpen && pending > 0 && !held && txReady && !parkFull)
                p.ringWriting = RingWriteLength(p, pending, txStart, leadRoom);
        }
        if (rxOpen && room > 0 && rxReady) {
            const long got = LineRead(&p.line, buf.get(), std::min<size_t>(room, kIoBlock));
            if (got > 0) {
                const uint64_t now = MonotonicUs();
                rxHoldUntilUs = 0;
                if (got < kTrickleBytes) {
                    if (now - lastTrickleUs < 2 * kTrickleHoldUs)
                        rxHoldUntilUs = now + kTrickleHoldUs;
                    lastTrickleUs = now;
                }
                if (rxHoldUntilUs > 0) rxReady = false;
                std::lock_guard<std::mutex> guard(p.lock);
                if (useRxFifo) {
                    StoreInFifo(p, buf.get(), static_cast<size_t>(got));
                    rxWake.Stored(p);
                } else {
                    StoreReceived(p, buf.get(), static_cast<size_t>(got));
                }
                progress = true;
                // Readiness is learnt only in a wait, and a steady stream one
                // way never waits: the other way is tried again each turn, or
                // an answer sent during a stream would lie unseen until the
                // stream stalls.
                txReady = true;
            } else if (got < 0 || p.line.hungUp) {
                rxOpen = false;
            } else {
                rxReady = false;
            }
        }
        // Held back by what the kernel holds, the line counts as full for
        // its pace (on probation: it holds its probe). Held back by the lead
        // limit it does not: the pace it showed would be all it could ever
        // show again, and a line judged too slow at its first filling would
        // stay that slow.
        if (parkFull && leadRoom != 0 && fifoLen > 0) {
            if (pace.OnProbation())
                pace.Held(MonotonicUs());
            else
                pace.Wrote(0, fifoLen, MonotonicUs());
        }
        if (writeFifo) {
            const long put = LineWrite(&p.line, p.fifo.get() + fifoAt, fifoLen);
            CountWritten(p, put);
            if (paced && put >= 0) {
                const uint64_t now = MonotonicUs();
                fullRate.Wrote(put, fifoLen, now);
                const uint64_t rate = limitedRate();
                if (rate > 0)
                    pacedClearUs =
                        std::max(now, pacedClearUs) + static_cast<uint64_t>(put) * 1000000 / rate;
                wasLimited &= rate > 0;
                sinceIdle += static_cast<uint64_t>(put);
                if (static_cast<uint32_t>(put) < fifoLen && !filled) fillBytes = sinceIdle;
                filled |= static_cast<uint32_t>(put) < fifoLen;
            }
            pace.Wrote(put, fifoLen, MonotonicUs());
            {
                std::lock_guard<std::mutex> guard(p.lock);
                p.fifoWriting = false;
                p.fifoLimit = FifoLimit(p, pace, parkable);
                if (put > 0) p.fifoOut += static_cast<uint32_t>(put);
                if (p.fifoPurge) {
                    p.fifoOut = p.fifoPurgeTo;
                    p.fifoPurge = false;
                }
                p.fifoLevel.store(p.fifoIn - p.fifoOut);
                if (p.fifoIn == p.fifoOut) NotifyForeground(p);  // drained
            }
            WriteOutcome(put);
        } else if (!useFifo && txOpen && pending > 0 && !held && txReady && !parkFull) {
            const size_t len = RingWriteLength(p, pending, txStart, leadRoom);
            const long put = LineWrite(&p.line, &p.outRing[txStart], len);
            CountWritten(p, put);
            {
                std::lock_guard<std::mutex> guard(p.lock);
                p.ringWriting = 0;
            }
            if (put > 0) {
                std::lock_guard<std::mutex> guard(p.lock);
                if (p.outFlushes == flushes) {
                    p.outTail.store(static_cast<uint16_t>(txStart + put - 1),
                                    std::memory_order_relaxed);
                    p.outSent.store(p.outSent.load(std::memory_order_relaxed) + put,
                                    std::memory_order_release);
                }
                NotifyForeground(p);
            }
            WriteOutcome(put);
        } else if (txOpen && txReady && LineHeldOutput(&p.line) > 0) {
            // A telnet line's answers to the peer, with no data to carry them.
            WriteOutcome(LineFlushHeld(&p.line));
        }
        // A hang-up with received bytes that cannot be taken in yet is still
        // a dead line; what is left is read once there is room.
        const bool deadLine = !rxOpen || !txOpen || (p.line.hungUp && room == 0);
        SetCarrier(p, !deadLine && dcd);
        if (progress) {
            idleRecheck = false;
            continue;
        }
        // Before sleeping, say what would wake us and look once more: the
        // foreground checks these flags after every byte without a fence, so
        // the first sleep is short in case its last byte slipped past them.
        // Bytes waiting in the FIFO are written when the line takes them; the
        // foreground wakes the thread only for a ring or FIFO that was empty.
        const uint32_t unsent =
            pending + p.fifoLevel.load() + static_cast<uint32_t>(LineHeldOutput(&p.line));
        if (txOpen && unsent > 0 && !held && txReady && !parkFull)
            continue;  // filled meanwhile: write it
        const uint64_t holdNow = rxHoldUntilUs > 0 ? MonotonicUs() : 0;
        const bool rxHeld = rxHoldUntilUs > holdNow;
        if (rxHoldUntilUs > 0 && !rxHeld) {
            rxHoldUntilUs = 0;
            rxReady = true;
            continue;  // the trickle's wait is over: read what came meanwhile
        }
        const bool wantRead = rxOpen && room > 0 && !rxReady && !rxHeld;
        const bool wantWrite = txOpen && unsent > 0 && !held && !txReady;
        bool asleepForForeground = false;
        if (rxOpen && room == 0) {
            p.rxStalled.store(true);
            asleepForForeground = true;
        }
        if (txOpen && unsent == 0) {
            p.txIdle.store(true);
            asleepForForeground = true;
            sinceIdle = 0;
            filled = false;
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if ((p.rxStalled.load() && ThreadHasRoom(p)) ||
            (p.txIdle.load() && (OutLevel(p) > 0 || p.fifoLevel.load() > 0))) {
            p.rxStalled = false;
            p.txIdle = false;
            continue;
        }
        long timeout = -1;  // none; in microseconds
        auto atMost = [&timeout](long us) { timeout = timeout < 0 ? us : std::min(timeout, us); };
        if (asleepForForeground && !idleRecheck) atMost(1000);
        if (modem) atMost(kModemPollMs * 1000);
        if (parkFull && leadRoom != 0) atMost(pace.OnProbation() ? kProbePollUs : kParkPollMs * 1000);
        if (leadRoom == 0)
            atMost(static_cast<long>(std::min<uint64_t>(leadWaitUs + 1000, 1000000)));
        if (const int limit = rxWake.SleepLimitMs(); limit >= 0) atMost(limit * 1000L);
        if (rxHeld) atMost(static_cast<long>(rxHoldUntilUs - holdNow));
        idleRecheck = asleepForForeground && timeout == 1000;
        const int events = LineWait(&p.line, wantRead, wantWrite, timeout);
        if (events & (LineReadable | LineHangup)) rxReady = true;
        if (events & (LineWritable | LineHangup)) txReady = true;
        p.rxStalled = false;
        p.txIdle = false;
    }
}

void StartIoThread(ComPortState& p) {
    // The thread takes no signals: SIGINT and the like belong to the
    // foreground's exit procedure, and a write to a closed pipe gives EPIPE.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    p.io = std::thread(IoThread, &p);
    pthread_setname_np(p.io.native_handle(), "kobalin-io");  // for top and perf
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void ComSetLine(const std::string& spec) {
    LineWord = spec;
}
const std::string& ComLineSpec() {
    return LineWord;
}
const std::string& ComOpenError() {
    return OpenError;
}

void ComSetPortLine(int port, const std::string& word) {
    if (InRange(port)) PortLineWord[port] = word;
}

void ComSetIgnoreCarrier(bool on) {
    IgnoreDcd = on;
}
bool ComCarrierIgnored() {
    return IgnoreDcd.load();
}

void ComSetTelnet(bool on) {
    PortTelnet[kMaxPorts] = on;
}
void ComSetPortTelnet(int port, bool on) {
    if (InRange(port)) PortTelnet[port] = on;
}
bool ComTelnet(int port) {
    return IsOpen(port) && Port[port].line.telnet;
}
bool ComTelnetBinary(int port, bool outgoing) {
    return IsOpen(port) && LineTelnetBinary(&Port[port].line, outgoing);
}

void ComInitTables() {
    for (int port = 1; port <= kMaxPorts; ++port) {
        ComClose(port);
        ResetPortFields(Port[port]);
    }
}

bool ComOpen(int port, uint16_t inSize, uint16_t outSize) {
    OpenError.clear();
    if (!InRange(port) || Port[port].open) {
        OpenError = "port " + std::to_string(port) + " is out of range or already open";
        return false;
    }
    if (inSize == 0 || outSize == 0) {
        OpenError = "a ring size of 0 bytes";
        return false;
    }
    ComPortState& p = Port[port];
    ResetPortFields(p);
    if (!LineOpen(ComPortLine(port), &p.line, &OpenError)) return false;
    if (PortTelnet[port]) LineStartTelnet(&p.line);
    p.inSize = inSize;
    p.outSize = outSize;
    p.inRing.reset(new uint8_t[inSize]);
    p.outRing.reset(new uint8_t[outSize]);
    if (!p.line.hasModemLines) {
        p.fifoCap = kTxFifo;
        p.fifoLimit = FifoLimit(p, LinePace(), LineParkedOutput(&p.line) >= 0);
        p.fifo.reset(new uint8_t[kTxFifo]);
        p.rxFifoCap = kRxFifo;
        p.rxFifo.reset(new uint8_t[kRxFifo]);
    }
    // Wake a stalled reader only for a worthwhile block, never per byte.
    p.inWakeRoom = std::max<uint32_t>(1, std::min<uint32_t>(inSize / 2, 16384));
    p.carrier = true;
    p.open = true;
    StartIoThread(p);
    return true;
}

uint16_t ComDivisor(int32_t speed) {
    speed = std::clamp<int32_t>(speed, 50, 115200);
    return static_cast<uint16_t>(std::lround(2304.0 / (speed / 50.0)));
}

uint8_t ComLineControl(int dataBits, char parity, int stopBits) {
    uint8_t value = dataBits >= 5 && dataBits <= 8 ? dataBits - 5 : 3;
    if (stopBits == 2) value |= 0x04;
    switch (parity) {
        case 'E':
        case 'e':
            value |= 0x18;
            break;
        case 'O':
        case 'o':
            value |= 0x08;
            break;
        case 'M':
        case 'm':
            value |= 0x28;
            break;
        case 'S':
        case 's':
            value |= 0x38;
            break;
        default:
            break;
    }
    return value;
}

void ComSetParams(int port, int32_t speed, int dataBits, char parity, int stopBits) {
    if (!IsOpen(port)) return;
    ComPortState& p = Port[port];
    p.divisor = ComDivisor(speed);
    p.lineControl = ComLineControl(dataBits, parity, stopBits);
    const int32_t bits = 115200 / p.divisor;
    ComSetLinkSpeed(port, static_cast<uint32_t>(bits));
    LineSetParams(&p.line, bits, dataBits, parity, stopBits);
    ComFlush(port, 'B');
}

namespace {

// The stream offset of the oldest queued byte that no write has begun, and
// the bytes the FIFO holds beyond the one being written. Under the lock.
uint64_t FirstUnsent(const ComPortState& p, uint32_t* fifoFree) {
    const uint32_t writing = p.fifoWriting ? p.fifoWriteLen : 0;
    // After a flush during a write, what the FIFO held then is going anyway;
    // only what came after it is still to be sent.
    *fifoFree = p.fifoPurge ? p.fifoIn - p.fifoPurgeTo : p.fifoIn - p.fifoOut - writing;
    return p.queuedBase + p.outQueued.load(std::memory_order_relaxed) - *fifoFree -
           (OutLevel(p) - p.ringWriting);
}

}  // namespace

uint64_t ComQueuedTotal(int port) {
    if (!IsOpen(port)) return 0;
    const ComPortState& p = Port[port];
    return p.queuedBase + p.outQueued.load(std::memory_order_relaxed);
}

uint64_t ComFirstUnsent(int port) {
    if (!IsOpen(port)) return 0;
    ComPortState& p = Port[port];
    std::lock_guard<std::mutex> guard(p.lock);
    uint32_t fifoFree = 0;
    return FirstUnsent(p, &fifoFree);
}

int ComTrimOutput(int port, uint64_t keep, uint8_t* dropped, int cap) {
    if (!IsOpen(port)) return -1;
    ComPortState& p = Port[port];
    std::lock_guard<std::mutex> guard(p.lock);
    uint32_t fifoFree = 0;
    const uint64_t first = FirstUnsent(p, &fifoFree);
    const uint64_t total = p.queuedBase + p.outQueued.load(std::memory_order_relaxed);
    if (keep < first) return -1;
    if (keep >= total) return 0;
    const uint32_t drop = static_cast<uint32_t>(total - keep);
    const uint32_t fromRing = std::min(drop, OutLevel(p) - p.ringWriting);
    const uint32_t fromFifo = drop - fromRing;
    // The dropped bytes in their order on the line: the FIFO's tail, then the ring's.
    int n = 0;
    for (uint32_t i = 0; i < fromFifo && n < cap; ++i)
        dropped[n++] = p.fifo[(p.fifoIn - fromFifo + i) & (p.fifoCap - 1)];
    const uint32_t headAt = (p.outHead + p.outSize - (fromRing - 1)) % p.outSize;
    for (uint32_t i = 0; i < fromRing && n < cap; ++i)
        dropped[n++] = p.outRing[(headAt + i) % p.outSize];
    p.fifoIn -= fromFifo;
    p.fifoLevel.store(p.fifoIn - p.fifoOut);
    p.outHead = static_cast<uint16_t>((p.outHead + p.outSize - fromRing) % p.outSize);
    p.outQueued.store(p.outQueued.load(std::memory_order_relaxed) - fromRing,
                      std::memory_order_release);
    return n;
}

void ComSetLinkSpeed(int port, uint32_t bitsPerSecond) {
    if (!IsOpen(port) || bitsPerSecond == 0) return;
    // Ten bits a byte: start, eight data bits, stop.
    Port[port].usPerKByte = static_cast<uint32_t>(1024ull * 10 * 1000000 / bitsPerSecond);
}

void ComFlush(int port, char which) {
    if (port < 1 || port > Ports.PortCount || port > kMaxPorts || !Port[port].open) return;
    ComPortState& p = Port[port];
    const bool in = which == 'I' || which == 'i' || which == 'B' || which == 'b';
    const bool out = which == 'O' || which == 'o' || which == 'B' || which == 'b';
    if (!in && !out) return;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (in) {
            p.inHead = 0;
            p.inTail = 0;
            p.inStored = p.inTaken = 0;
            p.inStoredSeen = 0;
            p.rxFifoOut = p.rxFifoIn;
            p.rxFifoLevel = 0;
            p.heldFlags.fetch_and(static_cast<uint8_t>(~IBOV));
        }
        if (out) {
            p.queuedBase += p.outQueued.load(std::memory_order_relaxed);
            p.outHead = 0;
            p.outTail = 0;
            p.outQueued = p.outSent = 0;
            p.outSentSeen = 0;
            ++p.outFlushes;
            PurgeFifo(p);
            p.heldFlags.fetch_and(static_cast<uint8_t>(~OBOV));
        }
    }
    if (out) LineDiscardOutput(&p.line);
    WakeIoThreadIfAsleep(p);
}

void ComClose(int port) {
    if (!IsOpen(port)) return;
    ComPortState& p = Port[port];
    // What is queued still goes out while the line takes it: the last bytes
    // of a session ("OO") are written just before the program closes.
    auto queued = [&] { return OutLevel(p) + p.fifoLevel.load(); };
    p.draining = true;
    LineWake(&p.line);  // a thread asleep on the kernel's lead limit writes it all now
    uint32_t level = queued();
    uint64_t lastProgress = MonotonicMs();
    const uint64_t giveUp = lastProgress + 1000;
    while (level > 0 && p.carrier.load() && MonotonicMs() < giveUp &&
           MonotonicMs() - lastProgress < 100) {
        WaitForeground(
            p, [&] { return queued() < level; }, 100);
        if (queued() < level) lastProgress = MonotonicMs();
        level = queued();
    }
    p.stop = true;
    LineWake(&p.line);
    if (p.io.joinable()) p.io.join();
    LineClose(&p.line);
    ResetPortFields(p);
}

void ComCloseAll() {
    for (int port = 1; port <= kMaxPorts; ++port) ComClose(port);
}

bool ComStartPort(int port, uint16_t speed) {
    ComCloseAll();
    const bool ok = ComOpen(port, InBufSize(), OutBufSize());
    ComSetParams(port, speed, 8, 'N', 1);
    return ok;
}

void ComSetFlowControl(bool soft, bool hard) {
    const int port = ComPort();
    if (!IsOpen(port)) return;
    ComPortState& p = Port[port];
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.ctrl = static_cast<uint8_t>((hard ? CTHS : 0) | (soft ? SWHS : 0));
        p.xonChar = kXon;
        p.xoffChar = kXoff;
        // A hold whose flow control is switched off would never end.
        if (!hard) p.heldFlags.fetch_and(static_cast<uint8_t>(~HARD));
        if (!soft) p.heldFlags.fetch_and(static_cast<uint8_t>(~SOFT));
    }
    LineSetFlowControl(&p.line, soft, hard);
    if (hard) PollModemLines(p);
    LineWake(&p.line);
}

namespace {

// The per-byte paths below stay small enough to need no stack frame: every
// rare case (a wait, a wake-up of the I/O thread) is a tail call of one of these.

__attribute__((noinline)) void WakeForRoom(ComPortState& p) {
    if (ThreadHasRoom(p) && p.rxStalled.exchange(false)) LineWake(&p.line);
}

__attribute__((noinline)) void WakeForData(ComPortState& p) {
    if (p.txIdle.exchange(false)) LineWake(&p.line);
}

uint8_t TakeByte(ComPortState& p) {
    const uint32_t taken = p.inTaken.load(std::memory_order_relaxed);
    const uint16_t tail = p.inTail + 1 == p.inSize ? 0 : p.inTail + 1;
    p.inTail = tail;
    const uint8_t b = p.inRing[tail];
    p.inTaken.store(taken + 1, std::memory_order_release);
    return b;
}

// With the ring empty the foreground takes what the receive FIFO holds
// itself rather than wait for the thread, which may be asleep on the line.
// True when it moved bytes.
bool PullFromFifo(ComPortState& p) {
    if (p.rxFifoCap == 0 || p.rxFifoLevel.load(std::memory_order_acquire) == 0) return false;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (MoveFifoToRing(p) == 0) return false;
    }
    // Pairs with the thread's fence between setting rxStalled and its last look.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (p.rxStalled.load(std::memory_order_relaxed)) WakeForRoom(p);
    return true;
}

__attribute__((noinline)) uint8_t ReadByteAfterWait(ComPortState& p) {
    while (InLevel(p) == 0 && !PullFromFifo(p))
        if (!WaitForeground(p, [&] { return WaitingLevel(p) > 0; })) return 0;
    p.inStoredSeen = p.inStored.load(std::memory_order_acquire);
    const uint8_t b = TakeByte(p);
    p.heldFlags.fetch_and(static_cast<uint8_t>(~IBOV));
    if (p.rxStalled.load(std::memory_order_relaxed)) WakeForRoom(p);
    return b;
}

__attribute__((noinline)) void ReadByteFlagged(ComPortState& p) {
    p.heldFlags.fetch_and(static_cast<uint8_t>(~IBOV));
    if (p.rxStalled.load(std::memory_order_relaxed)) WakeForRoom(p);
}

void QueueByte(ComPortState& p, uint8_t byte) {
    const uint32_t queued = p.outQueued.load(std::memory_order_relaxed);
    const uint16_t head = p.outHead + 1 == p.outSize ? 0 : p.outHead + 1;
    p.outHead = head;
    p.outRing[head] = byte;
    p.outQueued.store(queued + 1, std::memory_order_release);
}

// With the ring full the foreground moves it into the FIFO itself when the
// FIFO has room, and wakes the thread only when it had nothing to write.
// True when it made room.
bool FillFifo(ComPortState& p) {
    if (p.fifoCap == 0 || (p.heldFlags.load() & (HARD | SOFT))) return false;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (MoveRingToFifo(p) == 0) return false;
    }
    p.outSentSeen = p.outSent.load(std::memory_order_acquire);
    // Pairs with the thread's fence between setting txIdle and its last look.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (p.txIdle.load(std::memory_order_relaxed)) WakeForData(p);
    return true;
}

// The thread wakes a foreground waiting on a full FIFO only once the FIFO is
// down to half, which on a slow line is seconds away; the foreground looks
// again after every poll slice, so it finishes its block (and sees an answer
// such as ZRPOS) as soon as the FIFO has room for the ring.
__attribute__((noinline)) void WriteByteAfterWait(ComPortState& p, uint8_t byte) {
    while (!FillFifo(p) && !WaitForeground(
                               p, [&] { return OutLevel(p) < p.outSize; }, kForegroundPollMs))
        if (!p.carrier.load()) return;  // the byte has nowhere to go
    p.outSentSeen = p.outSent.load(std::memory_order_acquire);
    QueueByte(p, byte);
    if (p.txIdle.load(std::memory_order_relaxed)) WakeForData(p);
}

}  // namespace

uint8_t ComReadByte(int port) {
    if (!IsOpen(port)) return 0;
    ComPortState& p = Port[port];
    if (p.inStoredSeen == p.inTaken.load(std::memory_order_relaxed)) {
        p.inStoredSeen = p.inStored.load(std::memory_order_acquire);
        if (p.inStoredSeen == p.inTaken.load(std::memory_order_relaxed))
            return ReadByteAfterWait(p);
    }
    const uint8_t b = TakeByte(p);
    if (p.heldFlags.load(std::memory_order_relaxed) & IBOV ||
        p.rxStalled.load(std::memory_order_relaxed))
        ReadByteFlagged(p);
    return b;
}

void ComWriteByte(int port, uint8_t byte) {
    if (!IsOpen(port)) return;
    ComPortState& p = Port[port];
    if (p.outQueued.load(std::memory_order_relaxed) - p.outSentSeen >= p.outSize) {
        p.outSentSeen = p.outSent.load(std::memory_order_acquire);
        if (OutLevel(p) >= p.outSize) return WriteByteAfterWait(p, byte);
    }
    QueueByte(p, byte);
    if (p.txIdle.load(std::memory_order_relaxed)) return WakeForData(p);
}

int ComReadBlock(int port, uint8_t* buf, int n) {
    if (!IsOpen(port) || n <= 0) return 0;
    ComPortState& p = Port[port];
    const uint32_t taken = p.inTaken.load(std::memory_order_relaxed);
    p.inStoredSeen = p.inStored.load(std::memory_order_acquire);
    if (p.inStoredSeen == taken && PullFromFifo(p))
        p.inStoredSeen = p.inStored.load(std::memory_order_acquire);
    const uint32_t len = std::min<uint32_t>(static_cast<uint32_t>(n), p.inStoredSeen - taken);
    if (len == 0) return 0;
    const uint16_t start = p.inTail + 1 == p.inSize ? 0 : p.inTail + 1;
    const uint32_t first = std::min<uint32_t>(len, p.inSize - start);
    std::memcpy(buf, &p.inRing[start], first);
    std::memcpy(buf + first, &p.inRing[0], len - first);
    p.inTail = static_cast<uint16_t>((start + len - 1) % p.inSize);
    p.inTaken.store(taken + len, std::memory_order_release);
    if (p.heldFlags.load(std::memory_order_relaxed) & IBOV ||
        p.rxStalled.load(std::memory_order_relaxed))
        ReadByteFlagged(p);
    return static_cast<int>(len);
}

int ComWriteBlock(int port, const uint8_t* buf, int n) {
    if (!IsOpen(port) || n <= 0) return 0;
    ComPortState& p = Port[port];
    const uint32_t queued = p.outQueued.load(std::memory_order_relaxed);
    p.outSentSeen = p.outSent.load(std::memory_order_acquire);
    const uint32_t len =
        std::min<uint32_t>(static_cast<uint32_t>(n), p.outSize - (queued - p.outSentSeen));
    if (len == 0) return 0;
    const uint16_t start = p.outHead + 1 == p.outSize ? 0 : p.outHead + 1;
    const uint32_t first = std::min<uint32_t>(len, p.outSize - start);
    std::memcpy(&p.outRing[start], buf, first);
    std::memcpy(&p.outRing[0], buf + first, len - first);
    p.outHead = static_cast<uint16_t>((start + len - 1) % p.outSize);
    p.outQueued.store(queued + len, std::memory_order_release);
    if (p.txIdle.load(std::memory_order_relaxed)) WakeForData(p);
    return static_cast<int>(len);
}

bool ComMakeRoom(int port) {
    return IsOpen(port) && FillFifo(Port[port]);
}

bool ComWaitOutputBelow(int port, uint32_t level, int timeoutMs) {
    if (!IsOpen(port)) return false;
    ComPortState& p = Port[port];
    auto below = [&] { return OutLevel(p) <= level && !(p.heldFlags.load() & (HARD | SOFT)); };
    const uint32_t waiting = WaitingLevel(p);
    auto done = [&] { return below() || WaitingLevel(p) > waiting; };
    const uint64_t end = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (below() || (OutLevel(p) > level && FillFifo(p) && below())) return true;
        if (WaitingLevel(p) > waiting || !p.carrier.load() || MonotonicMs() >= end) return false;
        WaitForeground(
            p, done, static_cast<int>(std::min<uint64_t>(end - MonotonicMs(), kForegroundPollMs)));
    }
}

bool ComWaitRoom(int port, int timeoutMs) {
    if (!IsOpen(port)) return false;
    ComPortState& p = Port[port];
    auto room = [&] { return OutLevel(p) < p.outSize; };
    const uint32_t waiting = WaitingLevel(p);
    const uint64_t end = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (room() || FillFifo(p)) return true;
        if (WaitingLevel(p) > waiting || !p.carrier.load() || MonotonicMs() >= end) return false;
        WaitForeground(
            p, [&] { return room() || WaitingLevel(p) > waiting; },
            static_cast<int>(std::min<uint64_t>(end - MonotonicMs(), kForegroundPollMs)));
    }
}

bool ComWaitReceived(int port, int timeoutMs) {
    if (!IsOpen(port)) return false;
    ComPortState& p = Port[port];
    return WaitForeground(
        p, [&] { return WaitingLevel(p) > 0; }, timeoutMs);
}

void ComFlushOutput() {
    ComFlush(ComPort(), 'O');
}

void ComWaitDrained() {
    const int port = ComPort();
    if (!IsOpen(port)) return;
    ComPortState& p = Port[port];
    p.draining = true;
    LineWake(&p.line);
    WaitForeground(p, [&] { return OutLevel(p) == 0 && p.fifoLevel.load() == 0; });
    p.draining = false;
    // A serial device still holds bytes in the kernel; the UART's empty ring
    // meant they were on the wire.
    while (p.carrier.load() && LineOutputPending(&p.line) > 0) DelayMs(kForegroundPollMs);
}

bool ComCarrier() {
    const int port = ComPort();
    return IsOpen(port) && Port[port].carrier.load();
}

uint8_t C_Status(int port) {
    if (!InRange(port)) return IBEM | OBEM;
    ComPortState& p = Port[port];
    uint8_t status = p.heldFlags.load(std::memory_order_relaxed);
    const uint32_t in = InLevel(p), out = OutLevel(p);
    if (WaitingLevel(p) == 0) status |= IBEM;
    if (in != 0 && in == p.inSize) status |= IBFL;
    if (out == 0) status |= OBEM;
    if (out != 0 && out == p.outSize) status |= OBFL;
    return status;
}

uint8_t C_Ctrl(int port) {
    return InRange(port) ? Port[port].ctrl.load() : 0;
}

uint16_t ComOutCount(int port) {
    return InRange(port) ? static_cast<uint16_t>(OutLevel(Port[port])) : 0;
}

uint32_t ComUnsent(int port) {
    if (!IsOpen(port)) return 0;
    ComPortState& p = Port[port];
    const int kernel = LineOutputPending(&p.line);
    return OutLevel(p) + p.fifoLevel.load() + static_cast<uint32_t>(kernel > 0 ? kernel : 0);
}

uint64_t ComWireQueued(int port) {
    if (!IsOpen(port)) return 0;
    ComPortState& p = Port[port];
    return p.wireWritten.load() + OutLevel(p) + p.fifoLevel.load();
}

uint64_t ComWireArrived(int port) {
    if (!IsOpen(port)) return 0;
    ComPortState& p = Port[port];
    const uint64_t clear = p.wireClearUs.load(), written = p.wireWritten.load();
    const uint64_t now = MonotonicUs(), perK = p.usPerKByte.load();
    if (clear <= now || perK == 0) return written;
    // A byte partly across has not arrived.
    const uint64_t crossing = ((clear - now) * 1024 + perK - 1) / perK;
    return crossing >= written ? 0 : written - crossing;
}

uint64_t ComWireClearUs(int port) {
    if (!IsOpen(port)) return 0;
    ComPortState& p = Port[port];
    const uint64_t clear = p.wireClearUs.load(), now = MonotonicUs();
    return (clear > now ? clear - now : 0) + LineTimeUs(p, OutLevel(p) + p.fifoLevel.load());
}

uint16_t ComInCount(int port) {
    return InRange(port)
               ? static_cast<uint16_t>(std::min<uint32_t>(WaitingLevel(Port[port]), 65535))
               : 0;
}

bool ComIsOpen(int port) {
    return IsOpen(port);
}

ComRingView ComRings(int port) {
    ComRingView v{};
    if (!IsOpen(port)) return v;
    ComPortState& p = Port[port];
    v.inSize = p.inSize;
    v.inHead = p.inHead.load();
    v.inTail = p.inTail;
    v.outSize = p.outSize;
    v.outHead = p.outHead;
    v.outTail = p.outTail.load();
    return v;
}
