// End-to-end: whole files over slow lines that hold kilobytes between the two
// programs, as modems, bridges and sockets do, against lrzsz both ways. The
// line simulator paces the line (2400 and 9600 bit/s) and holds 2, 8 or 32 KB
// per direction, over socketpairs (BBS software's standard input and output)
// and ptys; one case goes over TCP to a listening simulator, where the
// kernel's socket buffers hold most of the file. Every run must end with the
// file whole, exit code 0 on both sides, the file's status word in the main
// log, its DSZ log line, and no rate in the log above what the line carries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/line.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kBinDir = KOBALIN_BIN_DIR;

using namespace support;

enum class Way { Send, Receive };  // Kobalin SZ to rz; sz to Kobalin RZ
enum class Link { Socket, Pty, Tcp };

struct SlowLine {
    Way way;
    Link link;
    int bitsPerSecond;
    int heldKb;  // the simulator's buffer per direction
    int fileKb;
    const char* id;  // the case's name
};

std::ostream& operator<<(std::ostream& os, const SlowLine& c) {
    return os << c.id;
}

// The main log's columns for a file: name, size, status word (one or two
// words) and rate; empty when the file has no line.
struct LogEntry {
    std::string status;
    long long size = -1, cps = -1;
};

LogEntry FindLogEntry(const std::string& log, const std::string& name) {
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        LogEntry e;
        if (!(words >> first) || first != name || !(words >> e.size >> e.status)) continue;
        std::string next;
        words >> next;
        // "NO CARR" and the like are two words.
        if (!next.empty() && !isdigit(static_cast<unsigned char>(next[0]))) {
            e.status += " " + next;
            words >> next;
        }
        e.cps = atoll(next.c_str());
        return e;
    }
    return {};
}

class SlowLineRun : public ::testing::TestWithParam<SlowLine> {
   protected:
    TempDir tmp{"slow"};
    fs::path in() const { return tmp.path / "in"; }
};

TEST_P(SlowLineRun, FileArrivesWholeAndBothSidesSaySo) {
    const SlowLine& c = GetParam();
    fs::create_directories(in());
    const std::string name = "SLOW.BIN";
    const std::string data = RandomBytes(static_cast<size_t>(c.fileKb) << 10, c.heldKb * 7 + 1);
    WriteFile(tmp.path / name, data);

    const int cps = c.bitsPerSecond / 10;
    const std::string status = (tmp.path / "status").string();
    std::vector<std::string> args = {
        kBinDir + "/tests/linesim",     "--quiet",   "--rate", std::to_string(cps), "--buffer",
        std::to_string(c.heldKb << 10), "--timeout", "280",    "--status-file",     status};
    if (c.link == Link::Pty) args.push_back("--pty");
    if (c.link == Link::Tcp) args.insert(args.end(), {"--listen", "0"});
    const std::string line = c.link == Link::Tcp ? "TCP:127.0.0.1:@PORT@" : "STDIO";
    std::vector<std::string> kobalin = {
        kBinDir + "/kobalin", "/LINE", line, "SPEED", std::to_string(c.bitsPerSecond), "/DT", "0"};
    std::vector<std::string> lrzsz;
    if (c.way == Way::Send) {
        kobalin.insert(kobalin.end(), {"SZ", name});
        lrzsz = {"sh", "-c", "cd in && exec rz -q"};
    } else {
        kobalin.insert(kobalin.end(), {"RZ", "in"});
        lrzsz = {"sz", "-q", name};
    }
    // Kobalin is side B, the one that connects over TCP.
    args.push_back("--");
    args.insert(args.end(), lrzsz.begin(), lrzsz.end());
    args.push_back("---");
    args.insert(args.end(), kobalin.begin(), kobalin.end());

    const int null = open("/dev/null", O_RDWR);
    const pid_t pid = Spawn(args, tmp.path.string(), null, null, null, {"DSZLOG=DSZ.LOG"});
    close(null);
    WaitExit(pid, 300);
    auto st = ReadLinesimStatus(status);
    EXPECT_EQ(st["timed_out"], 0);
    EXPECT_EQ(st["b_exit"], 0) << "kobalin's exit code";
    EXPECT_EQ(st["a_exit"], 0) << "lrzsz's exit code";

    EXPECT_TRUE(SameBytes(ReadFile(in() / name), data));
    const std::string log = ReadFile(tmp.path / "KOBALIN.LOG");
    const LogEntry e = FindLogEntry(log, name);
    EXPECT_EQ(e.status, c.way == Way::Send ? "SENT" : "RECV") << log;
    EXPECT_EQ(e.size, static_cast<long long>(data.size())) << log;
    EXPECT_GT(e.cps, 0) << log;
    EXPECT_LE(e.cps, cps) << "a rate above the line's: " << log;
    const std::string dsz = ReadFile(tmp.path / "DSZ.LOG");
    const char letter = c.way == Way::Send ? 'z' : 'Z';
    EXPECT_EQ(dsz.rfind(std::string(1, letter), 0), 0u) << dsz;
    EXPECT_NE(dsz.find(name), std::string::npos) << dsz;
}

std::vector<SlowLine> Cases() {
    std::vector<SlowLine> out;
    static std::vector<std::string> names;
    names.reserve(64);
    for (Way way : {Way::Send, Way::Receive})
        for (Link link : {Link::Socket, Link::Pty})
            for (int bits : {2400, 9600})
                for (int held : {2, 8, 32}) {
                    // Files a little larger than the line holds: the whole
                    // file is in the line when its end goes out. Only 32 KB
                    // at 9600 bit/s is filled, to keep the suite short.
                    const int file = bits == 2400 ? 3 : held == 32 ? 34 : 12;
                    names.push_back(std::string(way == Way::Send ? "Send" : "Receive") +
                                    (link == Link::Pty ? "Pty" : "Socket") + std::to_string(bits) +
                                    "Held" + std::to_string(held) + "K");
                    out.push_back({way, link, bits, held, file, names.back().c_str()});
                }
    for (Way way : {Way::Send, Way::Receive}) {
        names.push_back(way == Way::Send ? "SendTcp57600" : "ReceiveTcp57600");
        out.push_back({way, Link::Tcp, 57600, 16, 150, names.back().c_str()});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(, SlowLineRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SlowLine>& i) {
                             return std::string(i.param.id);
                         });

}  // namespace
