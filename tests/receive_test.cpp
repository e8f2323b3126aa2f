// End-to-end: lrzsz sz sends to `kobalin ... RZ dir` as BBS software runs it
// (standard input and output are the line) and over a pty. A relay between
// the two carries the bytes, records what the receiver says and can hang the
// line up; the checks read the received files, their dates, the three logs
// and the exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/golden.h"
#include "tests/support/line.h"
#include "tests/support/process.h"
#include "tests/support/relay.h"

namespace fs = std::filesystem;

namespace {

const std::string kBinDir = KOBALIN_BIN_DIR;
const std::string kDataDir = std::string(KOBALIN_SOURCE_DIR) + "/tests/data";

using namespace support;

// How kobalin reaches its line in Run: a socket pair as standard input and output, the slave side
// of a pty given by name, or a connection it makes to a local listener.
enum LineKind { Stdio, Pty, Tcp };

struct RunOptions {
    LineKind kind = Stdio;
    int64_t hangUpAfter = -1;        // sender's bytes after which the line drops
    Noise noise;                     // faults on the way from the sender
    std::vector<std::string> extra;  // more words for kobalin
    fs::path szDir;                  // where sz runs; the source directory when empty
    // Runs beside the transfer with kobalin's process id (e.g. to signal it).
    std::function<void(pid_t)> during;
};

struct Outcome {
    // Stays -1 until Run has waited for the process.
    int exitCode = -1;
    int szExit = -1;
    bool timedOut = false;
    std::string closing;  // kobalin's standard error
    std::string wire;     // what kobalin sent
    // The relay's count: taken after noise, and without the chunk dropped at a hang-up.
    int64_t fromSender = 0;
};

// One run: sz with `szArgs` in src sends to kobalin receiving into work/out.
class ReceiveRun : public ::testing::Test {
   protected:
    void SetUp() override {
        fs::create_directories(src());
        // Creates work as well, being the parent of out; kobalin is started there and its relative
        // log names land there.
        fs::create_directories(out());
    }
    fs::path src() const { return tmp.path / "src"; }
    fs::path work() const { return tmp.path / "work"; }
    fs::path out() const { return work() / "out"; }

    Outcome Run(const std::vector<std::string>& szArgs, const RunOptions& opt = {}) {
        Outcome o;
        LineKind kind = opt.kind;
        int senderPair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, senderPair);
        if (opt.noise.Any()) {
            for (int fd : senderPair) SmallBuffers(fd);
        }
        Relay relay;
        relay.senderFd = senderPair[0];
        relay.hangUpAfter = opt.hangUpAfter;
        relay.noise = opt.noise;
        int kobalinIn = -1, kobalinOut = -1, keepSlave = -1, listener = -1;
        std::string line;
        if (kind == Stdio) {
            int pair[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
            if (opt.noise.Any()) {
                for (int fd : pair) SmallBuffers(fd);
            }
            relay.receiverFd = pair[0];
            kobalinIn = kobalinOut = pair[1];
            line = "STDIO";
        } else if (kind == Tcp) {
            // kobalin connects to us; the accepted socket is its line.
            listener = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            listen(listener, 1);
            socklen_t len = sizeof addr;
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
            kobalinIn = kobalinOut = open("/dev/null", O_RDWR);
            line = "TCP:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        } else {
            int master, slave;
            char name[128];
            OpenRawPty(&master, &slave, name);
            relay.receiverFd = master;
            keepSlave = slave;
            kobalinIn = kobalinOut = open("/dev/null", O_RDWR);
            line = name;
        }
        int errPipe[2];
        pipe(errPipe);
        std::vector<std::string> args = {
            kBinDir + "/kobalin", "/LINE", line, "SPEED", "38400", "/DT", "0", "/FL", "/RR+"};
        args.insert(args.end(), opt.extra.begin(), opt.extra.end());
        args.push_back("RZ");
        args.push_back("out");
        pid_t kob =
            Spawn(args, work().string(), kobalinIn, kobalinOut, errPipe[1], {"DSZLOG=DSZ.LOG"});
        close(errPipe[1]);
        close(kobalinIn);
        if (kobalinOut != kobalinIn) close(kobalinOut);
        std::vector<std::string> sz = {"sz"};
        sz.insert(sz.end(), szArgs.begin(), szArgs.end());
        int devnull = open("/dev/null", O_WRONLY);
        pid_t szPid = Spawn(sz, (opt.szDir.empty() ? src() : opt.szDir).string(), senderPair[1],
                            senderPair[1], devnull);
        close(devnull);
        close(senderPair[1]);
        if (listener >= 0) {
            struct pollfd p = {listener, POLLIN, 0};
            relay.receiverFd = poll(&p, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
            close(listener);
        }
        relay.Start();
        std::thread errReader([&] {
            char buf[512];
            for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) o.closing.append(buf, n);
        });
        std::thread beside;
        if (opt.during) beside = std::thread(opt.during, kob);
        o.exitCode = WaitExit(kob, 60, &o.timedOut);
        if (beside.joinable()) beside.join();
        relay.HangUp();
        o.szExit = WaitExit(szPid, 10);
        errReader.join();
        close(errPipe[0]);
        relay.Finish();
        if (keepSlave >= 0) close(keepSlave);
        o.wire = relay.Received();
        o.fromSender = relay.SentCount();
        return o;
    }

