// End-to-end: `kobalin ... SZ files` sends to lrzsz rz, as BBS software runs
// it (standard input and output are the line) and over a pty. A relay
// between the two carries the bytes, can spoil what the sender sends (bit
// errors, garbage bursts, lost bytes) and can hang the line up; it keeps a
// clean copy of both directions so the checks can see the repositioning and
// the block lengths. The checks read the received files and dates, the main
// log's status words and the exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/line.h"
#include "tests/support/process.h"
#include "tests/support/relay.h"

namespace fs = std::filesystem;

namespace {

const std::string kBinDir = KOBALIN_BIN_DIR;

using namespace support;

// Lengths of the data subpackets of the ZDATA frames in the sender's
// stream, in order, after unescaping.
std::vector<int> SubpacketLengths(const std::string& wire) {
    std::vector<int> out;
    size_t i = 0;
    const size_t n = wire.size();
    // Next value: 0 and *v a data byte, 1 and *v a frame end, -1 at the end.
    auto next = [&](int* v) {
        while (i < n) {
            const uint8_t c = static_cast<uint8_t>(wire[i++]);
            if ((c & 0x7F) == 0x11 || (c & 0x7F) == 0x13) continue;  // flow control
            if (c != 0x18) {
                *v = c;
                return 0;
            }
            if (i >= n) return -1;
            const uint8_t e = static_cast<uint8_t>(wire[i++]);
            *v = e >= 'h' && e <= 'k' ? e : e ^ 0x40;
            return e >= 'h' && e <= 'k' ? 1 : 0;
        }
        return -1;
    };
    while (i + 2 < n) {
        if (!(wire[i] == '*' && wire[i + 1] == '\x18' &&
              (wire[i + 2] == 'A' || wire[i + 2] == 'C'))) {
            ++i;
            continue;
        }
        const int check = wire[i + 2] == 'C' ? 4 : 2;
        i += 3;
        int v = 0, type = -1;
        bool whole = true;
        for (int k = 0; k < 5 + check && whole; ++k) {
            whole = next(&v) == 0;
            if (k == 0) type = v;
        }
        if (!whole || type != 10) continue;
        for (;;) {
            int count = 0, r;
            while ((r = next(&v)) == 0) ++count;
            if (r < 0) return out;
            out.push_back(count);
            const int end = v;
            for (int k = 0; k < check; ++k) next(&v);
            if (end == 'h' || end == 'k') break;
        }
    }
    return out;
}

enum LineKind { Stdio, Pty };

struct RunOptions {
    LineKind kind = Stdio;
    Noise noise;
    int64_t hangUpAfter = -1;
    std::vector<std::string> rzArgs;    // besides -q
    std::vector<std::string> receiver;  // another receiving program in place of rz
    std::vector<std::string> extra;     // more words for kobalin, before SZ
    int limit = 90;                     // seconds before the run is killed
};

struct Outcome {
    int exitCode = -1;
    int rzExit = -1;
    bool timedOut = false;
    std::string closing;       // kobalin's standard error
    std::string fromSender;    // what kobalin sent
    std::string fromReceiver;  // what rz sent
};

class SendRun : public ::testing::Test {
   protected:
    void SetUp() override {
        fs::create_directories(src());
        fs::create_directories(out());
        fs::create_directories(work());
    }
    fs::path src() const { return tmp.path / "src"; }
    fs::path out() const { return tmp.path / "out"; }
    fs::path work() const { return tmp.path / "work"; }

