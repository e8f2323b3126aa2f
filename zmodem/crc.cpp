#include "zmodem/crc.h"

static_assert(kCrc16Table[1] == 0x1021 && kCrc16Table[255] == 0x1EF0);
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

uint16_t Crc16Block(uint16_t crc, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; i++) crc = Crc16Update(crc, data[i]);
    return crc;
}

uint32_t Crc32Block(uint32_t crc, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; i++) crc = Crc32Update(crc, data[i]);
    return crc;
}
