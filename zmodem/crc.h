// Check values of the Zmodem wire: CRC-16 (CCITT polynomial 1021h, MSB
// first, register from 0, finished by two zero-byte steps) and CRC-32 (IEEE
// 802.3, reflected EDB88320h, register from FFFFFFFFh, sent complemented).
// One table lookup per byte (CRC-32 blocks: eight bytes a step); the tables
// are built at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; i++) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; bit++)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

inline constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();
inline constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

// Register a CRC-32 check ends at when run over data and its four CRC bytes.
constexpr uint32_t kCrc32Residue = 0xDEBB20E3;
constexpr uint32_t kCrc32Start = 0xFFFFFFFF;

// One CRC-16 step with `byte`.
inline uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[crc >> 8] ^ byte);
}
// One CRC-32 step with `byte`.
inline uint32_t Crc32Update(uint32_t crc, uint8_t byte) {
    return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}
// The CRC-16 value to send once the register has taken the data: two steps with 0.
inline uint16_t Crc16Finish(uint16_t crc) {
    return Crc16Update(Crc16Update(crc, 0), 0);
}

// The steps over a block.
uint16_t Crc16Block(uint16_t crc, const uint8_t* data, size_t len);
uint32_t Crc32Block(uint32_t crc, const uint8_t* data, size_t len);
