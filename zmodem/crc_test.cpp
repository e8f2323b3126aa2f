/*
 * Checks the CRC functions against published check values, the block CRC-32 against its
 * single-byte step, and both CRCs over data followed by its own check bytes, as a receiver sees
 * it.
 */
#include "zmodem/crc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const uint8_t* Data(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The standard check string of both CRCs.
const std::string kCheck = "123456789";

TEST(Crc, Crc16IsXmodemAfterTheTwoZeroSteps) {
    EXPECT_EQ(Crc16Finish(Crc16Block(0, Data(kCheck), kCheck.size())), 0x31C3);
    EXPECT_EQ(Crc16Finish(0), 0);
}

TEST(Crc, Crc32IsIeee) {
    EXPECT_EQ(~Crc32Block(kCrc32Start, Data(kCheck), kCheck.size()), 0xCBF43926u);
}

// The block form takes eight bytes a step: every length and start offset
// around that step must give what one step per byte gives.
TEST(Crc, Crc32BlockEqualsOneStepPerByteAtEveryLengthAndOffset) {
    std::string data(80, '\0');
    // 37 is odd, so the 80 bytes all differ modulo 256 and a byte looked up in the wrong table or
    // order shows up.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 37 + 11);
    for (size_t offset = 0; offset < 9; offset++)
        for (size_t len = 0; offset + len <= data.size(); len++) {
            // A start other than kCrc32Start stands for a register carried over from earlier data.
            uint32_t bytewise = 0x12345678;
            for (size_t i = 0; i < len; i++)
                bytewise = Crc32Update(bytewise, Data(data)[offset + i]);
            ASSERT_EQ(Crc32Block(0x12345678, Data(data) + offset, len), bytewise)
                << "offset " << offset << " length " << len;
        }
}

TEST(Crc, ReceivedChecksEndAtTheirResidues) {
    // The explicit length 3 is needed because the last string begins with a NUL.
    for (const std::string& data : {std::string(), kCheck, std::string("\0\xff\x18", 3)}) {
        uint16_t crc16 = Crc16Finish(Crc16Block(0, Data(data), data.size()));
        std::string with16 = data + static_cast<char>(crc16 >> 8) + static_cast<char>(crc16);
        // The check bytes, high byte first, take the place of the two zero steps and cancel the
        // register to 0, so Crc16Finish is not called here.
        EXPECT_EQ(Crc16Block(0, Data(with16), with16.size()), 0);

        uint32_t crc32 = ~Crc32Block(kCrc32Start, Data(data), data.size());
        std::string with32 = data;
        // CRC-32 goes low byte first, matching its reflected register.
        for (int i = 0; i < 4; i++) with32 += static_cast<char>(crc32 >> (8 * i));
        EXPECT_EQ(Crc32Block(kCrc32Start, Data(with32), with32.size()), kCrc32Residue);

        // One flipped bit anywhere is caught.
        with32[0] ^= 0x10;
        // For the empty string the flipped byte is the first check byte itself.
        EXPECT_NE(Crc32Block(kCrc32Start, Data(with32), with32.size()), kCrc32Residue);
        with16[0] ^= 0x10;
        EXPECT_NE(Crc16Block(0, Data(with16), with16.size()), 0);
    }
}

}  // namespace
