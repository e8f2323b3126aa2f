// Serial line driver: five ports, two rings per port, flow control, carrier.
//
// Behind each open port the "UART" is a file descriptor (a serial device or
// pty, standard input/output, an inherited descriptor or a TCP socket) and
// an I/O thread stands in for the interrupt handler: it moves bytes between
// the descriptor and the rings under the handler's rules (XON/XOFF consumed
// under SWHS, transmission held by CTS under CTHS). It is the only code that
// runs beside the foreground. On links that are not serial devices a FIFO
// stands behind each ring, as on a 16550: a large one on each side, so a
// fast link moves in large blocks and a foreground late for a moment does
// not stall it. The thread reads from the descriptor only as much as the
// receive ring (or its FIFO) has room for, so on a stream link no byte is
// ever lost (IBOV stays clear); the per-byte operations take no lock. Carrier is
// lost when the far end hangs up, a socket or pipe ends or fails, or DCD
// drops on a serial device; every wait ends then.
#pragma once

#include <cstdint>
#include <string>

#include "serial/com_bits.h"

// Port table: initialised data outside the configuration block.
struct PortTable {
    uint8_t PortCount;
    uint16_t PortBase[kMaxPorts + 1];  // index 1-5
    uint8_t PortIrq[kMaxPorts + 1];
};
extern PortTable Ports;
// The base address and IRQ a port's entry gives (the ADDR and IRQ words).
void ComSetPortBase(int port, uint16_t base);
void ComSetPortIrq(int port, uint8_t irq);

// What port 5's line is (the /LINE word): a device path, "STDIO", "FD:n",
// "TCP:host:port", "LISTEN:port" or "LISTEN:addr:port". Empty: port 5 is a
// copy of port 1 (/dev/ttyS0).
void ComSetLine(const std::string& spec);
// Gives any port a line word of its own, as /LINE does for port 5 (tests and
// the benchmark, which drive two ports against each other); empty restores
// the port's own line.
void ComSetPortLine(int port, const std::string& word);
const std::string& ComLineSpec();
// Whether port 5's line speaks telnet (/TELNET); ComSetPortTelnet does the
// same for any port (tests and benchmarks). Takes effect when the port opens.
void ComSetTelnet(bool on);
void ComSetPortTelnet(int port, bool on);
// With /NOCARRIER the DCD line of a serial device is not watched (three-wire
// cables, bridges that do not pass it): carrier is lost only when the line
// itself fails or ends. Takes effect for every port at once.
void ComSetIgnoreCarrier(bool on);
bool ComCarrierIgnored();
// Whether the open port's line speaks telnet, and whether binary mode has
// been agreed each way.
bool ComTelnet(int port);
bool ComTelnetBinary(int port, bool outgoing);
// The line word a port opens: /dev/ttyS0-3 for ports 1-4; port 5 the /LINE
// word, else the COM port at its base address (COM1 unless ADDR moved it).
std::string ComPortLine(int port);
// Why the last ComOpen failed ("/dev/ttyS0: No such file or directory").
const std::string& ComOpenError();

