// Transfer figures in both directions, beside lrzsz -> lrzsz on the same link
// in the same run:
//
//   throughput  an unrestricted pty pair (sender on the slave, receiver on
//               the master), a random file (64 MiB): median MB/s of several
//               runs, and CPU milliseconds per MiB of each side
//   line        the line simulator at 9600 bit/s (960 bytes a second, 2 KiB
//               in flight) with a 256 KiB random file: effective cps / 960
//   fast        the line simulator without a limit (socketpairs), a 1 MiB
//               and a 32 MiB random file: median time and MB/s of --runs runs
//   recovery    the same paced line with 1e-4 and 1e-3 bit errors per byte,
//               40-byte garbage bursts every ~20000 bytes, and 2e-4 of the
//               bytes dropped, on the way from the sender; --seeds N runs
//               each line with N seeds from --seed on, the same seeds for
//               every pair: runs through and mean efficiency (a failed run
//               counts as nothing)
//
// Pairs: kobalin SZ -> lrzsz rz, lrzsz sz -> kobalin RZ, lrzsz sz -> lrzsz rz,
// and on the line two copies (kobalin SZ -> kobalin RZ).
//
// Usage: transfer_bench [--runs N] [--mib N] [--kib N] [--rate BPS] [--seed N] [--seeds N]
//                       [--jobs N] [--outsize N] [--insize N] [--only
//                       throughput|fast|line|recovery]
//                       [--each 1]
//                       [--pairs tx,rx,base]
// --outsize gives kobalin a transmit ring of N bytes (/OUTSIZE) in place of
// the configured 512, and --insize a receive ring of N (/INSIZE) in place of
// 6144, to show what the ring sizes cost on a fast link.
// --each 1 prints every throughput run as well as the medians; --pairs runs
// only some of the throughput pairs (tx: kobalin sends, rx: kobalin
// receives, base: lrzsz at both ends, kk: two copies).
// The paced runs go side by side (they use little CPU), --jobs N of them at
// once when given; each takes size / (rate / 10) seconds or more, so the
// line and recovery parts take five to thirty minutes at 9600 bit/s;
// --rate 57600 gives a quick look.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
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

namespace fs = std::filesystem;

namespace {

using namespace bench;

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";
const std::string kLinesim = std::string(KOBALIN_BIN_DIR) + "/tests/linesim";
constexpr const char kFileName[] = "data.bin";

using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 5;
    int mib = 64;
    int kib = 256;
    int rate = 9600;
    uint32_t seed = 7;
    int seeds = 1;    // runs of each noisy line, one seed each
    int jobs = 0;     // paced runs at once, 0: all of them
    int outSize = 0;  // /OUTSIZE for kobalin, 0: the configuration's
    int inSize = 0;   // /INSIZE likewise
    std::string only;
    bool each = false;                 // print every run, not just the medians
    std::string pairs = "tx,rx,base";  // which pairs the throughput part runs
};

// Words every kobalin of the run gets besides its line and command.
std::vector<std::string> gKobalinWords;

enum Pair { KobalinToRz, SzToKobalin, SzToRz, KobalinToKobalin };
constexpr Pair kPairs[] = {KobalinToRz, SzToKobalin, SzToRz, KobalinToKobalin};
constexpr int kPairCount = 4;
const char* PairName(Pair p) {
    static const char* const names[] = {"kobalin SZ -> lrzsz rz  ", "lrzsz sz  -> kobalin RZ",
                                        "lrzsz sz  -> lrzsz rz  ", "kobalin SZ -> kobalin RZ"};
    return names[p];
}
bool KobalinSends(Pair p) {
    return p == KobalinToRz || p == KobalinToKobalin;
}
bool KobalinReceives(Pair p) {
    return p == SzToKobalin || p == KobalinToKobalin;
}

