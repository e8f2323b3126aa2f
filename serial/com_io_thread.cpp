#include "serial/com_io_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

#include "serial/com_fifo.h"
#include "serial/com_pacing.h"

namespace {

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

// The I/O thread's wake-ups of a foreground that waits for received bytes
// on a FIFO link (see kRxWakeLevel).
class RxWake {
   public:
    // After a block was stored; under the lock. `trickleUs`: the read hold
    // this block began (0: none), which its wake-up may wait out.
    void Stored(ComPortState& p, uint64_t trickleUs) {
        const uint64_t now = MonotonicUs();
        const bool streaming = now - lastStoreUs_ < kStreamGapUs;
        lastStoreUs_ = now;
        if (!p.foregroundWaiting) {
            owed_ = false;
            return;
        }
        if (!owed_) {
            owedSinceUs_ = now;
            delayUs_ = std::max(trickleUs, kRxWakeDelayUs);
        }
        owed_ = (streaming || trickleUs > 0) && WaitingLevel(p) < kRxWakeLevel &&
                now - owedSinceUs_ < delayUs_;
        if (!owed_) NotifyForeground(p);
    }
    // A wake-up held back as long as it may be goes out now.
    void Settle(ComPortState& p) {
        if (!owed_ || MonotonicUs() - owedSinceUs_ < delayUs_) return;
        owed_ = false;
        ThreadLock guard(p);
        NotifyForeground(p);
    }
    // The longest the thread may sleep: -1 for no limit.
    long SleepLimitUs() const {
        if (!owed_) return -1;
        const uint64_t since = MonotonicUs() - owedSinceUs_;
        return since >= delayUs_ ? 0 : static_cast<long>(delayUs_ - since);
    }

   private:
    uint64_t lastStoreUs_ = 0, owedSinceUs_ = 0, delayUs_ = 0;
    bool owed_ = false;
};

// The link speed says the line is slow (see kTinyRead).
bool SlowLink(const ComPortState& p) {
    return p.usPerKByte.load(std::memory_order_relaxed) >= 1024ull * 10 * 1000000 / kSlowLinkBits;
}

// How long a trickle of a slow link is left to gather: the line time of
// a header, within one and two ordinary trickle holds.
uint64_t SlowTrickleHoldUs(const ComPortState& p) {
    return std::clamp<uint64_t>(LineTimeUs(p, kTrickleGather), kTrickleHoldUs,
                                2 * kTrickleHoldUs);
}

// What the thread keeps from turn to turn, and the plan of this turn.
struct IoThreadState {
    explicit IoThreadState(ComPortState& port)
        : p(port),
          buf(new uint8_t[kIoBlock]),
          useFifo(port.fifoCap > 0),
          useRxFifo(port.rxFifoCap > 0),
          modem(port.line.hasModemLines),
          parkable(useFifo && LineParkedOutput(&port.line) >= 0),
          paced(useFifo && !parkable && port.line.isTty) {}

    ComPortState& p;
    std::unique_ptr<uint8_t[]> buf;
    const bool useFifo, useRxFifo;
    const bool modem;
    const bool parkable;  // a socket or pipe whose kernel tells what it holds
    const bool paced;     // a pty
    bool rxOpen = true, txOpen = true, dcd = true;
    bool idleRecheck = false;             // the last sleep was the short first one
    bool rxReady = true, txReady = true;  // worth a system call (no EAGAIN since the last wait)
    uint64_t nextModemPoll = 0;
    bool progress = false;
    // A trickle of a slow line is read in batches (kTrickleBytes).
    uint64_t lastTrickleUs = 0, rxHoldUntilUs = 0;
    int trickleRun = 0;  // small reads in a row, each soon after the last
    bool wroteSinceRead = false;  // bytes of ours went out since the last read
    uint64_t lastCrawlUs = 0;     // a message last came in pieces (kCrawlMemoryUs)
    OutputPacing pacing;
    RxWake rxWake;

    // This turn's plan.
    uint32_t room = 0, pending = 0, flushes = 0, fifoAt = 0, fifoLen = 0;
    uint16_t txStart = 0;
    bool held = false;
    uint32_t parkChunk = 0;
    int64_t leadRoom = -1;
    uint64_t leadWaitUs = 0;
    bool parkFull = false, writeFifo = false;
    // Urgent bytes go first this turn; they wait behind an open escape whose
    // partner is this turn's one data byte; or nothing queued completes it.
    bool urgentDue = false, partnerFirst = false, urgentBlocked = false;

