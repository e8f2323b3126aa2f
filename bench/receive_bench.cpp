// Receive direction against lrzsz: lrzsz sz sends to `kobalin ... RZ` and,
// on the same link in the same run, to lrzsz rz, so the figures compare.
//
//   throughput  unrestricted pty pair, a random file (64 MiB): median MB/s of
//               several runs, CPU milliseconds per MiB of each side
//   line        a paced line (9600 bit/s, 10 bits a byte, a few kilobytes in
//               flight) with a 256 KiB file: effective cps / (rate / 10)
//   recovery    the same line with bit errors (1e-4 per byte) and with bursts
//               of garbage, same seed for both receivers
//   memory      peak resident memory of kobalin receiving the large file
//
// Usage: receive_bench [--runs N] [--mib N] [--rate BPS] [--kib N]
//                      [--only throughput|line|recovery|memory]
// The paced parts take size / (rate / 10) seconds per run (about 4.5 minutes
// each at 9600 bit/s); --rate 115200 gives a quick look.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/line.h"
#include "tests/support/process.h"
#include "tests/support/relay.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;
using support::Relay;

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";

using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 5;
    int mib = 64;
    int rate = 9600;  // bit/s of the paced line
    int kib = 256;
    std::string only;
};

enum Receiver { Kobalin, Rz };
const char* ReceiverName(Receiver r) {
    return r == Kobalin ? "kobalin RZ" : "lrzsz rz  ";
}

std::vector<std::string> ReceiverArgs(Receiver r, const std::string& line) {
    if (r == Rz) return {"rz", "-q", "-y"};
    return {kKobalin, "/LINE", line, "SPEED", "38400", "/DT", "0", "/NOLOG", "RZ", "out"};
}

struct Sample {
    bool ok = false;
    double seconds = 0;
    ChildResult sender, receiver;
};

fs::path ReceivedFile(Receiver r, const fs::path& dir, const std::string& name) {
    std::string up = name;
    for (char& c : up) c = static_cast<char>(toupper(c));
    return r == Kobalin ? dir / "out" / up : dir / name;
}

// sz on a pty master, the receiver on its slave: no limit but the pty's.
Sample PtyRun(Receiver r, const fs::path& file) {
    Sample s;
    char tmpl[] = "/tmp/kobalin-rxbench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::create_directory(dir / "out");
    int master, slave;
    char name[128];
    support::OpenRawPty(&master, &slave, name);
    auto start = Clock::now();
    pid_t rx = r == Kobalin
                   ? support::SpawnQuiet(ReceiverArgs(r, name), dir.string(), -1, -1)
                   : support::SpawnQuiet(ReceiverArgs(r, name), dir.string(), slave, slave);
    pid_t tx = support::SpawnQuiet({"sz", "-q", file.string()}, dir.string(), master, master);
    s.receiver = Wait(rx, 600);
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(master);
    close(slave);
    s.sender = Wait(tx, 10);
    s.ok = s.receiver.exitCode == 0 && SameFile(ReceivedFile(r, dir, file.filename()), file);
    fs::remove_all(dir);
    return s;
}

Sample LineRun(Receiver r, const fs::path& file, int rate, double bitErrors, int burstEvery,
               uint32_t seed) {
    Sample s;
    char tmpl[] = "/tmp/kobalin-rxbench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::create_directory(dir / "out");
    int a[2], b[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, a);  // sender side
    socketpair(AF_UNIX, SOCK_STREAM, 0, b);  // receiver side
    for (int fd : {a[0], a[1], b[0], b[1]}) support::SmallBuffers(fd, 2048);
    // A line of `rate` bit/s in each direction that holds at most a few
    // kilobytes in flight, with the faults on the way from the sender.
    Relay line;
    line.bytesPerSecond = rate / 10.0;
    line.readSize = 64;  // small reads keep the pacing fine and the bytes in flight few
    line.keep = false;
    line.noise.bitErrors = bitErrors;
    line.noise.burstEvery = burstEvery;
    line.noise.burstLength = 40;
    line.noise.seed = seed;
    auto start = Clock::now();
    pid_t rx = support::SpawnQuiet(ReceiverArgs(r, "STDIO"), dir.string(), b[1], b[1]);
    pid_t tx = support::SpawnQuiet({"sz", "-q", file.string()}, dir.string(), a[1], a[1]);
    close(a[1]);
    close(b[1]);
    line.senderFd = a[0];
    line.receiverFd = b[0];
    line.Start();
    s.receiver = Wait(rx, 3600);
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    line.Finish();
    s.sender = Wait(tx, 10);
    s.ok = s.receiver.exitCode == 0 && SameFile(ReceivedFile(r, dir, file.filename()), file);
    fs::remove_all(dir);
    return s;
}

