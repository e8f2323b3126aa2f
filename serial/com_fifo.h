// The FIFOs of a port on a link that is not a serial device: the transmit
// FIFO that takes the ring's bytes as a 16550's would, and the receive FIFO
// that the I/O thread reads into while the ring is full. All of it runs
// under the port's lock, on either side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/com_port.h"

// Copies n bytes from one ring to another, each wrapping at its own size.
void CopyAcrossRings(const uint8_t* from, uint32_t fromSize, uint32_t fromAt, uint8_t* to,
                     uint32_t toSize, uint32_t toAt, uint32_t n);
// Moves what the transmit ring holds into the FIFO, as far as it has room;
// the bytes moved count as sent for the ring. The caller has checked that
// the line is not held. The count moved.
uint32_t MoveRingToFifo(ComPortState& p);
// Empties the FIFO for a flush. Bytes the thread is writing right now are
// left to it and purged once the write returns.
void PurgeFifo(ComPortState& p);
// Moves received bytes from the FIFO into the ring as far as it has room.
// The count moved.
uint32_t MoveFifoToRing(ComPortState& p);
// A block read: into the FIFO (which has room for it, the read asked no
// more), then on into the ring; `n` is what is left once the flow-control
// characters are out.
void StoreInFifo(ComPortState& p, const uint8_t* buf, size_t n);