// The two command lines of a pair; `senderLine` and `receiverLine` are the
// /LINE words kobalin gets on either side.
std::vector<std::string> KobalinArgs(const std::string& line, int speed,
                                     std::initializer_list<std::string> command) {
    std::vector<std::string> args = {kKobalin, "/LINE", line,    "SPEED", std::to_string(speed),
                                     "/DT",    "0",     "/NOLOG"};
    args.insert(args.end(), gKobalinWords.begin(), gKobalinWords.end());
    args.insert(args.end(), command);
    return args;
}
std::vector<std::string> SenderArgs(Pair p, const std::string& line, int speed) {
    if (!KobalinSends(p)) return {"sz", "-q", kFileName};
    return KobalinArgs(line, speed, {"SZ", kFileName});
}
std::vector<std::string> ReceiverArgs(Pair p, const std::string& line, int speed) {
    if (!KobalinReceives(p)) return {"rz", "-q", "-y"};
    return KobalinArgs(line, speed, {"RZ", "."});
}
// Where the receiver of a pair leaves the file (names keep their case).
fs::path Received(Pair, const fs::path& dir) {
    return dir / kFileName;
}

// A run's own directories: src holds the file to send, dst gets it.
struct RunDirs {
    fs::path root, src, dst;
    explicit RunDirs(const fs::path& file) {
        char tmpl[] = "/tmp/kobalin-txbench-XXXXXX";
        root = mkdtemp(tmpl);
        src = root / "src";
        dst = root / "dst";
        fs::create_directory(src);
        fs::create_directory(dst);
        fs::create_hard_link(file, src / kFileName);
    }
    ~RunDirs() {
        if (!keep) fs::remove_all(root);
    }
    bool keep = false;  // a failed run stays for reading
};

struct Sample {
    bool ok = false;
    double seconds = 0;
    ChildResult sender, receiver;
};

// Sender on the slave of a pty pair, receiver on its master: nothing between
// them but the kernel's pty.
//
// Two races of lrzsz sz with a pty would otherwise decide the figures: it
// flushes its input as it starts, so a receiver that started first loses its
// opening header and recovers after its own time-out (lrzsz rz: none, as it
// answers the ZRQINIT; kobalin: 1.25 s, the wait for an answer behind the
// ZRQINIT and the pause before the next challenge); and it flushes the pty
// both ways as it exits, which now and then takes the "OO" from the
// receiver, which then waits for it (rz: 10 s up to three times, kobalin
// 2 s). So the sender starts first and the receiver 200 ms later, as when
// a caller's sz is already waiting, and a run is timed from the receiver's
// start to the sender's exit, which follows the receiver's last header.
Sample PtyRun(Pair p, const fs::path& file) {
    Sample s;
    RunDirs dirs(file);
    int master, slave;
    char name[128];
    support::OpenRawPty(&master, &slave, name);
    pid_t tx = KobalinSends(p)
                   ? support::SpawnQuiet(SenderArgs(p, name, 38400), dirs.src, -1, -1)
                   : support::SpawnQuiet(SenderArgs(p, "", 38400), dirs.src, slave, slave);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    pid_t rx =
        KobalinReceives(p)
            ? support::SpawnQuiet(ReceiverArgs(p, "FD:3", 38400), dirs.dst, -1, -1, master)
            : support::SpawnQuiet(ReceiverArgs(p, "", 38400), dirs.dst, master, master);
    WaitBoth(rx, tx, 600, &s.receiver, &s.sender);
    s.seconds = std::chrono::duration<double>(s.sender.exitedAt - start).count();
    close(master);
    close(slave);
    s.ok = s.receiver.exitCode == 0 && SameFile(Received(p, dirs.dst), file);
    return s;
}

struct LineFaults {
    double bitErrors = 0;
    int burstEvery = 0, burstLength = 40;
    double drops = 0;
};