void Throughput(const Options& o, const fs::path& file, double mib) {
    std::printf("throughput, pty pair, %d MiB, median of %d runs\n", o.mib, o.runs);
    for (Receiver r : {Kobalin, Rz}) {
        std::vector<double> rates, senderCpu, receiverCpu;
        int failed = 0;
        for (int i = 0; i < o.runs; ++i) {
            Sample s = PtyRun(r, file);
            if (!s.ok) {
                ++failed;
                continue;
            }
            rates.push_back(mib * 1.048576 / s.seconds);
            senderCpu.push_back(s.sender.cpuSeconds * 1000 / mib);
            receiverCpu.push_back(s.receiver.cpuSeconds * 1000 / mib);
        }
        std::printf("  lrzsz sz -> %s  %7.1f MB/s  cpu ms/MiB: sender %6.2f  receiver %6.2f%s\n",
                    ReceiverName(r), Median(rates), Median(senderCpu), Median(receiverCpu),
                    failed ? "  (some runs failed)" : "");
        std::fflush(stdout);
    }
}

void Line(const Options& o, const fs::path& file, const char* what, double bitErrors,
          int burstEvery) {
    double ideal = o.rate / 10.0;
    std::printf("%s, %d bit/s line, %d KiB\n", what, o.rate, o.kib);
    for (Receiver r : {Kobalin, Rz}) {
        Sample s = LineRun(r, file, o.rate, bitErrors, burstEvery, 7);
        double cps = o.kib * 1024.0 / s.seconds;
        std::printf("  lrzsz sz -> %s  %8.1f cps  efficiency %.3f%s\n", ReceiverName(r), cps,
                    cps / ideal, s.ok ? "" : "  (failed)");
        std::fflush(stdout);
    }
}

void Memory(const fs::path& file) {
    Sample s = PtyRun(Kobalin, file);
    std::printf("memory: peak resident size of kobalin RZ receiving %.0f MiB: %.1f MiB%s\n",
                fs::file_size(file) / 1048576.0, s.receiver.maxRssKib / 1024.0,
                s.ok ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--runs") o.runs = std::max(1, atoi(v.c_str()));
        if (k == "--mib") o.mib = std::max(1, atoi(v.c_str()));
        if (k == "--rate") o.rate = std::max(300, atoi(v.c_str()));
        if (k == "--kib") o.kib = std::max(1, atoi(v.c_str()));
        if (k == "--only") o.only = v;
    }
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/kobalin-rxbench-src-XXXXXX";
    fs::path src = mkdtemp(tmpl);
    fs::path big = MakeRandomFile(src, "big.bin", static_cast<size_t>(o.mib) << 20);
    fs::path small = MakeRandomFile(src, "line.bin", static_cast<size_t>(o.kib) << 10);
    auto want = [&](const char* part) { return o.only.empty() || o.only == part; };
    if (want("throughput")) Throughput(o, big, o.mib);
    if (want("memory")) Memory(big);
    if (want("line")) Line(o, small, "efficiency", 0, 0);
    if (want("recovery")) {
        Line(o, small, "recovery, 1e-4 bit errors per byte", 1e-4, 0);
        Line(o, small, "recovery, 40-byte garbage bursts every ~20000 bytes", 0, 20000);
    }
    fs::remove_all(src);
    return 0;
}
