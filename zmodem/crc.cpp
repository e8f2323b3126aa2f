/*
 * Runs the CRC steps over whole blocks: CRC-16 a byte at a time, CRC-32 eight at a time with a
 * bytewise tail. Both take and return the bare register, so data may be fed in pieces; start value
 * and finishing are the caller's.
 */
#include "zmodem/crc.h"

#include <bit>
#include <cstring>

static_assert(kCrc16Table[1] == 0x1021 && kCrc16Table[255] == 0x1EF0);
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

namespace {

// Eight tables for CRC-32 eight bytes at a time ("slicing by 8"): table k
// advances a byte's contribution past k further bytes.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr SliceTables MakeSliceTables() {
    SliceTables t{};
    t[0] = kCrc32Table;
    for (int k = 1; k < 8; k++)
        for (int i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] >> 8) ^ kCrc32Table[t[k - 1][i] & 0xFF];
    return t;
}
constexpr SliceTables kSlice = MakeSliceTables();

uint32_t LoadLittle32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

}  // namespace

uint16_t Crc16Block(uint16_t crc, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; i++) crc = Crc16Update(crc, data[i]);
    return crc;
}

uint32_t Crc32Block(uint32_t crc, const uint8_t* data, size_t len) {
    for (; len >= 8; data += 8, len -= 8) {
        // The register overlaps the first four bytes only. data[0], the low byte of lo, has seven
        // bytes after it and so uses table 7; data[7] has none and uses table 0.
        const uint32_t lo = LoadLittle32(data) ^ crc, hi = LoadLittle32(data + 4);
        crc = kSlice[7][lo & 0xFF] ^ kSlice[6][(lo >> 8) & 0xFF] ^ kSlice[5][(lo >> 16) & 0xFF] ^
              kSlice[4][lo >> 24] ^ kSlice[3][hi & 0xFF] ^ kSlice[2][(hi >> 8) & 0xFF] ^
              kSlice[1][(hi >> 16) & 0xFF] ^ kSlice[0][hi >> 24];
    }
    for (size_t i = 0; i < len; i++) crc = Crc32Update(crc, data[i]);
    return crc;
}
