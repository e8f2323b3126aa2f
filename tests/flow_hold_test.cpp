// End-to-end: a sender held by XOFF (/SOFT) in the middle of the file data
// still takes signals: SIGTERM ends the run through the normal exit, with
// KOBALIN.LOG written, well before the emergency exit's grace is over. The
// test is the receiver on a raw pty: it answers the start with ZRINIT and
// ZRPOS, reads some data, then holds the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

#include "tests/support/files.h"
#include "tests/support/line.h"
#include "tests/support/process.h"
#include "zmodem/crc.h"

namespace {

using namespace support;

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";

// A hex header of `type` with four data bytes.
std::string HexHeader(int type, const uint8_t (&data)[4]) {
    static const char kHex[] = "0123456789abcdef";
    std::string out =
        "**\x18"
        "B";
    uint16_t crc = 0;
    auto put = [&](uint8_t b) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
        crc = Crc16Update(crc, b);
    };
    put(static_cast<uint8_t>(type));
    for (uint8_t b : data) put(b);
    crc = Crc16Finish(crc);
    const uint16_t check = crc;
    out += kHex[check >> 12];
    out += kHex[(check >> 8) & 15];
    out += kHex[(check >> 4) & 15];
    out += kHex[check & 15];
    return out + "\r\n\x11";
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads from fd into `seen` until it holds `what`; false after `seconds`.
bool ReadUntil(int fd, std::string* seen, const std::string& what, double seconds) {
    return WaitUntil(
        [&] {
            char buf[4096];
            pollfd p = {fd, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                seen->append(buf, static_cast<size_t>(n));
            }
            return seen->find(what) != std::string::npos;
        },
        seconds, 10);
}

// The file's bytes: random, or every one escaped on the line (a hold then
// often comes just after a ZDLE, where the sender must still look at
// signals and keys).
struct HoldCase {
    const char* name;
    bool escaped;
};

class FlowControlHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(FlowControlHold, SigtermDuringAnXoffInsideTheDataEndsTheRunWithItsLog) {
    TempDir tmp{"hold"};
    WriteFile(tmp / "data.bin",
              GetParam().escaped ? std::string(200000, '\x18') : RandomBytes(200000, 11));
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(OpenRawPty(&master, &slave, name), 0);
    const int null = open("/dev/null", O_RDWR);
    const pid_t pid =
        Spawn({kKobalin, "/LINE", name, "SPEED", "9600", "/SOFT", "/DT", "0", "SZ", "data.bin"},
              tmp.path.string(), null, null, null);
    close(null);
    close(slave);

    std::string wire;
    ASSERT_TRUE(ReadUntil(master, &wire,
                          "**\x18"
                          "B00",
                          10))
        << "no ZRQINIT";
    const uint8_t zrinit[4] = {0, 0, 0, 0x23};  // full duplex, overlapped I/O, CRC-32
    ASSERT_TRUE(WriteAll(master, HexHeader(1, zrinit)));
    ASSERT_TRUE(ReadUntil(master, &wire, "data.bin", 10)) << "no ZFILE";
    const uint8_t zero[4] = {0, 0, 0, 0};
    ASSERT_TRUE(WriteAll(master, HexHeader(9, zero)));  // ZRPOS 0
    const size_t start = wire.size();
    ASSERT_TRUE(WaitUntil(
        [&] {
            ReadUntil(master, &wire, "\x01never", 0.01);
            return wire.size() > start + 3000;
        },
        10))
        << "no file data";
    ASSERT_TRUE(WriteAll(master, std::string("\x13")));
    // The hold is on once nothing more comes.
    size_t seen = wire.size();
    ASSERT_TRUE(WaitUntil(
        [&] {
            ReadUntil(master, &wire, "\x01never", 0.3);
            const bool still = wire.size() == seen;
            seen = wire.size();
            return still;
        },
        10))
        << "the sender went on after XOFF";

    kill(pid, SIGTERM);
    // The emergency path, taken when the held line kept the foreground from
    // ending, would leave no log: the log's line shows the run ended itself.
    const int code = WaitExit(pid, 10);
    EXPECT_EQ(code, 1) << "a transfer cut short is a failed run";
    const std::string log = ReadFile(tmp / "KOBALIN.LOG");
    EXPECT_TRUE(std::regex_search(log, std::regex("\n data\\.bin +200000 "))) << log;
    close(master);
}

const HoldCase kHoldCases[] = {
    {"RandomData", false},
    {"EscapedData", true},
};

INSTANTIATE_TEST_SUITE_P(, FlowControlHold, ::testing::ValuesIn(kHoldCases),
                         [](const ::testing::TestParamInfo<HoldCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