    // What a write tells: bytes went (and a read is worth trying again), the
    // line failed, or it takes nothing until the wait says so.
    void WriteOutcome(long put) {
        if (put > 0) {
            progress = true;
            rxReady = true;
            wroteSinceRead = true;
        } else if (put < 0) {
            txOpen = false;
        } else {
            txReady = false;
        }
    }
    bool RingWriteDue() const {
        return !useFifo && txOpen && pending > 0 && !held && txReady && (!parkFull || partnerFirst);
    }
};

// The FIFO's limit leaves it little beyond the ring: the line is slow, or
// a pty that has not shown its pace.
bool SmallSteps(const IoThreadState& io) {
    return io.pacing.pace.Slow() || (io.paced && io.pacing.pace.OnProbation());
}

// How much of the transmit ring a serial device's write takes this turn.
uint32_t DataWriteLength(const IoThreadState& io) {
    if (io.partnerFirst) return 1;
    return RingWriteLength(io.p, io.pending, io.txStart, io.leadRoom);
}

// The room to read into, what to write and how much, from the pacing rules,
// the hold and the rings; moves the FIFOs on as far as they go.
void PlanTurn(IoThreadState& io) {
    ComPortState& p = io.p;
    if (io.modem) {
        const uint64_t now = MonotonicMs();
        if (now >= io.nextModemPoll) {
            io.dcd = PollModemLines(p);
            io.nextModemPoll = now + kModemPollMs;
        }
    }
    io.flushes = io.fifoAt = io.fifoLen = 0;
    io.txStart = 0;
    io.held = p.heldFlags.load() & (HARD | SOFT);
    if (io.held) io.pacing.fullRate.Break();
    io.parkChunk = io.pacing.ParkChunk(io.parkable, p.draining.load());
    const bool parking = io.parkChunk > 0;
    io.pacing.Lead(p, io.paced, io.modem, &io.leadRoom, &io.leadWaitUs);
    const uint64_t rate = io.pacing.wasLimited ? io.pacing.LimitedRate() : 0;
    p.pacedRate.store(static_cast<uint32_t>(rate));
    p.pacedClearUs.store(rate > 0 ? io.pacing.pacedClearUs : 0);
    const int parked = parking && io.txReady && (OutLevel(p) > 0 || p.fifoLevel.load() > 0)
                           ? LineParkedOutput(&p.line)
                           : -1;
    io.parkFull =
        parked > static_cast<int>(io.parkChunk) + p.line.parkedPerWrite || io.leadRoom == 0;
    if (parked >= 0 && parked <= p.line.parkedPerWrite) io.pacing.pace.Emptied();
    io.writeFifo = false;
    io.progress = false;
    ThreadLock guard(p);
    if (io.useRxFifo) {
        if (MoveFifoToRing(p) > 0) {
            NotifyForeground(p);
            io.progress = true;
        }
        io.room = p.rxFifoCap - (p.rxFifoIn - p.rxFifoOut);
    } else {
        io.room = p.inSize - InLevel(p);
    }
    if (io.useFifo) {
        // The foreground fills a FIFO above half itself; moving the ring on
        // after every write would wake it per write. A line with a small
        // FIFO (slow, or a pty not yet judged) wakes it only once the ring
        // no longer refills the FIFO above half: it then fills the ring and
        // the FIFO in one go, where a wake-up for every few hundred bytes
        // moved cost most of a slow send's processor time.
        if (!io.held && p.fifoIn - p.fifoOut <= p.fifoLimit / 2 && MoveRingToFifo(p) > 0) {
            if (!SmallSteps(io) || p.fifoIn - p.fifoOut <= p.fifoLimit / 2)
                NotifyForegroundOfOutput(p);
            io.progress = true;
        }
        io.fifoAt = p.fifoOut & (p.fifoCap - 1);
        io.fifoLen = std::min({p.fifoIn - p.fifoOut, p.fifoCap - io.fifoAt, p.fifoLimit});
        if (parking) io.fifoLen = std::min(io.fifoLen, io.parkChunk);
        if (io.leadRoom > 0) io.fifoLen = std::min<uint32_t>(io.fifoLen, io.leadRoom);
        io.writeFifo = io.txOpen && io.fifoLen > 0 && !io.held && io.txReady && !io.parkFull;
        if (p.urgentLen > 0 && p.escapeOpen && io.fifoLen > 0) {
            // The escape's partner goes on its own, whatever the limits, so
            // the urgent bytes can follow it at once.
            io.fifoLen = 1;
            io.writeFifo = io.txOpen && !io.held && io.txReady;
        }
        p.fifoWriting = io.writeFifo;
        p.fifoWriteLen = io.writeFifo ? io.fifoLen : 0;
    } else {
        io.flushes = p.outFlushes;
        const uint16_t tail = p.outTail.load(std::memory_order_relaxed);
        io.txStart = tail + 1 == p.outSize ? 0 : tail + 1;
    }
    io.pending = OutLevel(p);
    const bool urgent = p.urgentLen > 0;
    io.urgentDue = urgent && !p.escapeOpen && io.txOpen && !io.held && io.txReady;
    io.partnerFirst = urgent && p.escapeOpen;
    io.urgentBlocked = io.partnerFirst && io.pending == 0 && p.fifoIn == p.fifoOut;
    if (io.RingWriteDue()) p.ringWriting = DataWriteLength(io);
}

// One read into the room the plan found.
void ReadStep(IoThreadState& io) {
    ComPortState& p = io.p;
    if (!io.rxOpen || io.room == 0 || !io.rxReady) return;
    const size_t asked = std::min<size_t>(io.room, kIoBlock);
    const long got = LineRead(&p.line, io.buf.get(), asked);
    if (got > 0) {
        const uint64_t now = MonotonicUs();
        io.rxHoldUntilUs = 0;
        uint64_t holdUs = 0;
        if (got < kTrickleBytes) {
            const bool soon = now - io.lastTrickleUs < 2 * kTrickleHoldUs;
            io.trickleRun = soon ? io.trickleRun + 1 : 1;
            if (io.trickleRun >= kTrickleRun) holdUs = kTrickleHoldUs;
            // On a slow link a few bytes, or a second piece with nothing of
            // ours in between (no answer to it: the same message crawling
            // in), are a trickle at once; once the line has trickled, so is
            // the first piece of the next message.
            const bool slowLink = SlowLink(p);
            const bool crawling = soon && !io.wroteSinceRead;
            if (slowLink && crawling) io.lastCrawlUs = now;
            const bool crawled = io.lastCrawlUs > 0 && now - io.lastCrawlUs < kCrawlMemoryUs;
            if (slowLink && (got <= kTinyRead || crawling || crawled))
                holdUs = SlowTrickleHoldUs(p);
            if (holdUs > 0) io.rxHoldUntilUs = now + holdUs;
            io.lastTrickleUs = now;
        } else {
            io.trickleRun = 0;
        }
        io.wroteSinceRead = false;
        // A read that did not fill its room took all there was: the next
        // look is the wait's, not another read that finds nothing.
        if (io.rxHoldUntilUs > 0 || static_cast<size_t>(got) < asked) io.rxReady = false;
        ThreadLock guard(p);
        if (io.useRxFifo) {
            StoreInFifo(p, io.buf.get(),
                        TakeOutFlowControl(p, io.buf.get(), static_cast<size_t>(got)));
            io.rxWake.Stored(p, holdUs);
        } else {
            StoreReceived(p, io.buf.get(), static_cast<size_t>(got));
        }
        io.progress = true;
        // Readiness is learnt only in a wait, and a steady stream one way
        // never waits: the other way is tried again each turn, or an answer
        // sent during a stream would lie unseen until the stream stalls.
        io.txReady = true;
    } else if (got < 0 || p.line.hungUp) {
        io.rxOpen = false;
    } else {
        io.rxReady = false;
    }
}

// Writes the urgent bytes ahead of the data; true when the line took all
// of them.
bool WriteUrgent(IoThreadState& io) {
    ComPortState& p = io.p;
    uint8_t bytes[kUrgentSize];
    uint32_t n = 0;
    {
        ThreadLock guard(p);
        n = p.urgentLen;
        std::memcpy(bytes, p.urgent, n);
    }
    const long put = LineWrite(&p.line, bytes, n);
    CountWritten(p, put);
    io.pacing.WroteUrgent(put, io.paced);
    if (put > 0) {
        ThreadLock guard(p);
        const uint32_t took = static_cast<uint32_t>(put);
        std::memmove(p.urgent, p.urgent + took, p.urgentLen - took);
        p.urgentLen -= took;
        p.urgentLevel.store(p.urgentLen);
        NotifyForeground(p);  // a drain may wait for them
    }
    io.WriteOutcome(put);
    return put == static_cast<long>(n);
}

// Gives up this turn's planned data write (a flush that came meanwhile
// takes effect now).
void DropPlannedWrite(IoThreadState& io) {
    ComPortState& p = io.p;
    ThreadLock guard(p);
    p.fifoWriting = false;
    p.fifoWriteLen = 0;
    p.ringWriting = 0;
    if (p.fifoPurge) {
        p.fifoOut = p.fifoPurgeTo;
        p.fifoPurge = false;
        p.fifoLevel.store(p.fifoIn - p.fifoOut);
    }
}

// One write of what the plan allows: from the FIFO, from the ring of a
// serial device, or a telnet line's own answers.
void WriteStep(IoThreadState& io) {
    ComPortState& p = io.p;
    // A pair left half-written, or urgent bytes the line did not take: no
    // data may come between them.
    if (io.urgentDue && !WriteUrgent(io)) return DropPlannedWrite(io);
    // Held back by what the kernel holds, the line counts as full for its
    // pace; held back by the lead limit it does not (OutputPacing::HeldBack).
    if (io.parkFull && io.leadRoom != 0 && io.fifoLen > 0) io.pacing.HeldBack(io.fifoLen);
    if (io.writeFifo) {
        const long put = LineWrite(&p.line, p.fifo.get() + io.fifoAt, io.fifoLen);
        CountWritten(p, put);
        io.pacing.Wrote(put, io.fifoLen, io.paced);
        {
            ThreadLock guard(p);
            p.fifoWriting = false;
            p.fifoLimit = FifoLimit(p, io.pacing.pace);
            if (put > 0) {
                p.escapeOpen = !p.fifoPurge &&
                               p.fifo[(p.fifoOut + put - 1) & (p.fifoCap - 1)] == kEscapeByte;
                p.fifoOut += static_cast<uint32_t>(put);
            }
            if (p.fifoPurge) {
                p.fifoOut = p.fifoPurgeTo;
                p.fifoPurge = false;
            }
            p.fifoLevel.store(p.fifoIn - p.fifoOut);
            if (p.fifoIn == p.fifoOut) NotifyForegroundOfOutput(p);  // drained
        }
        io.WriteOutcome(put);
    } else if (io.RingWriteDue()) {
        const size_t len = DataWriteLength(io);
        const long put = LineWrite(&p.line, &p.outRing[io.txStart], len);
        CountWritten(p, put);
        {
            ThreadLock guard(p);
            p.ringWriting = 0;
        }
        if (put > 0) {
            ThreadLock guard(p);
            if (p.outFlushes == io.flushes) {
                p.escapeOpen = p.outRing[io.txStart + put - 1] == kEscapeByte;
                p.outTail.store(static_cast<uint16_t>(io.txStart + put - 1),
                                std::memory_order_relaxed);
                p.outSent.store(p.outSent.load(std::memory_order_relaxed) + put,
                                std::memory_order_release);
            }
            NotifyForegroundOfOutput(p);
        }
        io.WriteOutcome(put);
    } else if (io.txOpen && io.txReady && LineHeldOutput(&p.line) > 0) {
        // A telnet line's answers to the peer, with no data to carry them.
        io.WriteOutcome(LineFlushHeld(&p.line));
    }
}

// The foreground waits, and has not been woken since it began to.
bool ForegroundSleepsSinceWoken(ComPortState& p) {
    ThreadLock guard(p);
    return p.foregroundWaiting && p.foregroundSleeps != p.sleepsAtWake;
}

// A turn that moved nothing: says what would wake the thread and sleeps in
// the line's wait, unless a look once more finds work.
void SleepStep(IoThreadState& io) {
    ComPortState& p = io.p;
    // Before sleeping, say what would wake us and look once more: the
    // foreground checks these flags after every byte without a fence, so
    // the first sleep is short in case its last byte slipped past them.
    // Bytes waiting in the FIFO are written when the line takes them; the
    // foreground wakes the thread only for a ring or FIFO that was empty.
    const uint32_t unsent =
        io.pending + p.fifoLevel.load() + static_cast<uint32_t>(LineHeldOutput(&p.line));
    // Urgent bytes know no lead limit; behind an open escape they wait for
    // the data byte that closes it, which wakes the thread as data does.
    const bool urgent = p.urgentLevel.load() > 0 && !io.urgentBlocked;
    if (io.txOpen && !io.held && io.txReady && ((unsent > 0 && !io.parkFull) || urgent))
        return;  // filled meanwhile: write it
    const uint64_t holdNow = io.rxHoldUntilUs > 0 ? MonotonicUs() : 0;
    const bool rxHeld = io.rxHoldUntilUs > holdNow;
    if (io.rxHoldUntilUs > 0 && !rxHeld) {
        io.rxHoldUntilUs = 0;
        io.rxReady = true;
        return;  // the trickle's wait is over: read what came meanwhile
    }
    const bool wantRead = io.rxOpen && io.room > 0 && !io.rxReady && !rxHeld;
    const bool wantWrite = io.txOpen && (unsent > 0 || urgent) && !io.held && !io.txReady;
    bool asleepForForeground = false;
    if (io.rxOpen && io.room == 0) {
        p.rxStalled.store(true);
        asleepForForeground = true;
    }
    if (io.txOpen && unsent == 0) {
        p.txIdle.store(true);
        asleepForForeground = true;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if ((p.rxStalled.load() && ThreadHasRoom(p)) ||
        (p.txIdle.load() && (OutLevel(p) > 0 || p.fifoLevel.load() > 0))) {
        p.rxStalled = false;
        p.txIdle = false;
        return;
    }
    long timeout = -1;  // none; in microseconds
    auto atMost = [&timeout](long us) { timeout = timeout < 0 ? us : std::min(timeout, us); };
    // A foreground that has slept since the thread last woke it queued
    // nothing past the flags: no second look is owed.
    if (asleepForForeground && !io.idleRecheck && !ForegroundSleepsSinceWoken(p)) atMost(1000);
    if (io.modem) atMost(kModemPollMs * 1000);
    if (io.parkFull && io.leadRoom != 0)
        atMost(io.pacing.pace.OnProbation() ? kProbePollUs : kParkPollMs * 1000);
    if (io.leadRoom == 0)
        atMost(static_cast<long>(std::min<uint64_t>(io.leadWaitUs + 1000, 1000000)));
    if (const long limit = io.rxWake.SleepLimitUs(); limit >= 0) atMost(limit);
    if (rxHeld) atMost(static_cast<long>(io.rxHoldUntilUs - holdNow));
    io.idleRecheck = asleepForForeground && timeout == 1000;
    const int events = LineWait(&p.line, wantRead, wantWrite, timeout);
    if (events & (LineReadable | LineHangup)) io.rxReady = true;
    // A trickle's hold that ended in this sleep: read what came before the
    // wake-up it owes goes out, or the foreground woke for half a header.
    if (io.rxHoldUntilUs > 0 && MonotonicUs() >= io.rxHoldUntilUs) {
        io.rxHoldUntilUs = 0;
        io.rxReady = true;
    }
    if (events & (LineWritable | LineHangup)) io.txReady = true;
    p.rxStalled = false;
    p.txIdle = false;
}

// The interrupt handler's stand-in: turns until the port closes. It never
// spins: a turn that moves nothing sleeps.
void IoThread(ComPortState* port) {
    IoThreadState io(*port);
    ComPortState& p = *port;
    uint32_t alerts = p.alerts.load();
    while (!p.stop.load()) {
        if (const uint32_t now = p.alerts.load(); now != alerts) {
            alerts = now;
            ThreadLock guard(p);
            NotifyForeground(p);
        }
        PlanTurn(io);
        ReadStep(io);
        io.rxWake.Settle(p);  // after the read, which may take more in first
        WriteStep(io);
        // A hang-up with received bytes that cannot be taken in yet is still
        // a dead line; what is left is read once there is room.
        const bool deadLine = !io.rxOpen || !io.txOpen || (p.line.hungUp && io.room == 0);
        SetCarrier(p, !deadLine && io.dcd);
        if (io.progress) {
            io.idleRecheck = false;
            continue;
        }
        SleepStep(io);
    }
}

}  // namespace

bool PollModemLines(ComPortState& p) {
    const int bits = LineModemLines(&p.line);
    if (bits < 0) return true;
    const bool hard = (p.ctrl.load() & CTHS) && !(bits & LineCts);
    if (hard)
        p.heldFlags.fetch_or(HARD);
    else
        p.heldFlags.fetch_and(static_cast<uint8_t>(~HARD));
    return (bits & LineDcd) || ComLines.IgnoreDcd.load(std::memory_order_relaxed);
}

void SetCarrier(ComPortState& p, bool on) {
    if (p.carrier.load() == on) return;
    ThreadLock guard(p);
    p.carrier = on;
    p.sleepsAtWake = p.foregroundSleeps;
    p.foregroundWake.notify_all();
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
