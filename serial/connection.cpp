#include "serial/connection.h"

ConnectionState Connection;

void ConnectionReset() {
    Connection = ConnectionState{};
}

void SetLinkSpeed(uint16_t bitsPerSecond) {
    Connection.LinkSpeed = bitsPerSecond;
}

void SetTxHighWater(uint16_t level) {
    Connection.TxHighWater = level;
}