    // Noise on the line from the sender: the file still arrives whole, and the
    // receiver asked again for what was damaged.
    void ExpectRecovers(const Noise& noise) {
        // The one seed fixes both the file's content and the relay's random generator. 256 << 10
        // is 262144, the size that the log line below must show.
        std::string data = RandomBytes(256 << 10, noise.seed);
        WriteFile(src() / "noisy.bin", data);
        RunOptions opt;
        opt.noise = noise;
        Outcome o = Run({"-q", "noisy.bin"}, opt);
        EXPECT_FALSE(o.timedOut);
        EXPECT_EQ(o.exitCode, 0) << o.closing;
        EXPECT_TRUE(SameBytes(ReadFile(out() / "noisy.bin"), data));
        // Type 9 is ZRPOS. The first one starts the file at its opening position, so a second is
        // needed to show that the receiver asked for data again.
        EXPECT_GE(HexHeaderPositions(o.wire, 9).size(), 2u) << "no repositioning seen";
        std::string log = Log("KOBALIN.LOG");
        EXPECT_NE(log.find(" noisy.bin      262144  RECV     "), std::string::npos) << log;
    }

    std::string Log(const char* name) const { return ReadFile(work() / name); }
    TempDir tmp{"rz"};
};

// The main log with the parts that change from run to run masked: the start
// and end stamps, and each file line's rate and time columns.
std::string MaskMainLog(const std::string& log) {
    std::istringstream in(log);
    std::string line, masked;
    while (std::getline(in, line)) {
        if (line.rfind("STARTED: ", 0) == 0 || line.rfind("ENDED:   ", 0) == 0) {
            // Both prefixes are 9 characters long, so one substr keeps either label.
            line = line.substr(0, 9) + "<stamp>\r";
        } else if (line.size() > 61 && line[0] == ' ' && line.find("----") == std::string::npos &&
                   line.find("Name") == std::string::npos) {
            // The name, size and status fill columns 0 to 32; the masks cover 33 to 36 and 39 to
            // 46 without changing the length, so the later columns, error count included, are
            // still compared. Lines holding "----" or "Name" are taken for rules and headings, so
            // a golden test should not use a file name containing either.
            line.replace(33, 4, "####");
            line.replace(39, 8, "########");
        }
        masked += line + "\n";
    }
    return masked;
}

// The DSZ log with the rate column masked.
std::string MaskDszLog(const std::string& log) {
    // The padding is replaced along with the digits, so "bps  3840 cps" and "bps 12000 cps" both
    // become "bps ##### cps".
    return std::regex_replace(log, std::regex(R"(bps *\d+ cps)"), "bps ##### cps");
}

// For tests that build their expectation from a golden file, such as one repeated twice, instead
// of comparing with it directly.
std::string Golden(const std::string& name) {
    return ReadFile(kDataDir + "/logs/" + name);
}

void ExpectGolden(const std::string& got, const std::string& name) {
    support::ExpectGoldenFile(kDataDir + "/logs/" + name, got);
}

// The name and size columns of a main log line, as the log writes them.
std::string LogColumns(const std::string& name, int64_t size) {
    char buf[64];
    // One blank, 14 for the name, 7 for the size and two blanks make 24 characters, so the status
    // follows at column 24. "drop.bin" with 1048576 gives " drop.bin      1048576  ". A name over
    // 14 characters would shift the columns.
    snprintf(buf, sizeof buf, " %-14s%7lld  ", name.c_str(), static_cast<long long>(size));
    return buf;
}

bool HasClosingLine(const Outcome& o, int code) {
    // The full stop is part of the search, so code 1 does not match a line that says 10.
    return o.closing.find("Exiting with errorlevel " + std::to_string(code) + ".") !=
           std::string::npos;
}

}  // namespace