    // kobalin sends `files` (words of the command line) to rz running in out().
    Outcome Run(const std::vector<std::string>& files, const RunOptions& opt = {}) {
        Outcome o;
        int rzPair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, rzPair);
        Relay relay;
        relay.receiverFd = rzPair[0];
        relay.hangUpAfter = opt.hangUpAfter;
        relay.noise = opt.noise;
        if (opt.noise.Any())
            for (int fd : rzPair) SmallBuffers(fd);
        int kobalinLine = -1, keepSlave = -1;
        std::string line;
        if (opt.kind == Stdio) {
            int pair[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
            if (opt.noise.Any())
                for (int fd : pair) SmallBuffers(fd);
            relay.senderFd = pair[0];
            kobalinLine = pair[1];
            line = "STDIO";
        } else {
            int master, slave;
            char name[128];
            OpenRawPty(&master, &slave, name);
            relay.senderFd = master;
            keepSlave = slave;
            kobalinLine = open("/dev/null", O_RDWR);
            line = name;
        }
        int errPipe[2];
        if (pipe(errPipe) != 0) return o;
        std::vector<std::string> args = {
            kBinDir + "/kobalin", "/LINE", line, "SPEED", "38400", "/DT", "0"};
        args.insert(args.end(), opt.extra.begin(), opt.extra.end());
        args.push_back("SZ");
        args.insert(args.end(), files.begin(), files.end());
        pid_t kob = Spawn(args, work().string(), kobalinLine, kobalinLine, errPipe[1]);
        close(errPipe[1]);
        close(kobalinLine);
        std::vector<std::string> rz = {"rz", "-q"};
        rz.insert(rz.end(), opt.rzArgs.begin(), opt.rzArgs.end());
        if (!opt.receiver.empty()) rz = opt.receiver;
        int devnull = open("/dev/null", O_WRONLY);
        pid_t rzPid = Spawn(rz, out().string(), rzPair[1], rzPair[1], devnull);
        close(devnull);
        close(rzPair[1]);
        relay.Start();
        std::thread errReader([&] {
            char buf[512];
            for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) o.closing.append(buf, n);
        });
        o.exitCode = WaitExit(kob, opt.limit, &o.timedOut);
        o.rzExit = WaitExit(rzPid, 15);
        relay.HangUp();
        errReader.join();
        close(errPipe[0]);
        relay.Finish();
        if (keepSlave >= 0) close(keepSlave);
        o.fromSender = relay.Sent();
        o.fromReceiver = relay.Received();
        return o;
    }

    // The main-log line of a file: name, size and the status word.
    bool Logged(const std::string& name, int64_t size, const std::string& word) const {
        char line[64];
        snprintf(line, sizeof line, " %-12.12s  %7lld  %-9s", name.c_str(),
                 static_cast<long long>(size), word.c_str());
        return ReadFile(work() / "KOBALIN.LOG").find(line) != std::string::npos;
    }
    std::string Log() const { return ReadFile(work() / "KOBALIN.LOG"); }
    // Words that begin with "/" are options: a file is named from its drive.
    std::string Src(const std::string& name) const { return "C:" + (src() / name).string(); }

    // Noise on the line to the receiver: the file still arrives whole, after
    // repositioning, with the block length halved on the way and grown back.
    void ExpectRecovers(const Noise& noise) {
        const std::string data = RandomBytes(256 << 10, noise.seed);
        WriteFile(src() / "noisy.bin", data);
        RunOptions opt;
        opt.noise = noise;
        Outcome o = Run({Src("noisy.bin")}, opt);
        EXPECT_FALSE(o.timedOut);
        EXPECT_EQ(o.exitCode, 0) << o.closing;
        EXPECT_TRUE(SameBytes(ReadFile(out() / "noisy.bin"), data));
        EXPECT_GE(HexHeaderPositions(o.fromReceiver, 9).size(), 2u) << "no repositioning";
        std::vector<int> lengths = SubpacketLengths(o.fromSender);
        size_t shortAt = 0;
        while (shortAt < lengths.size() && (lengths[shortAt] >= 1024 || lengths[shortAt] == 0))
            ++shortAt;
        ASSERT_LT(shortAt, lengths.size() - 1) << "the block length never halved";
        // Grown back: a subpacket twice the one before it in the same frame
        // (a new frame starts shorter, a cut one is followed by an empty
        // one). How far it grows depends on how much went out stale before
        // each request came back, which a loaded machine stretches.
        bool grewBack = false;
        for (size_t i = shortAt + 1; i < lengths.size() - 1; ++i)
            grewBack |= lengths[i - 1] > 0 && lengths[i] == 2 * lengths[i - 1];
        EXPECT_TRUE(grewBack) << "the block length never grew back";
        EXPECT_TRUE(Logged("noisy.bin", data.size(), "SENT")) << Log();
    }

    TempDir tmp{"sz"};
};

bool HasClosingLine(const Outcome& o, int code) {
    return o.closing.find("Exiting with errorlevel " + std::to_string(code) + ".") !=
           std::string::npos;
}

}  // namespace

TEST_F(SendRun, OneFileOverStdioWithItsDate) {
    const std::string data = RandomBytes(100000, 1);
    WriteFile(src() / "hello.bin", data);
    SetMtime(src() / "hello.bin", 1000000000);
    Outcome o = Run({Src("hello.bin")});
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(HasClosingLine(o, 0)) << o.closing;
    EXPECT_EQ(o.rzExit, 0);
    EXPECT_TRUE(SameBytes(ReadFile(out() / "hello.bin"), data));
    EXPECT_EQ(Mtime(out() / "hello.bin"), 1000000000);
    EXPECT_TRUE(Logged("hello.bin", 100000, "SENT")) << Log();
}