std::string Number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// Both programs behind the line simulator, paced at `rate` bit/s with 2 KiB
// in flight per direction (rate 0: unlimited, the simulator's own buffer,
// and kobalin told 115200); faults on the way from the sender only.
Sample LineRun(Pair p, const fs::path& file, int rate, const LineFaults& f, uint32_t seed) {
    Sample s;
    RunDirs dirs(file);
    const fs::path status = dirs.root / "status";
    std::vector<std::string> args = {kLinesim,        "--quiet",
                                     "--rate",        std::to_string(rate / 10),
                                     "--seed",        std::to_string(seed),
                                     "--timeout",     "3600",
                                     "--status-file", status.string()};
    if (rate > 0) args.insert(args.end(), {"--buffer", "2048"});
    const int speed = rate > 0 ? rate : 115200;
    if (f.bitErrors > 0) args.insert(args.end(), {"--ab-bit-errors", Number(f.bitErrors)});
    if (f.drops > 0) args.insert(args.end(), {"--ab-drop", Number(f.drops)});
    if (f.burstEvery > 0)
        args.insert(args.end(), {"--ab-bursts", std::to_string(f.burstEvery) + ":" +
                                                    std::to_string(f.burstLength)});
    // linesim starts both children in its own directory: each command
    // changes into its side's directory first.
    auto inDir = [](const fs::path& dir, const std::vector<std::string>& cmd) {
        std::string line = "cd '" + dir.string() + "' && exec";
        for (const std::string& a : cmd) line += " '" + a + "'";
        return std::vector<std::string>{"sh", "-c", line};
    };
    // With its main log, so that a failed run tells what happened.
    auto logged = [](std::vector<std::string> cmd) {
        cmd.erase(std::remove(cmd.begin(), cmd.end(), "/NOLOG"), cmd.end());
        return cmd;
    };
    std::vector<std::string> a = inDir(dirs.src, logged(SenderArgs(p, "STDIO", speed)));
    std::vector<std::string> b = inDir(dirs.dst, logged(ReceiverArgs(p, "STDIO", speed)));
    args.push_back("--");
    args.insert(args.end(), a.begin(), a.end());
    args.push_back("---");
    args.insert(args.end(), b.begin(), b.end());
    const auto start = Clock::now();
    pid_t sim = support::SpawnQuiet(args, dirs.root, -1, -1);
    ChildResult r = Wait(sim, 4000, 1);
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream in(status);
    std::string key;
    int value = -1, receiverExit = -1;
    while (in >> key >> value)
        if (key == "b_exit") receiverExit = value;
    s.ok = r.exitCode == 0 && receiverExit == 0 && SameFile(Received(p, dirs.dst), file);
    if (!s.ok) {
        dirs.keep = true;
        std::fprintf(stderr, "%s failed (seed %u): kept in %s\n", PairName(p), seed,
                     dirs.root.c_str());
    }
    return s;
}

// --pairs names the throughput pairs to run: tx (kobalin sends), rx
// (kobalin receives), base (lrzsz both ends).
bool Wanted(const Options& o, Pair p) {
    static const char* const words[] = {"tx", "rx", "base", "kk"};
    return ("," + o.pairs + ",").find(std::string(",") + words[p] + ",") != std::string::npos;
}

void Throughput(const Options& o, const fs::path& file) {
    std::string words;
    for (const std::string& w : gKobalinWords) words += " " + w;
    std::printf("throughput, pty pair, %d MiB random, median of %d runs%s%s\n", o.mib, o.runs,
                words.empty() ? "" : ", kobalin", words.c_str());
    std::vector<double> rate[kPairCount], txCpu[kPairCount], rxCpu[kPairCount];
    int failed[kPairCount] = {};
    // Pairs take turns, so a slow spell of the machine hits them alike.
    for (int i = 0; i < o.runs; ++i) {
        for (Pair p : kPairs) {
            if (!Wanted(o, p)) continue;
            Sample s = PtyRun(p, file);
            if (!s.ok) {
                ++failed[p];
                continue;
            }
            rate[p].push_back(o.mib * 1.048576 / s.seconds);
            txCpu[p].push_back(s.sender.cpuSeconds * 1000 / o.mib);
            rxCpu[p].push_back(s.receiver.cpuSeconds * 1000 / o.mib);
            if (o.each)
                std::printf(
                    "    run %d  %s  %7.1f MB/s  cpu ms/MiB: sender %6.2f  receiver %6.2f\n", i + 1,
                    PairName(p), rate[p].back(), txCpu[p].back(), rxCpu[p].back());
        }
    }
    const double base = Median(rate[SzToRz]);
    for (Pair p : kPairs) {
        if (!Wanted(o, p)) continue;
        std::printf("  %s  %7.1f MB/s (%.2f x lrzsz)  cpu ms/MiB: sender %6.2f  receiver %6.2f%s\n",
                    PairName(p), Median(rate[p]), base > 0 ? Median(rate[p]) / base : 0,
                    Median(txCpu[p]), Median(rxCpu[p]), failed[p] ? "  (some runs failed)" : "");
    }
    std::fflush(stdout);
}

