#include "serial/com_fifo.h"

#include <cstring>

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

void PurgeFifo(ComPortState& p) {
    if (p.fifoWriting) {
        p.fifoPurge = true;
        p.fifoPurgeTo = p.fifoIn;
    } else {
        p.fifoOut = p.fifoIn;
    }
    p.fifoLevel.store(p.fifoIn - p.fifoOut);
}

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

void StoreInFifo(ComPortState& p, const uint8_t* buf, size_t n) {
    CopyAcrossRings(buf, static_cast<uint32_t>(n), 0, p.rxFifo.get(), p.rxFifoCap,
                    p.rxFifoIn & (p.rxFifoCap - 1), static_cast<uint32_t>(n));
    p.rxFifoIn += static_cast<uint32_t>(n);
    p.rxFifoLevel.store(p.rxFifoIn - p.rxFifoOut);
    MoveFifoToRing(p);
}