TEST_F(ReceiveRun, OneFileOverStdioWithDateAndLogs) {
    std::string data = RandomBytes(100000, 1);
    WriteFile(src() / "hello.bin", data);
    // A date far from the time of the run, so a file that merely got the current time would fail
    // the check below.
    SetMtime(src() / "hello.bin", 1000000000);
    Outcome o = Run({"-q", "hello.bin"});
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(HasClosingLine(o, 0)) << o.closing;
    EXPECT_EQ(o.szExit, 0);
    EXPECT_TRUE(SameBytes(ReadFile(out() / "hello.bin"), data));
    EXPECT_EQ(Mtime(out() / "hello.bin"), 1000000000);
    ExpectGolden(MaskMainLog(Log("KOBALIN.LOG")), "receive_one.KOBALIN.LOG");
    ExpectGolden(Log("FILELOG.TXT"), "receive_one.FILELOG.TXT");
    ExpectGolden(MaskDszLog(Log("DSZ.LOG")), "receive_one.DSZ.LOG");
}

TEST_F(ReceiveRun, OneFileOverPty) {
    // Random data of this length holds control characters and line ends too, so a terminal mode
    // that changed or swallowed them would show up in the comparison.
    std::string data = RandomBytes(300000, 2);
    WriteFile(src() / "pty.bin", data);
    RunOptions opt;
    opt.kind = Pty;
    Outcome o = Run({"-q", "pty.bin"}, opt);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(SameBytes(ReadFile(out() / "pty.bin"), data));
    EXPECT_NE(Log("KOBALIN.LOG").find(" pty.bin        300000  RECV     "), std::string::npos);
}

TEST_F(ReceiveRun, OneFileOverTcp) {
    std::string data = RandomBytes(300000, 13);
    WriteFile(src() / "tcp.bin", data);
    RunOptions opt;
    opt.kind = Tcp;
    Outcome o = Run({"-q", "tcp.bin"}, opt);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(SameBytes(ReadFile(out() / "tcp.bin"), data));
}

TEST_F(ReceiveRun, BatchOfTwentySmallFiles) {
    std::vector<std::string> args = {"-q"};
    for (int i = 0; i < 20; ++i) {
        std::string name = "small" + std::to_string(i) + ".txt";
        // Sizes run from 100 to 803 bytes. Each file has its own seed, so the second loop can make
        // the same content again, and files that were swapped would not match.
        WriteFile(src() / name, RandomBytes(100 + i * 37, 100 + i));
        args.push_back(name);
    }
    Outcome o = Run(args);
    EXPECT_EQ(o.exitCode, 0);
    for (int i = 0; i < 20; ++i) {
        std::string name = "small" + std::to_string(i) + ".txt";
        EXPECT_TRUE(SameBytes(ReadFile(out() / name), RandomBytes(100 + i * 37, 100 + i))) << name;
    }
    ExpectGolden(MaskMainLog(Log("KOBALIN.LOG")), "receive_batch.KOBALIN.LOG");
    ExpectGolden(Log("FILELOG.TXT"), "receive_batch.FILELOG.TXT");
    ExpectGolden(MaskDszLog(Log("DSZ.LOG")), "receive_batch.DSZ.LOG");
}

