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
#include "serial/com_fifo.h"
#include "serial/com_io_thread.h"
#include "serial/com_pacing.h"
#include "serial/com_port.h"
#include "serial/line_pace.h"

PortTable Ports = {
    kMaxPorts,
    {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x3F8},
    {0, 4, 3, 4, 3, 4},
};

ComPortState Port[kMaxPorts + 1];
ComLineSettings ComLines;

std::string ComPortLine(int port) {
    static const uint16_t kComBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    int com = port;
    if (InRange(port) && !ComLines.PortLineWord[port].empty()) return ComLines.PortLineWord[port];
    if (port == kMaxPorts) {
        if (!ComLines.LineWord.empty()) return ComLines.LineWord;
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
    p.urgentLen = 0;
    p.urgentLevel = 0;
    p.escapeOpen = false;
    p.rxFifo.reset();
    p.rxFifoCap = p.rxFifoIn = p.rxFifoOut = 0;
    p.rxFifoLevel = 0;
    p.inStoredSeen = p.outSentSeen = 0;
    p.outFlushes = 0;
    p.carrier = false;
    p.txIdle = p.rxStalled = p.stop = false;
    p.foregroundWaiting = p.foregroundWantsOutput = p.wakeOwed = false;
    p.foregroundSleeps = p.sleepsAtWake = 0;
    p.divisor = 0;
    p.lineControl = 0;
    p.wireWritten = 0;
    p.pacedClearUs = 0;
    p.pacedRate = 0;
    p.wireClearUs = 0;
    p.usPerKByte = 0;
}

}  // namespace

void ComSetLine(const std::string& spec) {
    ComLines.LineWord = spec;
}
const std::string& ComLineSpec() {
    return ComLines.LineWord;
}
const std::string& ComOpenError() {
    return ComLines.OpenError;
}

void ComSetPortLine(int port, const std::string& word) {
    if (InRange(port)) ComLines.PortLineWord[port] = word;
}

void ComSetPortBase(int port, uint16_t base) {
    if (InRange(port)) Ports.PortBase[port] = base;
}
void ComSetPortIrq(int port, uint8_t irq) {
    if (InRange(port)) Ports.PortIrq[port] = irq;
}

void ComSetIgnoreCarrier(bool on) {
    ComLines.IgnoreDcd = on;
}
bool ComCarrierIgnored() {
    return ComLines.IgnoreDcd.load();
}