// Every pair on the line, with each set of faults and each of --seeds seeds
// (seed, seed + 1, ...), all side by side. A line's figures per pair: the
// runs that got the file through, and the mean efficiency over all runs, a
// failed run counting as nothing delivered.
void LineFigures(const Options& o, const fs::path& file) {
    struct Part {
        const char* what;
        LineFaults faults;
        bool wanted;
        bool seeded = true;  // the clean line is the same with every seed
    };
    const bool all = o.only.empty();
    const bool recovery = all || o.only == "recovery";
    const Part parts[] = {
        {"efficiency, clean line", {}, all || o.only == "line", false},
        {"recovery, 1e-4 bit errors per byte", {1e-4, 0, 40}, recovery},
        {"recovery, 1e-3 bit errors per byte", {1e-3, 0, 40}, recovery},
        {"recovery, 40-byte garbage bursts every ~20000 bytes", {0, 20000, 40}, recovery},
        {"recovery, 2e-4 of the bytes dropped", {0, 0, 40, 2e-4}, recovery},
    };
    constexpr int kParts = sizeof parts / sizeof parts[0];
    const int seeds = o.seeds;
    std::vector<Sample> samples(kParts * kPairCount * seeds);
    auto at = [&](int part, Pair p, int seed) -> Sample& {
        return samples[(part * kPairCount + p) * seeds + seed];
    };
    struct Job {
        int part;
        Pair pair;
        int seed;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < kParts; ++i) {
        if (!parts[i].wanted) continue;
        for (Pair p : kPairs)
            for (int k = 0; k < (parts[i].seeded ? seeds : 1); ++k) jobs.push_back({i, p, k});
    }
    // --jobs runs at once, each taking the next run of the list.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const size_t width = o.jobs > 0 ? std::min<size_t>(o.jobs, jobs.size()) : jobs.size();
    for (size_t w = 0; w < width; ++w)
        workers.emplace_back([&] {
            for (size_t j; (j = next++) < jobs.size();) {
                const Job& r = jobs[j];
                at(r.part, r.pair, r.seed) =
                    LineRun(r.pair, file, o.rate, parts[r.part].faults, o.seed + r.seed);
            }
        });
    for (std::thread& t : workers) t.join();
    const double ideal = o.rate / 10.0;
    for (int i = 0; i < kParts; ++i) {
        if (!parts[i].wanted) continue;
        const int n = parts[i].seeded ? seeds : 1;
        std::printf("%s, %d bit/s line, %d KiB random, seeds %u to %u\n", parts[i].what, o.rate,
                    o.kib, o.seed, o.seed + n - 1);
        for (Pair p : kPairs) {
            int ok = 0;
            double sum = 0;
            for (int k = 0; k < n; ++k) {
                const Sample& s = at(i, p, k);
                if (!s.ok) continue;
                ++ok;
                sum += o.kib * 1024.0 / s.seconds / ideal;
            }
            std::printf("  %s  %2d of %d through  efficiency %.3f\n", PairName(p), ok, n, sum / n);
        }
    }
    std::fflush(stdout);
}