TEST_F(SendRun, TwentySmallFilesOverPty) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        names.push_back("small" + std::to_string(i) + ".txt");
        WriteFile(src() / names.back(), RandomBytes(100 + 37 * i, 100 + i));
    }
    RunOptions opt;
    opt.kind = Pty;
    Outcome o = Run({Src("*.TXT")}, opt);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 0) << o.closing;
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(SameBytes(ReadFile(out() / names[i]), RandomBytes(100 + 37 * i, 100 + i)))
            << names[i];
        EXPECT_TRUE(Logged(names[i], 100 + 37 * i, "SENT")) << names[i];
    }
}

TEST_F(SendRun, SizesAroundTheBlockLength) {
    const int sizes[] = {0, 1, 1023, 1024, 1025, 2048, 65536 + 3};
    std::vector<std::string> files;
    for (int n : sizes) {
        std::string name = "size" + std::to_string(n) + ".bin";
        WriteFile(src() / name, RandomBytes(n, n + 7));
        SetMtime(src() / name, 1600000000 + 2 * n);
        files.push_back(Src(name));
    }
    Outcome o = Run(files);
    EXPECT_EQ(o.exitCode, 0) << o.closing;
    for (int n : sizes) {
        std::string name = "size" + std::to_string(n) + ".bin";
        EXPECT_TRUE(SameBytes(ReadFile(out() / name), RandomBytes(n, n + 7))) << name;
        EXPECT_EQ(Mtime(out() / name), 1600000000 + 2 * n) << name;
        EXPECT_TRUE(Logged(name, n, "SENT")) << name;
    }
}

TEST_F(SendRun, FourMegabytesAndSevenOverPty) {
    const std::string data = RandomBytes((4 << 20) + 7, 11);
    WriteFile(src() / "big.bin", data);
    RunOptions opt;
    opt.kind = Pty;
    Outcome o = Run({Src("big.bin")}, opt);
    EXPECT_EQ(o.exitCode, 0) << o.closing;
    EXPECT_TRUE(SameBytes(ReadFile(out() / "big.bin"), data));
    EXPECT_TRUE(Logged("big.bin", data.size(), "SENT"));
}

TEST_F(SendRun, EveryByteValueAndLongMixedCaseNames) {
    std::string every;
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(round & 1 ? 255 - b : b));
    // The escaped bytes in every neighbourhood, "@" before CR included.
    every += "@\r@\r\x18\x18\x0e\x8e\x10\x11\x13\x90\x91\x93\x98";
    const std::string longName = "A Rather Long Mixed-Case Name For A File.Data";
    WriteFile(src() / "Every.Byte", every);
    WriteFile(src() / longName, "long name contents");
    fs::permissions(src() / longName, fs::perms::owner_read);  // read-only can be sent
    Outcome o = Run({Src("Every.Byte"), Src(longName)});
    EXPECT_EQ(o.exitCode, 0) << o.closing;
    // lrzsz gets the names as they are on disk.
    EXPECT_TRUE(SameBytes(ReadFile(out() / "Every.Byte"), every));
    EXPECT_EQ(ReadFile(out() / longName), "long name contents");
    // The log's column holds 12 characters of the name.
    EXPECT_TRUE(Logged(longName, 18, "SENT")) << Log();
}

TEST_F(SendRun, ResumesWhatTheReceiverHas) {
    const std::string data = RandomBytes(300000, 21);
    WriteFile(src() / "part.bin", data);
    WriteFile(out() / "part.bin", data.substr(0, 150000));
    RunOptions opt;
    opt.rzArgs = {"-r"};
    opt.extra = {"/SR+"};
    Outcome o = Run({Src("part.bin")}, opt);
    EXPECT_EQ(o.exitCode, 0) << o.closing;
    EXPECT_TRUE(SameBytes(ReadFile(out() / "part.bin"), data));
    // rz asks from the last whole kilobyte it holds.
    std::vector<int64_t> rpos = HexHeaderPositions(o.fromReceiver, 9);
    ASSERT_FALSE(rpos.empty());
    EXPECT_EQ(rpos[0], 150000 / 1024 * 1024);
    EXPECT_LT(o.fromSender.size(), 200000u) << "the held part went again";
    EXPECT_TRUE(Logged("part.bin", 300000, "SENT"));
}

TEST_F(SendRun, CarrierLostMidFile) {
    WriteFile(src() / "drop.bin", RandomBytes(2 << 20, 31));
    RunOptions opt;
    opt.hangUpAfter = 500000;
    opt.limit = 60;
    Outcome o = Run({Src("drop.bin")}, opt);
    EXPECT_FALSE(o.timedOut) << "no hang after the carrier went";
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(HasClosingLine(o, 1)) << o.closing;
    EXPECT_TRUE(Logged("drop.bin", 2 << 20, "NO CARR")) << Log();
}

