// The I/O thread of an open port, the interrupt handler's stand-in: it
// moves blocks between the line's descriptor and the rings (through the
// FIFOs on links that are not serial devices) until the port closes. Each
// turn is a plan under the lock, a read step, a write step and, when
// nothing moved, a sleep step in the line's wait, woken by the descriptor or
// by the foreground (txIdle, rxStalled).
#pragma once

#include "serial/com_port.h"

// Starts the thread of an opened port; it takes no signals.
void StartIoThread(ComPortState& p);
// CTS gives HARD while CTHS is on; DCD is the carrier of a serial device
// (true where the line has no modem lines or /NOCARRIER ignores it).
bool PollModemLines(ComPortState& p);
// Sets the carrier and wakes every waiting foreground when it changes.
void SetCarrier(ComPortState& p, bool on);
