// The serial driver's numbers that its interface and its parts share: the
// count of ports, the XON/XOFF characters and the bits of the flag bytes
// C_Status and C_Ctrl.
#pragma once

#include <cstdint>

constexpr int kMaxPorts = 5;
// The flow-control characters of XON/XOFF.
constexpr uint8_t kXon = 0x11, kXoff = 0x13;

// C_Status bits.
enum : uint8_t {
    IBEM = 0x01,  // receive ring empty
    IBFL = 0x02,  // receive ring full
    OBEM = 0x04,  // transmit ring empty
    OBFL = 0x08,  // transmit ring full
    IBOV = 0x10,  // a received byte was lost
    OBOV = 0x20,  // a byte to send was refused
    HARD = 0x40,  // transmission held by CTS
    SOFT = 0x80,  // transmission held by XOFF
};
// C_Ctrl bits.
enum : uint8_t {
    RTHS = 0x01,
    CTHS = 0x02,
    SWHS = 0x04,
};