// A file through the line simulator without a limit (socketpairs, the
// kernel's and the simulator's buffers between the programs): the time
// from the start of both programs to the exit of both, median of the runs.
void FastLink(const Options& o, const fs::path& dir) {
    const Pair pairs[] = {KobalinToRz, SzToRz, SzToKobalin, KobalinToKobalin};
    for (int mib : {1, 32}) {
        const fs::path file = MakeRandomFile(dir, "fast" + std::to_string(mib) + ".bin",
                                             static_cast<size_t>(mib) << 20);
        std::vector<double> seconds[kPairCount];
        int failed[kPairCount] = {};
        for (int i = 0; i < o.runs; ++i)
            for (Pair p : pairs) {
                Sample s = LineRun(p, file, 0, {}, o.seed);
                if (s.ok)
                    seconds[p].push_back(s.seconds);
                else
                    ++failed[p];
            }
        const double base = Median(seconds[SzToRz]);
        std::printf("fast link, line simulator without a limit, %d MiB random, median of %d runs\n",
                    mib, o.runs);
        for (Pair p : pairs) {
            const double t = Median(seconds[p]);
            std::printf("  %s  %8.1f ms  %7.1f MB/s  (%.2f x lrzsz's time)%s\n", PairName(p),
                        t * 1000, t > 0 ? mib * 1.048576 / t : 0, base > 0 ? t / base : 0,
                        failed[p] ? "  (some runs failed)" : "");
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // A word it does not know stops it: a typing error would otherwise run
    // twenty minutes of the wrong figures.
    const char* const usage =
        "usage: transfer_bench [--runs N] [--mib N] [--kib N] [--rate BPS] [--seed N] [--seeds N]\n"
        "                      [--jobs N] [--outsize N] [--insize N] [--only "
        "throughput|fast|line|recovery]\n"
        "                      [--each 1] [--pairs tx,rx,base]\n";
    for (int i = 1; i < argc; i += 2) {
        const std::string k = argv[i];
        if (i + 1 >= argc || k.rfind("--", 0) != 0) {
            std::fputs(usage, k == "--help" ? stdout : stderr);
            return k == "--help" ? 0 : 2;
        }
        const std::string v = argv[i + 1];
        if (k == "--runs") {
            o.runs = std::max(1, atoi(v.c_str()));
        } else if (k == "--mib") {
            o.mib = std::max(1, atoi(v.c_str()));
        } else if (k == "--kib") {
            o.kib = std::max(1, atoi(v.c_str()));
        } else if (k == "--rate") {
            o.rate = std::max(300, atoi(v.c_str()));
        } else if (k == "--seed") {
            o.seed = static_cast<uint32_t>(atoi(v.c_str()));
        } else if (k == "--seeds") {
            o.seeds = std::max(1, atoi(v.c_str()));
        } else if (k == "--jobs") {
            o.jobs = std::max(1, atoi(v.c_str()));
        } else if (k == "--outsize") {
            o.outSize = atoi(v.c_str());
        } else if (k == "--insize") {
            o.inSize = atoi(v.c_str());
        } else if (k == "--only" &&
                   (v == "throughput" || v == "fast" || v == "line" || v == "recovery")) {
            o.only = v;
        } else if (k == "--each") {
            o.each = v != "0";
        } else if (k == "--pairs") {
            o.pairs = v;
        } else {
            std::fprintf(stderr, "transfer_bench: %s %s?\n%s", k.c_str(), v.c_str(), usage);
            return 2;
        }
    }
    if (o.outSize > 0) gKobalinWords = {"/OUTSIZE", std::to_string(o.outSize)};
    if (o.inSize > 0)
        gKobalinWords.insert(gKobalinWords.end(), {"/INSIZE", std::to_string(o.inSize)});
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/kobalin-txbench-src-XXXXXX";
    const fs::path src = mkdtemp(tmpl);
    if (o.only.empty() || o.only == "throughput")
        Throughput(o, MakeRandomFile(src, "big.bin", static_cast<size_t>(o.mib) << 20));
    if (o.only.empty() || o.only == "fast") FastLink(o, src);
    if (o.only != "throughput" && o.only != "fast")
        LineFigures(o, MakeRandomFile(src, "line.bin", static_cast<size_t>(o.kib) << 10));
    fs::remove_all(src);
    return 0;
}
