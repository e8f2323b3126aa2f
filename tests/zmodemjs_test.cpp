// End-to-end against zmodem.js, the Zmodem of browser terminals (xterm.js)
// and Node programs, driven over its standard input and output by
// tests/tools/zmodemjs/peer.js (installed by scripts/deps.sh). The line
// simulator carries the bytes between the two and keeps a timed trace.
// zmodem.js takes any header it does not expect for a protocol error, and as
// a terminal it says nothing until it sees ZRINIT or ZRQINIT.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/line.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = KOBALIN_BIN_DIR;
const std::string kPeerDir = std::string(KOBALIN_SOURCE_DIR) + "/tests/tools/zmodemjs";

std::string Quoted(const std::string& s) {
    return support::ShellQuote(s);
}

long long StatusValue(const std::string& status, const std::string& key) {
    return support::LinesimStatusValue(status, key);
}

class ZmodemJs : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kPeerDir + "/node_modules/zmodem.js"))
            << "zmodem.js is missing: bash scripts/deps.sh installs it";
        fs::create_directories(src);
        fs::create_directories(dst);
    }
    // Runs `a` and `b` (shell commands) on either side of the line simulator;
    // its status lines.
    std::string Run(const std::string& a, const std::string& b) {
        const std::string cmd = Quoted(kBin + "/tests/linesim") +
                                " --quiet --timeout 60 --status-file " + Quoted(status.string()) +
                                " --trace " + Quoted(trace.string()) + " -- sh -c " + Quoted(a) +
                                " --- sh -c " + Quoted(b) + " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return support::ReadFile(status);
    }
    std::string Kobalin(const fs::path& dir, const std::string& words) const {
        return "cd " + Quoted(dir.string()) + " && exec " + Quoted(kBin + "/kobalin") +
               " /LINE STDIO SPEED 57600 /DT 0 " + words;
    }
    std::string Peer(const fs::path& dir, const std::string& words) const {
        return "cd " + Quoted(dir.string()) + " && exec node " + Quoted(kPeerDir + "/peer.js") +
               " " + words;
    }

    support::TempDir tmp{"zmodemjs"};
    fs::path src = tmp.path / "src", dst = tmp.path / "dst";
    fs::path status = tmp.path / "status", trace = tmp.path / "trace";
};

// After each ZEOF zmodem.js says ZRINIT and waits for the next ZFILE; an
// "rz" and ZRQINIT there ended its session after the first file.
TEST_F(ZmodemJs, BatchOfTwentySmallFilesArrivesWhole) {
    std::vector<std::string> data;
    for (int i = 0; i < 20; i++) {
        data.push_back(support::RandomBytes(static_cast<size_t>(i) * 613 + 1, 60 + i));
        support::WriteFile(src / ("f" + std::to_string(i) + ".bin"), data.back());
    }
    const std::string st = Run(Kobalin(src, "SZ '*.bin'"), Peer(dst, "receive ."));
    EXPECT_EQ(StatusValue(st, "a_exit"), 0) << st;
    EXPECT_EQ(StatusValue(st, "b_exit"), 0) << st;
    for (int i = 0; i < 20; i++)
        EXPECT_TRUE(support::SameBytes(support::ReadFile(dst / ("f" + std::to_string(i) + ".bin")),
                                       data[i]))
            << "f" << i;
}

// zmodem.js sends nothing until it sees ZRINIT, so the receiver's version
// challenges all go unanswered: they must cost about a second, not the ten
// seconds a try once waited. The time is read from the trace: when the
// first header from zmodem.js went on the line.
TEST_F(ZmodemJs, FileFromZmodemJsStartsWithinTwoSeconds) {
    const std::string data = support::RandomBytes(100000, 70);
    support::WriteFile(src / "one.bin", data);
    const std::string st = Run(Peer(src, "send one.bin"), Kobalin(dst, "RZ ."));
    EXPECT_EQ(StatusValue(st, "a_exit"), 0) << st;
    EXPECT_EQ(StatusValue(st, "b_exit"), 0) << st;
    EXPECT_TRUE(support::SameBytes(support::ReadFile(dst / "one.bin"), data));
    std::istringstream lines(support::ReadFile(trace));
    double firstHeader = -1;
    for (std::string line; firstHeader < 0 && std::getline(lines, line);) {
        double at = 0;
        char dir[3] = {}, hex[9] = {};
        // Every header starts "*" "*" ZDLE or "*" ZDLE.
        if (std::sscanf(line.c_str(), "%lf %2s %8s", &at, dir, hex) == 3 &&
            std::string(dir) == "ab" && std::string(hex).rfind("2a", 0) == 0)
            firstHeader = at;
    }
    ASSERT_GE(firstHeader, 0) << "zmodem.js sent no header";
    EXPECT_LT(firstHeader, 2.0);
}

}  // namespace