TEST_F(SendRun, CancelledByTheReceiver) {
    // rz in restricted mode cancels rather than overwrite a file it has.
    WriteFile(src() / "have.txt", "new");
    WriteFile(out() / "have.txt", "old");
    RunOptions opt;
    opt.rzArgs = {"-R"};
    Outcome o = Run({Src("have.txt")}, opt);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(ReadFile(out() / "have.txt"), "old");
    EXPECT_TRUE(Logged("have.txt", 3, "R-ZCAN")) << Log();
}

TEST_F(SendRun, CompleteFileSkippedByTheReceiver) {
    // A Kobalin receiver that resumes skips a file it already has whole.
    const std::string data = RandomBytes(5000, 51);
    WriteFile(src() / "have.bin", data);
    WriteFile(out() / "HAVE.BIN", data);
    RunOptions opt;
    opt.receiver = {
        kBinDir + "/kobalin", "/LINE", "STDIO", "SPEED", "38400", "/DT", "0", "/RR+", "RZ", "."};
    Outcome o = Run({Src("have.bin")}, opt);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 1) << "a skipped file is no success";
    EXPECT_TRUE(HasClosingLine(o, 1)) << o.closing;
    EXPECT_EQ(HexHeaderPositions(o.fromReceiver, 5).size(), 1u) << "one ZSKIP";
    EXPECT_TRUE(Logged("have.bin", 5000, "R-SKIP")) << Log();
    EXPECT_EQ(ReadFile(out() / "HAVE.BIN"), data);
}

TEST_F(SendRun, SubdirectoryInTheListFailsTheSend) {
    // *.* lists the subdirectory too; it cannot be sent, the file can.
    WriteFile(src() / "here.txt", "here");
    fs::create_directory(src() / "sub");
    Outcome o = Run({Src("*.*")});
    EXPECT_EQ(ReadFile(out() / "here.txt"), "here");
    EXPECT_TRUE(Logged("here.txt", 4, "SENT")) << Log();
    EXPECT_NE(Log().find(" sub   "), std::string::npos) << Log();
    EXPECT_NE(Log().find("UNKNOWN"), std::string::npos) << Log();
    EXPECT_EQ(o.exitCode, 1) << "a file that failed is no success";
}

// Each kind of noise on the way to the receiver, one case each.
class SendNoise : public SendRun, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(SendNoise, Recovers) {
    ExpectRecovers(GetParam().noise);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SendNoise,
    ::testing::Values(NoiseCase{"BitErrors", {.bitErrors = 1e-4, .seed = 41}},
                      NoiseCase{"GarbageBursts",
                                {.burstEvery = 40000, .burstLength = 40, .seed = 42}},
                      NoiseCase{"DroppedBytes", {.drops = 5e-5, .seed = 43}}),
    [](const ::testing::TestParamInfo<NoiseCase>& i) { return std::string(i.param.name); });

// A slow line behind a socket, as BBS software hands a modem caller over:
// what waits in the driver ahead of the line takes longer to go out than
// the wait for an answer lasts, and the end of the file is still answered.
TEST_F(SendRun, SlowLineBehindASocketEndsWithTheFileSent) {
    const std::string data = RandomBytes(20 << 10, 47);
    WriteFile(src() / "slow.bin", data);
    const std::string status = (tmp.path / "status").string();
    const std::string linesim = kBinDir + "/tests/linesim", kobalin = kBinDir + "/kobalin";
    const std::string rz = "cd " + out().string() + " && exec rz -q";
    const std::vector<std::string> args = {
        linesim,     "--quiet",       "--rate",        "1200", "--buffer", "2048",
        "--timeout", "120",           "--status-file", status, "--",       kobalin,
        "/LINE",     "STDIO",         "SPEED",         "9600", "/DT",      "0",
        "SZ",        Src("slow.bin"), "---",           "sh",   "-c",       rz};
    const int null = open("/dev/null", O_RDWR);
    const pid_t pid = Spawn(args, work().string(), null, null, null);
    close(null);
    WaitExit(pid, 150);
    auto st = ReadLinesimStatus(status);
    EXPECT_EQ(st["timed_out"], 0);
    EXPECT_EQ(st["a_exit"], 0) << "kobalin's exit code";
    EXPECT_EQ(st["b_exit"], 0) << "rz's exit code";
    EXPECT_TRUE(SameBytes(ReadFile(out() / "slow.bin"), data));
    EXPECT_TRUE(Logged("slow.bin", data.size(), "SENT")) << Log();
}
