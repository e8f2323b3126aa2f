// End-to-end: /ESCALL and the receiver's ESCCTL request, through the line
// simulator with --eat-escapes, which takes out every ^] and every ~ after
// CR or LF as a telnet client, rlogin or ssh in the path would. The file
// holds every byte value, ^] and "~" after line ends included; it must come
// through identical where every control character goes out escaped, and
// cannot where it does not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/line.h"

namespace fs = std::filesystem;
using namespace support;

namespace {

const std::string kBinDir = KOBALIN_BIN_DIR;

std::string Payload() {
    std::string data;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(round & 1 ? 255 - b : b));
    for (int i = 0; i < 50; ++i) data += "line\r\n~.\r~?\n\x1d]\x9d\x1d";
    return data + RandomBytes(30000, 7);
}

struct Outcome {
    int linesim = -1;
    std::map<std::string, long long> status;
    std::string sent;  // what the sender side put on the line (A to B)
};

struct EscallRun : ::testing::Test {
    TempDir tmp{"escall"};
    fs::path src() const { return tmp / "src"; }
    fs::path dst() const { return tmp / "dst"; }
    void SetUp() override {
        fs::create_directories(src());
        fs::create_directories(dst());
        WriteFile(src() / "payload.bin", Payload());
    }

    // Side A is kobalin on standard input and output with `kobalinArgs`,
    // side B the shell command `peer` in the directory the file goes to
    // or comes from.
    Outcome Run(const std::string& kobalinArgs, const std::string& peer, int timeout) {
        Outcome o;
        const std::string status = (tmp / "status").string(), trace = (tmp / "trace").string();
        const std::string cmd = kBinDir + "/tests/linesim --quiet --eat-escapes --timeout " +
                                std::to_string(timeout) + " --status-file " + status + " --trace " +
                                trace + " -- sh -c 'cd " + tmp.path.string() + " && exec " +
                                kBinDir + "/kobalin /LINE STDIO SPEED 57600 /DT 0 " + kobalinArgs +
                                " 2>/dev/null' --- sh -c '" + peer + " 2>/dev/null'";
        const int rc = std::system(cmd.c_str());
        o.linesim = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        o.status = ReadLinesimStatus(status);
        std::istringstream lines(ReadFile(trace));
        std::string when, dir, hex;
        while (lines >> when >> dir >> hex)
            if (dir == "ab")
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    o.sent.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return o;
    }
    std::string SendArgs() const { return "/ESCALL SZ C:" + (src() / "payload.bin").string(); }
    std::string Arrived() const { return ReadFile(dst() / "payload.bin"); }
};

// Where a CRC-32 binary header of `type` starts, at or after `from`: the
// type byte raw or escaped.
size_t FindBinHeader(const std::string& wire, uint8_t type, size_t from) {
    const std::string raw = std::string(
                                "*\x18"
                                "C") +
                            static_cast<char>(type);
    const std::string escaped = std::string(
                                    "*\x18"
                                    "C\x18") +
                                static_cast<char>(type ^ 0x40);
    return std::min(wire.find(raw, from), wire.find(escaped, from));
}

// Control bytes other than ZDLE between the first ZDATA header and the ZEOF
// header of a sender's stream: the file data and their CRCs. -1 when the
// stream holds no such frame.
int RawControlsInData(const std::string& wire) {
    const size_t from = FindBinHeader(wire, 10, 0);
    if (from == std::string::npos) return -1;
    const size_t to = FindBinHeader(wire, 11, from);
    if (to == std::string::npos) return -1;
    int raw = 0;
    for (size_t i = from + 4; i < to; ++i) {
        const uint8_t c = static_cast<uint8_t>(wire[i]);
        if (c != 0x18 && ((c & 0x7F) < 0x20 || (c & 0x7F) == 0x7F)) ++raw;
    }
    return raw;
}

}  // namespace

TEST_F(EscallRun, SenderWithTheOptionGetsThrough) {
    const Outcome o = Run(SendArgs(), "cd " + dst().string() + " && rz -q", 120);
    EXPECT_EQ(o.status.at("a_exit"), 0);
    EXPECT_TRUE(SameBytes(Arrived(), Payload()));
    EXPECT_EQ(o.status.at("ab_escapes_eaten"), 0);
    EXPECT_EQ(RawControlsInData(o.sent), 0);
}

TEST_F(EscallRun, SenderWithoutItFails) {
    const Outcome o =
        Run("SZ C:" + (src() / "payload.bin").string(), "cd " + dst().string() + " && rz -q", 60);
    EXPECT_GT(o.status.at("ab_escapes_eaten"), 0);
    EXPECT_NE(o.status.at("a_exit"), 0);
    EXPECT_NE(Arrived(), Payload());
}

TEST_F(EscallRun, SenderHonoursTheEscapeRequestOfRzE) {
    const Outcome o = Run("SZ C:" + (src() / "payload.bin").string(),
                          "cd " + dst().string() + " && rz -q -e", 120);
    EXPECT_EQ(o.status.at("a_exit"), 0);
    EXPECT_TRUE(SameBytes(Arrived(), Payload()));
    EXPECT_EQ(RawControlsInData(o.sent), 0);
}

TEST_F(EscallRun, ReceiverWithTheOptionAsksSzToEscape) {
    WriteFile(dst() / ".keep", "");
    const Outcome o =
        Run("/ESCALL RZ " + dst().string(), "cd " + src().string() + " && sz -q payload.bin", 120);
    EXPECT_EQ(o.status.at("a_exit"), 0);
    fs::path got;
    for (const auto& e : fs::directory_iterator(dst()))
        if (e.path().filename() != ".keep") got = e.path();
    EXPECT_TRUE(SameBytes(ReadFile(got), Payload()));
}