void ComSetTelnet(bool on) {
    ComLines.PortTelnet[kMaxPorts] = on;
}
void ComSetPortTelnet(int port, bool on) {
    if (InRange(port)) ComLines.PortTelnet[port] = on;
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
    ComLines.OpenError.clear();
    if (!InRange(port) || Port[port].open) {
        ComLines.OpenError = "port " + std::to_string(port) + " is out of range or already open";
        return false;
    }
    if (inSize == 0 || outSize == 0) {
        ComLines.OpenError = "a ring size of 0 bytes";
        return false;
    }
    ComPortState& p = Port[port];
    ResetPortFields(p);
    if (!LineOpen(ComPortLine(port), &p.line, &ComLines.OpenError)) return false;
    if (ComLines.PortTelnet[port]) LineStartTelnet(&p.line);
    p.inSize = inSize;
    p.outSize = outSize;
    p.inRing.reset(new uint8_t[inSize]);
    p.outRing.reset(new uint8_t[outSize]);
    if (!p.line.hasModemLines) {
        p.fifoCap = kTxFifo;
        p.fifoLimit = FifoLimit(p, LinePace());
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

int ComTrimOutput(int port, uint64_t keep) {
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
    p.fifoIn -= fromFifo;
    p.fifoLevel.store(p.fifoIn - p.fifoOut);
    p.outHead = static_cast<uint16_t>((p.outHead + p.outSize - fromRing) % p.outSize);
    p.outQueued.store(p.outQueued.load(std::memory_order_relaxed) - fromRing,
                      std::memory_order_release);
    return static_cast<int>(drop);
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
            // A ZDLE on the line lost its partner: the escape is broken anyway.
            p.escapeOpen = false;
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
    auto queued = [&] { return QueuedLevel(p); };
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
        if (!WaitForeground(
                p, [&] { return WaitingLevel(p) > 0; }, -1, false))
            return 0;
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

void ComKeepLeadShort(int port, bool on) {
    if (InRange(port)) Port[port].keepLeadShort.store(on);
}

bool ComWriteUrgent(int port, const uint8_t* bytes, int n) {
    if (!IsOpen(port) || n <= 0) return n == 0;
    ComPortState& p = Port[port];
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.urgentLen + static_cast<uint32_t>(n) > kUrgentSize) return false;
        std::memcpy(p.urgent + p.urgentLen, bytes, static_cast<size_t>(n));
        p.urgentLen += static_cast<uint32_t>(n);
        p.urgentLevel.store(p.urgentLen);
    }
    // The thread may sleep on the lead limit or on a full line: these go at once.
    LineWake(&p.line);
    return true;
}

bool ComMakeRoom(int port) {
    return IsOpen(port) && FillFifo(Port[port]);
}

bool ComWaitOutputBelow(int port, uint32_t level, int timeoutMs) {
    if (!IsOpen(port)) return false;
    ComPortState& p = Port[port];
    auto below = [&] { return OutLevel(p) <= level && !(p.heldFlags.load() & (HARD | SOFT)); };
    const uint32_t waiting = WaitingLevel(p), alerts = p.alerts.load();
    auto done = [&] { return below() || WaitingLevel(p) > waiting; };
    const uint64_t end = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (below() || (OutLevel(p) > level && FillFifo(p) && below())) return true;
        if (WaitingLevel(p) > waiting || !p.carrier.load() || MonotonicMs() >= end ||
            p.alerts.load() != alerts)
            return false;
        WaitForeground(p, done, static_cast<int>(end - MonotonicMs()));
    }
}

bool ComWaitRoom(int port, int timeoutMs) {
    if (!IsOpen(port)) return false;
    ComPortState& p = Port[port];
    auto room = [&] { return OutLevel(p) < p.outSize; };
    const uint32_t waiting = WaitingLevel(p), alerts = p.alerts.load();
    const uint64_t end = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (room() || FillFifo(p)) return true;
        if (WaitingLevel(p) > waiting || !p.carrier.load() || MonotonicMs() >= end ||
            p.alerts.load() != alerts)
            return false;
        WaitForeground(
            p, [&] { return room() || WaitingLevel(p) > waiting; },
            static_cast<int>(end - MonotonicMs()));
    }
}

void ComAlertForeground() {
    const int port = ComPort();
    if (!IsOpen(port)) return;
    ComPortState& p = Port[port];
    p.alerts.fetch_add(1);
    LineWake(&p.line);  // the I/O thread passes it on to a waiting foreground
}

bool ComWaitReceived(int port, int timeoutMs) {
    if (!IsOpen(port)) return false;
    ComPortState& p = Port[port];
    return WaitForeground(
        p, [&] { return WaitingLevel(p) > 0; }, timeoutMs, false);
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
    WaitForeground(p, [&] { return QueuedLevel(p) == 0; });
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
    uint64_t kernel = static_cast<uint64_t>(std::max(LineOutputPending(&p.line), 0));
    // A slow pty: what the reckoning says it still holds, so that a wait
    // for an answer sees our output move while the lead limit holds it back.
    const uint64_t clear = p.pacedClearUs.load(), now = MonotonicUs();
    if (clear > now) kernel += (clear - now) * p.pacedRate.load() / 1000000;
    return QueuedLevel(p) + static_cast<uint32_t>(kernel);
}

uint64_t ComWireQueued(int port) {
    if (!IsOpen(port)) return 0;
    ComPortState& p = Port[port];
    return p.wireWritten.load() + QueuedLevel(p);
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
    return (clear > now ? clear - now : 0) + LineTimeUs(p, QueuedLevel(p));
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
