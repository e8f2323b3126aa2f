// The connection as the start-up opened it, read by the engine, the console
// and the logs: its speed, and the transmit queue's level above which byte
// output waits. The serial driver owns the record; the start-up and the
// tests set it through the procedures below.
#pragma once

#include <cstdint>

struct ConnectionState {
    uint16_t LinkSpeed = 0;      // bit/s of the connection (ComSpeed before LockSpeed)
    uint16_t TxHighWater = 461;  // byte output waits while OutCount is above this
};
extern ConnectionState Connection;

// Start values (the driver's reset table).
void ConnectionReset();
void SetLinkSpeed(uint16_t bitsPerSecond);
void SetTxHighWater(uint16_t level);