// Marks every port closed and resets the tables (start-up, and tests).
void ComInitTables();
// Opens a port with ring sizes in bytes; false when out of range, already
// open, a ring size is 0 or the line cannot be opened.
bool ComOpen(int port, uint16_t inSize, uint16_t outSize);
// Speed in bit/s (divisor rule), data bits 5-8, parity N/E/O/M/S, stop bits 1 or 2.
void ComSetParams(int port, int32_t speed, int dataBits, char parity, int stopBits);
// Divisor the speed gives (115200 / speed rounded, speed clamped to 50..115200).
uint16_t ComDivisor(int32_t speed);
// Line control value for data bits, parity and stop bits.
uint8_t ComLineControl(int dataBits, char parity, int stopBits);
// Empties the receive ring (I), the transmit ring (O) or both (B).
void ComFlush(int port, char which);
// Closes the port; what is still queued goes out first while the line takes
// it (at most a second), so the last bytes of a session are not lost.
void ComClose(int port);
void ComCloseAll();
// ComCloseAll, ComOpen with the configured ring sizes, ComSetParams 8N1.
bool ComStartPort(int port, uint16_t speed);
// Flow control of ComPort: CTS when hard, XON/XOFF when soft.
void ComSetFlowControl(bool soft, bool hard);
// Next received byte, waiting while the ring is empty (returns 0 without
// waiting once the carrier is gone and nothing is left).
uint8_t ComReadByte(int port);
// Queues a byte, waiting while the ring is full (returns at once, dropping
// the byte, once the carrier is gone).
void ComWriteByte(int port, uint8_t byte);
// Block forms for the paths that carry a transfer's bytes: take up to n
// received bytes, or queue up to n bytes, as far as the ring allows now
// (never waiting); the count moved. Same effect as that many single calls.
int ComReadBlock(int port, uint8_t* buf, int n);
int ComWriteBlock(int port, const uint8_t* buf, int n);
// Queues side-channel bytes ahead of everything waiting in the transmit ring
// and FIFO: the I/O thread writes them next, however much data waits and
// whatever the kernel's lead limit, but never right after a data ZDLE (the
// escape's second byte goes first) and never with data between them. All or
// nothing, never waiting: false when they do not fit (256 bytes wait at most).
// They survive ComFlush and ComTrimOutput, which take back data only.
bool ComWriteUrgent(int port, const uint8_t* bytes, int n);
// While on, the kernel holds no more of the port's output than the short lead
// that urgent bytes bring for a while after each: the next one, whenever it
// comes, waits behind little.
void ComKeepLeadShort(int port, bool on);
// Moves the transmit ring's bytes on into the line's FIFO (links that are
// not serial devices), as the I/O thread would, so the ring has room at once;
// false when there was nothing to move, no room, or the line is held.
bool ComMakeRoom(int port);
// Waits until the transmit ring has room for a byte (moving it on into the
// FIFO where it can), a byte arrives, the carrier is gone or timeoutMs have
// passed; true when there is room. A line held by flow control gets no room.
// Asleep until the I/O thread moves bytes on, not polling.
bool ComWaitRoom(int port, int timeoutMs);
// The same until the transmit ring holds no more than `level` bytes and the
// line is not held by flow control; true then.
bool ComWaitOutputBelow(int port, uint32_t level, int timeoutMs);
// Waits until the receive ring holds a byte, the carrier is gone or
// timeoutMs have passed, woken by the I/O thread as bytes come; true when a
// byte is there.
bool ComWaitReceived(int port, int timeoutMs);
// Ends the foreground's current wait on the line (ComWaitRoom,
// ComWaitOutputBelow, ComWaitReceived) at once, as if its time were up, so
// it can look at what the caller flagged. Safe in a signal handler: an
// atomic count and a write to the I/O thread's wake descriptor.
void ComAlertForeground();
// Stream offset of the output: bytes ever queued on the port, flushed ones
// included.
uint64_t ComQueuedTotal(int port);
// Stream offset of the oldest queued byte that has not begun to go out: what
// ComTrimOutput may still take back.
uint64_t ComFirstUnsent(int port);
// Takes back what was queued after stream offset `keep`, so that the line
// carries exactly the bytes up to there; the count taken back, or -1, taking
// nothing, when some of it has begun to go out. Side-channel pairs are not
// among it (they wait in their own queue). A serial device's kernel queue is
// beyond it.
int ComTrimOutput(int port, uint64_t keep);
// ComFlush of ComPort with O.
void ComFlushOutput();
// Waits until the transmit ring of ComPort, its FIFO and the urgent bytes are
// empty, or the carrier is gone.
void ComWaitDrained();
// Carrier of ComPort's line.
bool ComCarrier();

// Read access for the byte output, the intake step and the diagnostics window.
uint8_t C_Status(int port);
uint8_t C_Ctrl(int port);
uint16_t ComOutCount(int port);
// Bytes queued that have not reached the line yet: the transmit ring, the
// FIFO behind it, the urgent bytes and the kernel's output queue (on a
// serial device as it counts it, on a slow pty as the pacing reckons it).
uint32_t ComUnsent(int port);
// The speed of the slowest stretch of the link (a modem's connection behind
// a faster port, a socket in front of a slow line): what the far end can
// have received is reckoned at it. ComSetParams sets it to the port speed.
void ComSetLinkSpeed(int port, uint32_t bitsPerSecond);
// What the far end can have received of our output, as far as the link
// speed tells (see ComSetParams): the running count of bytes queued (handed
// to the kernel or waiting in the ring and FIFO; a purge takes its bytes
// out), the part of it that can have arrived by now, and the microseconds
// until all that is queued can have arrived.
uint64_t ComWireQueued(int port);
uint64_t ComWireArrived(int port);
uint64_t ComWireClearUs(int port);
// Bytes waiting: in the receive ring and, on links that are not serial
// devices, in the receive FIFO behind it (at most 65535).
uint16_t ComInCount(int port);
bool ComIsOpen(int port);
struct ComRingView {
    uint16_t inSize, inHead, inTail;
    uint16_t outSize, outHead, outTail;
};
ComRingView ComRings(int port);