TEST_F(ReceiveRun, EightKilobyteSubpackets) {
    std::string data = RandomBytes(1 << 20, 3);
    WriteFile(src() / "eight.bin", data);
    Outcome o = Run({"-q", "-8", "eight.bin"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(SameBytes(ReadFile(out() / "eight.bin"), data));
}

TEST_F(ReceiveRun, SizesAroundBlockBoundsAndEveryByteValue) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"empty.dat", ""},
        {"one.dat", RandomBytes(1, 4)},
        {"b1023.dat", RandomBytes(1023, 5)},
        {"b1024.dat", RandomBytes(1024, 6)},
        {"b1025.dat", RandomBytes(1025, 7)},
    };
    std::string every;
    for (int rep = 0; rep < 64; ++rep) {
        // Even rounds count up and odd rounds count down, so each value is sent next to both of
        // its neighbours, and 0 and 255 also occur doubled where rounds meet. The 64 rounds make
        // 16384 bytes.
        for (int b = 0; b < 256; ++b) every += static_cast<char>(rep % 2 ? 255 - b : b);
    }
    files.push_back({"every.dat", every});
    std::vector<std::string> args = {"-q"};
    for (auto& [name, bytes] : files) {
        WriteFile(src() / name, bytes);
        args.push_back(name);
    }
    Outcome o = Run(args);
    EXPECT_EQ(o.exitCode, 0);
    for (auto& [name, bytes] : files) {
        // Names arrive in their own case.
        ASSERT_TRUE(fs::exists(out() / name)) << name;
        EXPECT_TRUE(SameBytes(ReadFile(out() / name), bytes)) << name;
    }
    std::string log = Log("KOBALIN.LOG");
    // A file without data still counts as received and gets its line, with size 0.
    EXPECT_NE(log.find(" empty.dat           0  RECV     "), std::string::npos) << log;
}

TEST_F(ReceiveRun, FourMegabytesAndSeven) {
    // 4194311 bytes is no multiple of 1024, so the file ends in a short block.
    std::string data = RandomBytes((4 << 20) + 7, 8);
    WriteFile(src() / "big.bin", data);
    Outcome o = Run({"-q", "big.bin"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(SameBytes(ReadFile(out() / "big.bin"), data));
}

TEST_F(ReceiveRun, LongMixedCaseAndEscapingNames) {
    const std::string longName = "A Long Mixed-Case Name, Version 2.Tar.Gz";
    WriteFile(src() / longName, "long");
    fs::create_directories(src() / "sub");
    WriteFile(src() / "evil.txt", "evil");
    // sz -f sends the names as given, so "../evil.txt" arrives.
    std::vector<std::string> args = {"-q", "-f", "../" + longName, "../evil.txt"};
    RunOptions opt;
    opt.szDir = src() / "sub";  // the relative names are valid from there
    Outcome o = Run(args, opt);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(ReadFile(out() / longName), "long");
    EXPECT_EQ(ReadFile(out() / "evil.txt"), "evil");
    // out/../evil.txt is work/evil.txt: the place where the file would land if the directory part
    // of the sent name were followed.
    EXPECT_FALSE(fs::exists(work() / "evil.txt"));
    EXPECT_FALSE(fs::exists(work() / "evil.txt"));
    // The log's name column holds 12 characters; the DSZ log the whole name.
    std::string log = Log("KOBALIN.LOG");
    EXPECT_NE(log.find(" A Long Mixed        4  RECV"), std::string::npos) << log;
    EXPECT_NE(Log("DSZ.LOG").find(" " + longName + "   -1"), std::string::npos);
}

TEST_F(ReceiveRun, HangUpLeavesDatedPartialThenNextRunResumes) {
    std::string data = RandomBytes(4 << 20, 9);
    WriteFile(src() / "resume.bin", data);
    SetMtime(src() / "resume.bin", 1000000000);
    RunOptions cut;
    // Half of the 4 MiB file, counted in line bytes. Headers, escapes and data still in buffers
    // make the size of the partial file unpredictable, so the checks below give it bounds and not
    // a fixed value.
    cut.hangUpAfter = 2 << 20;
    Outcome first = Run({"-q", "-r", "resume.bin"}, cut);
    EXPECT_FALSE(first.timedOut) << "a carrier loss ends the run";
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_TRUE(HasClosingLine(first, 1)) << first.closing;
    EXPECT_EQ(Log("DSZ.LOG"), "") << "a failed file gets no DSZ line";
    std::string part = ReadFile(out() / "resume.bin");
    // The size logged is what the partial file holds, not what was announced.
    const std::string cutText = LogColumns("resume.bin", part.size()) + "NO CARR  ";
    EXPECT_NE(Log("KOBALIN.LOG").find(cutText), std::string::npos) << Log("KOBALIN.LOG");
    ASSERT_GT(part.size(), 0u);
    ASSERT_LT(part.size(), data.size());
    EXPECT_TRUE(SameBytes(part, data.substr(0, part.size())));
    EXPECT_EQ(Mtime(out() / "resume.bin"), 1000000000) << "the partial file has the sender's date";

    Outcome second = Run({"-q", "-r", "resume.bin"});
    EXPECT_EQ(second.exitCode, 0);
    std::vector<int64_t> rpos = HexHeaderPositions(second.wire, 9);
    ASSERT_FALSE(rpos.empty());
    EXPECT_EQ(rpos[0], static_cast<int64_t>(part.size())) << "the first ZRPOS asks for the rest";
    // The allowance of 100000 covers protocol overhead. If 2000000 bytes were kept, 2194304 remain
    // and the limit is 2294304, well below what sending the whole file again would take.
    EXPECT_LT(second.fromSender, static_cast<int64_t>(data.size() - part.size()) + 100000);
    EXPECT_TRUE(SameBytes(ReadFile(out() / "resume.bin"), data));
    // The main log is appended to: the first run's line, then the second's.
    std::string log = Log("KOBALIN.LOG");
    size_t cutLine = log.find(cutText);
    size_t doneLine = log.find(" resume.bin    4194304  RECV     ");
    EXPECT_NE(cutLine, std::string::npos);
    EXPECT_NE(doneLine, std::string::npos);
    EXPECT_LT(cutLine, doneLine);
}

// A run ended by a signal mid-file keeps what arrived, with the sender's date,
// so that the next run can resume it.
TEST_F(ReceiveRun, SignalMidFileLeavesAResumablePartialFile) {
    std::string data = RandomBytes(8 << 20, 12);
    WriteFile(src() / "signal.bin", data);
    SetMtime(src() / "signal.bin", 1000000000);
    // The relay may still write to kobalin's end after it has gone.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    RunOptions opt;
    const fs::path part = out() / "signal.bin";
    opt.during = [&](pid_t kob) {
        WaitUntil(
            [&] {
                std::error_code ec;
                return fs::exists(part, ec) && fs::file_size(part, ec) >= (1u << 20);
            },
            10.0, 5);
        kill(kob, SIGTERM);
    };
    Outcome o = Run({"-q", "signal.bin"}, opt);
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(HasClosingLine(o, 1)) << o.closing;
    std::string got = ReadFile(part);
    ASSERT_GE(got.size(), 1u << 20);
    ASSERT_LT(got.size(), data.size()) << "the signal came after the end of the file";
    EXPECT_TRUE(SameBytes(got, data.substr(0, got.size())));
    EXPECT_EQ(Mtime(part), 1000000000) << "the partial file has the sender's date";
}

TEST_F(ReceiveRun, CompleteFileIsSkippedWithZskip) {
    std::string data = RandomBytes(20000, 10), next = RandomBytes(3000, 11);
    WriteFile(src() / "done.bin", data);
    WriteFile(src() / "next.bin", next);
    WriteFile(out() / "done.bin", data);
    // Differs from the source file's date, so a skipped file that was rewritten or given a new
    // date would be noticed.
    SetMtime(out() / "done.bin", 1234567890);
    Outcome o = Run({"-q", "-r", "done.bin", "next.bin"});
    EXPECT_EQ(o.exitCode, 0);
    // Type 5 is ZSKIP.
    EXPECT_FALSE(HexHeaderPositions(o.wire, 5).empty()) << "ZSKIP was sent";
    EXPECT_TRUE(SameBytes(ReadFile(out() / "done.bin"), data));
    EXPECT_EQ(Mtime(out() / "done.bin"), 1234567890) << "a skipped file is left as it was";
    EXPECT_TRUE(SameBytes(ReadFile(out() / "next.bin"), next));
    std::string log = Log("KOBALIN.LOG");
    EXPECT_NE(log.find(" done.bin        20000  L-SKIP   "), std::string::npos) << log;
    EXPECT_NE(log.find(" next.bin         3000  RECV     "), std::string::npos) << log;
    // This log lists what was received, so the skipped done.bin must not appear in it.
    EXPECT_EQ(Log("FILELOG.TXT"), "next    .bin         3000  \r\n");
}

TEST_F(ReceiveRun, CarrierLossOverPty) {
    std::string data = RandomBytes(4 << 20, 12);
    WriteFile(src() / "drop.bin", data);
    RunOptions opt;
    opt.kind = Pty;
    opt.hangUpAfter = 1 << 20;
    Outcome o = Run({"-q", "drop.bin"}, opt);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 1);
    // The amount on disk varies from run to run, so the expected log line is built from it.
    const int64_t held = static_cast<int64_t>(fs::file_size(out() / "drop.bin"));
    EXPECT_LT(held, 4 << 20);
    EXPECT_NE(Log("KOBALIN.LOG").find(LogColumns("drop.bin", held) + "NO CARR  "),
              std::string::npos)
        << Log("KOBALIN.LOG");
}

// Each kind of noise on the way from the sender, one case each.
class ReceiveNoise : public ReceiveRun, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(ReceiveNoise, FileArrivesWhole) {
    ExpectRecovers(GetParam().noise);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReceiveNoise,
    ::testing::Values(NoiseCase{"BitErrorsOneInTenThousand", {.bitErrors = 1e-4, .seed = 21}},
                      NoiseCase{"BurstsOfGarbage",
                                {.burstEvery = 40000, .burstLength = 40, .seed = 22}},
                      NoiseCase{"DroppedBytes", {.drops = 5e-5, .seed = 23}}),
    [](const ::testing::TestParamInfo<NoiseCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The logs of runs that move no file: which logs are written, and where.

namespace {

struct LogsRun : public ::testing::Test {
    // Runs kobalin with `words` in the work directory, the line at end of file.
    int Kobalin(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) {
        fs::create_directories(work());
        std::vector<std::string> args = {kBinDir + "/kobalin", "/LINE", "STDIO", "/DT", "0"};
        args.insert(args.end(), words.begin(), words.end());
        // Reading /dev/null gives end of file at once, so the run has no line traffic to wait for,
        // and its output is discarded.
        int null = open("/dev/null", O_RDWR);
        pid_t pid = Spawn(args, work().string(), null, null, null, env);
        close(null);
        return WaitExit(pid, 30);
    }
    fs::path work() const { return tmp.path / "work"; }
    std::string Log(const std::string& name) const { return ReadFile(work() / name); }
    TempDir tmp{"rz"};
};

}  // namespace

TEST_F(LogsRun, NothingMovedStillWritesTheHeaderAndCreatesTheOtherLogs) {
    EXPECT_EQ(Kobalin({"/FL", "/DL"}), 0);
    ExpectGolden(MaskMainLog(Log("KOBALIN.LOG")), "idle.KOBALIN.LOG");
    EXPECT_TRUE(fs::exists(work() / "FILELOG.TXT"));
    EXPECT_EQ(Log("FILELOG.TXT"), "");
    EXPECT_TRUE(fs::exists(work() / "DSZ.LOG"));
    EXPECT_EQ(Log("DSZ.LOG"), "");
}

TEST_F(LogsRun, EachRunAppends) {
    EXPECT_EQ(Kobalin({}), 0);
    EXPECT_EQ(Kobalin({}), 0);
    std::string once = Golden("idle.KOBALIN.LOG");
    // The second run writes its header again after the first, so the masked log is the idle one
    // twice over.
    EXPECT_EQ(MaskMainLog(Log("KOBALIN.LOG")), once + once);
}

TEST_F(LogsRun, NoLogLeavesTheOthersAndDszlogNamesTheDszLog) {
    // The blanks before the name in DSZLOG are deliberate: the log must turn up under the name
    // without them.
    EXPECT_EQ(Kobalin({"/NOLOG", "/FL"}, {"DSZLOG=  transfers.log"}), 0);
    EXPECT_FALSE(fs::exists(work() / "KOBALIN.LOG"));
    EXPECT_TRUE(fs::exists(work() / "FILELOG.TXT"));
    EXPECT_TRUE(fs::exists(work() / "transfers.log") || fs::exists(work() / "transfers.log"));
}

TEST_F(LogsRun, WorkPathHoldsTheMainLogAndTheCallerComesFromTheDropFile) {
    fs::create_directories(work() / "logs");
    // The seventh and eighth lines are the caller's first and last names. The log must show them
    // in mixed case, with a capital after a hyphen or a blank but not after an apostrophe: O'BRIEN
    // becomes O'brien.
    WriteFile(work() / "DORINFO3.DEF",
              "BBS\r\nSYSOP\r\nX\r\nCOM1\r\n2400\r\n0\r\nMARY-ANN\r\nO'BRIEN Q\r\nCITY\r\n");
    // The number given with /DORINFO picks DORINFO3.DEF and is also the node shown in the log. The
    // drop file is read from the work directory, while the logs go to the one named by /KOPATH.
    EXPECT_EQ(Kobalin({"/KOPATH", "logs", "/DORINFO", "3", "/FL"}), 0);
    EXPECT_FALSE(fs::exists(work() / "KOBALIN.LOG"));
    std::string log = ReadFile(work() / "logs" / "KOBALIN.LOG");
    EXPECT_NE(log.find("USER:    Mary-Ann O'brien Q\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("NODE #:  3\r\n"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(work() / "logs" / "FILELOG.TXT"));
}

// ---------------------------------------------------------------------------
// Through the line simulator among the test tools: faults on both directions,
// a paced line and a hang-up, with its own accounting of what it did.

namespace {

struct LinesimRun : public ::testing::Test {
    void SetUp() override { fs::create_directories(tmp.path / "out"); }
    // sz in the directory sends `file` to kobalin; `lineOptions` go to linesim.
    // Returns linesim's status lines ("key value").
    std::map<std::string, long long> Run(const std::vector<std::string>& lineOptions,
                                         const std::vector<std::string>& szArgs,
                                         const std::vector<std::string>& kobalinWords = {}) {
        // linesim gets its own options, then "--" and the sender's command, then "---" and the
        // receiver's. In its status keys the sender is side a and kobalin side b, so "ab" counts
        // what happened on the way to kobalin.
        std::vector<std::string> args = {
            kBinDir + "/tests/linesim",     "--quiet",   "--status-file",
            (tmp.path / "status").string(), "--timeout", "60"};
        args.insert(args.end(), lineOptions.begin(), lineOptions.end());
        args.push_back("--");
        args.push_back("sz");
        args.insert(args.end(), szArgs.begin(), szArgs.end());
        args.push_back("---");
        std::vector<std::string> kob = {
            kBinDir + "/kobalin", "/LINE", "STDIO", "SPEED", "38400", "/DT", "0", "/RR+"};
        kob.insert(kob.end(), kobalinWords.begin(), kobalinWords.end());
        kob.push_back("RZ");
        kob.push_back("out");
        args.insert(args.end(), kob.begin(), kob.end());
        int null = open("/dev/null", O_RDWR);
        pid_t pid = Spawn(args, tmp.path.string(), null, null, null);
        close(null);
        // Longer than the 60 seconds given to linesim, so on a stuck transfer linesim stops first
        // and can still report timed_out.
        WaitExit(pid, 90);
        return ReadLinesimStatus((tmp.path / "status").string());
    }
    // The main log's line for `name`, empty when there is none.
    std::string LogLine(const std::string& name) {
        std::istringstream in(ReadFile(tmp.path / "KOBALIN.LOG"));
        std::string line;
        // The blanks on both sides make the whole name match, so "cut.bin" does not find a line
        // for "cut.bin2".
        std::string lead = " " + name + " ";
        while (std::getline(in, line)) {
            if (line.rfind(lead, 0) == 0) return line;
        }
        return "";
    }
    static int Errors(const std::string& line) {
        // The error count takes columns 59 to 61, and atoi skips its leading blanks. A shorter
        // line gives -1, which fails a check for more than 0.
        return line.size() >= 62 ? atoi(line.substr(59, 3).c_str()) : -1;
    }
    void ExpectWhole(const std::string& name, const std::string& data,
                     const std::vector<std::string>& faults, const char* counter) {
        WriteFile(tmp.path / name, data);
        std::vector<std::string> options = {"--buffer", "4096"};
        options.insert(options.end(), faults.begin(), faults.end());
        auto status = Run(options, {"-q", name});
        EXPECT_EQ(status["timed_out"], 0);
        EXPECT_EQ(status["b_exit"], 0) << "kobalin's exit code";
        // Proves that the fault really happened, since a clean transfer would pass the other
        // status checks. A key missing from the map reads as 0, so this check also fails when
        // there is no status at all.
        EXPECT_GT(status[counter], 0) << "the line did no harm";
        EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "out" / name), data));
        std::string line = LogLine(name);
        // The status column is 9 characters wide and starts at 24, after the name and size.
        EXPECT_EQ(line.substr(24, 9), "RECV     ") << line;
        EXPECT_GT(Errors(line), 0) << "errors were counted: " << line;
    }
    TempDir tmp{"rz"};
};

}  // namespace

namespace {

// Each fault of the line simulator, one case each: the file, its random
// contents' size and seed, the simulator's words and the counter that shows
// the fault struck.
struct LinesimFault {
    const char* name;
    const char* file;
    size_t size;
    uint32_t seed;
    std::vector<std::string> faults;
    const char* counter;
};
void PrintTo(const LinesimFault& f, std::ostream* os) {
    *os << f.name;
}

class LinesimFaults : public LinesimRun, public ::testing::WithParamInterface<LinesimFault> {};

}  // namespace

TEST_P(LinesimFaults, FileArrivesWhole) {
    const LinesimFault& f = GetParam();
    ExpectWhole(f.file, RandomBytes(f.size, f.seed), f.faults, f.counter);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinesimFaults,
    ::testing::Values(LinesimFault{"BitErrorsBothWays",
                                   "bits.bin",
                                   256 << 10,
                                   41,
                                   {"--bit-errors", "1e-4", "--seed", "3"},
                                   "ab_flipped"},
                      LinesimFault{"GarbageBursts",
                                   "bursts.bin",
                                   256 << 10,
                                   42,
                                   {"--ab-bursts", "20000:40", "--seed", "4"},
                                   "ab_garbage"},
                      LinesimFault{"DroppedBytes",
                                   "drops.bin",
                                   256 << 10,
                                   43,
                                   {"--ab-drop", "5e-5", "--seed", "5"},
                                   "ab_dropped"},
                      // 38400 bit/s for real: the bytes in flight are what a modem line holds.
                      LinesimFault{"PacedLineWithErrors",
                                   "paced.bin",
                                   12 << 10,
                                   44,
                                   {"--rate", "3840", "--ab-bit-errors", "2e-4", "--seed", "6"},
                                   "ab_flipped"}),
    [](const ::testing::TestParamInfo<LinesimFault>& i) { return std::string(i.param.name); });

TEST_F(LinesimRun, HangUpOverPtyEndsWithNoCarrier) {
    WriteFile(tmp.path / "cut.bin", RandomBytes(4 << 20, 45));
    // The cut comes at about a quarter of the 4194304 bytes, so the file cannot be complete.
    auto status = Run({"--pty", "--hangup-after", "1000000"}, {"-q", "cut.bin"});
    EXPECT_EQ(status["timed_out"], 0);
    EXPECT_EQ(status["hangup"], 1);
    EXPECT_EQ(status["b_exit"], 1);
    EXPECT_EQ(LogLine("cut.bin").substr(24, 9), "NO CARR  ") << LogLine("cut.bin");
    EXPECT_GT(fs::file_size(tmp.path / "out" / "cut.bin"), 0u);
}

TEST_F(ReceiveRun, ExistingPartialFileIsResumedOnlyWhenBothEndsAllowIt) {
    struct Case {
        const char* what;
        std::vector<std::string> szArgs;
        std::vector<std::string> words;
        const char* status;
        bool resumed;
    } cases[] = {
        {"both allow", {"-q", "-r", "part.bin"}, {}, "50000  RECV     ", true},
        {"the sender does not", {"-q", "part.bin"}, {}, "20000  L-SKIP   ", false},
        {"this end does not", {"-q", "-r", "part.bin"}, {"/RR-"}, "20000  L-SKIP   ", false},
    };
    std::string data = RandomBytes(50000, 60);
    WriteFile(src() / "part.bin", data);
    for (const Case& c : cases) {
        // Each case starts from the same 20000 bytes, because the first one completes the file to
        // 50000.
        WriteFile(out() / "part.bin", data.substr(0, 20000));
        // The main log is appended to, and the last two cases expect the same text; without this,
        // the third could match the line written by the second.
        fs::remove(work() / "KOBALIN.LOG");
        RunOptions opt;
        opt.extra = c.words;
        Outcome o = Run(c.szArgs, opt);
        EXPECT_EQ(o.exitCode, 0) << c.what;
        std::string got = ReadFile(out() / "part.bin");
        EXPECT_TRUE(SameBytes(got, c.resumed ? data : data.substr(0, 20000))) << c.what;
        // A skipped file is logged with what it holds.
        EXPECT_NE(Log("KOBALIN.LOG").find(std::string(" part.bin        ") + c.status),
                  std::string::npos)
            << c.what << "\n"
            << Log("KOBALIN.LOG");
    }
}
