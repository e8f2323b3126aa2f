// Chat beside a transfer: two copies of kobalin, each in a tmux pane of its
// own, on the two linked ends of the line simulator at 9600 bit/s, while
// the sender moves a random file to the receiver.
//
//   latency     50 keys on each side, 5 a second: the time from a key to its
//               character in the other screen's upper pane (median, worst),
//               read from the panes; the receiver's keys travel against the
//               file data, the sender's beside it
//   efficiency  the file's bytes a second against the line's 960, without
//               typing and with an operator typing 5 characters a second on
//               the receiver and on the sender
//
// Usage: chat_bench [--only latency|efficiency] [--kib N] [--buffer BYTES]
//                   [--settle SECONDS: the pause before the keys, default 30]
// Targets: latency median under 300 ms; efficiency with typing within 1
// point of the untouched run. The runs go side by side (minutes each).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/files.h"
#include "tests/support/linked_line.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using support::SecondsSince;
using support::TmuxProgram;

namespace {

const std::string kBin = KOBALIN_BIN_DIR;
constexpr int kRate = 960;  // bytes a second: 9600 bit/s

struct Options {
    std::string only;
    int kib = 256;
    int buffer = 4096;
    int settle = 30;
};

// Letters a-z on screen rows top..bottom of a pane (what was typed there,
// without the blanks).
int Letters(const TmuxProgram& p, int top, int bottom) {
    const std::vector<std::string> rows = p.Rows();
    int n = 0;
    for (int r = top; r <= bottom && r <= static_cast<int>(rows.size()); ++r)
        for (char c : rows[r - 1]) n += c >= 'a' && c <= 'z';
    return n;
}

// The line and the two copies, in tmux panes of their own; the file is
// `kib` KiB.
struct Session {
    support::TempDir dir;
    std::unique_ptr<support::LinkedLine> line;
    std::unique_ptr<TmuxProgram> sender, receiver;
    Clock::time_point start;
    size_t size = 0;
    Session(const std::string& tag, const Options& o) : dir("chatbench-" + tag) {
        fs::create_directories(dir / "s");
        fs::create_directories(dir / "r/out");
        size = static_cast<size_t>(o.kib) * 1024;
        bench::MakeRandomFile(dir / "s", "big.bin", size);
        line = std::make_unique<support::LinkedLine>(
            kBin, dir.path,
            std::vector<std::string>{"--rate", std::to_string(kRate), "--buffer",
                                     std::to_string(o.buffer)},
            false, 1200);
        start = Clock::now();
        const std::string words = " SPEED 9600 /DT 0 ";
        sender = std::make_unique<TmuxProgram>(kBin + "/kobalin", dir / "s",
                                               "/LINE " + line->a.string() + words + "SZ big.bin");
        receiver = std::make_unique<TmuxProgram>(kBin + "/kobalin", dir / "r",
                                                 "/LINE " + line->b.string() + words + "RZ out");
    }
    // Seconds from the start until the whole file is there; 0 after `limit`.
    double WaitFile(double limit) const {
        while (SecondsSince(start) < limit) {
            std::error_code ec;
            if (fs::file_size(dir / "r/out/big.bin", ec) == size && !ec &&
                bench::SameFile(dir / "r/out/big.bin", dir / "s/big.bin"))
                return SecondsSince(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
};

bool OpenChat(const Session& s) {
    for (const TmuxProgram* p : {s.sender.get(), s.receiver.get()})
        if (!p->WaitFor("Remote........: Kobalin ver", 60)) return false;
    for (const TmuxProgram* p : {s.sender.get(), s.receiver.get()}) {
        p->Keys("F7");
        if (!p->WaitFor("Remote │ Local", 10)) return false;
    }
    return true;
}

// 50 keys from `from`, 5 a second; the delay of each until `to` shows it.
std::vector<double> KeyDelays(const TmuxProgram& from, const TmuxProgram& to) {
    constexpr int kKeys = 50;
    const int before = Letters(to, 9, 15);
    std::vector<Clock::time_point> sent(kKeys);
    std::vector<double> delay(kKeys, -1);
    std::atomic<int> typed{0};
    std::thread typist([&] {
        for (int i = 0; i < kKeys; ++i) {
            sent[i] = Clock::now();
            typed = i + 1;
            from.Keys(std::string(1, static_cast<char>('a' + i % 26)));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    int seen = 0;
    const Clock::time_point start = Clock::now();
    while (seen < kKeys && SecondsSince(start) < 120) {
        const int now = Letters(to, 9, 15) - before;
        const Clock::time_point at = Clock::now();
        for (; seen < now && seen < typed; ++seen)
            delay[seen] = std::chrono::duration<double, std::milli>(at - sent[seen]).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    typist.join();
    return delay;
}

void Report(const char* what, std::vector<double> d) {
    int lost = 0;
    std::vector<double> got;
    for (double x : d) {
        if (x < 0)
            ++lost;
        else
            got.push_back(x);
    }
    double worst = 0;
    for (double x : got) worst = std::max(worst, x);
    std::printf("  %-34s median %7.0f ms  worst %7.0f ms%s\n", what, bench::Median(got), worst,
                lost ? "  (some never arrived)" : "");
}

void Latency(const Options& o) {
    Session s("latency", o);
    if (!OpenChat(s)) {
        std::printf("latency: the copies did not meet\n");
        return;
    }
    // A pty tells nothing of what it holds: until the first filling of its
    // queue (some 20 KB) has drained, the sender's lead limit has no pace to
    // reckon with, and its keys wait behind that. A serial device never has
    // it.
    std::this_thread::sleep_for(std::chrono::seconds(o.settle));
    const std::vector<double> up = KeyDelays(*s.receiver, *s.sender);
    const std::vector<double> down = KeyDelays(*s.sender, *s.receiver);
    std::printf(
        "key to the other screen during a 9600 bit/s transfer, line buffer %d bytes, "
        "from %d s after chat opened\n",
        o.buffer, o.settle);
    Report("receiver's keys (against the data)", up);
    Report("sender's keys (beside the data)", down);
    std::printf("  target: median under 300 ms\n");
}

// One transfer; the typist (if any) on `typing` types 5 characters a second.
double Efficiency(const Options& o, const std::string& tag,
                  int typing /* 0 none, 1 receiver, 2 sender */) {
    Session s(tag, o);
    std::atomic<bool> done{false};
    std::thread typist([&] {
        if (typing == 0 || !OpenChat(s)) return;
        const TmuxProgram& p = typing == 1 ? *s.receiver : *s.sender;
        for (int i = 0; !done; ++i) {
            p.Keys(i % 60 == 59 ? std::string("Enter")
                   : i % 6 == 5 ? std::string("Space")
                                : std::string(1, static_cast<char>('a' + i % 26)));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const double seconds = s.WaitFile(1200);
    done = true;
    typist.join();
    return seconds > 0 ? s.size / seconds / kRate : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--only") o.only = v;
        if (a == "--kib") o.kib = std::max(16, std::atoi(v.c_str()));
        if (a == "--buffer") o.buffer = std::max(64, std::atoi(v.c_str()));
        if (a == "--settle") o.settle = std::max(0, std::atoi(v.c_str()));
    }
    if (std::system("command -v tmux >/dev/null") != 0) {
        std::fprintf(stderr, "chat_bench: tmux is needed\n");
        return 1;
    }
    std::vector<std::thread> runs;
    double eff[3] = {};
    if (o.only.empty() || o.only == "efficiency")
        for (int t = 0; t < 3; ++t)
            runs.emplace_back(
                [&, t] { eff[t] = Efficiency(o, "eff" + std::to_string(t), t); });
    if (o.only.empty() || o.only == "latency") runs.emplace_back([&] { Latency(o); });
    for (std::thread& t : runs) t.join();
    if (o.only.empty() || o.only == "efficiency") {
        std::printf("efficiency, %d KiB at 9600 bit/s, line buffer %d bytes\n", o.kib, o.buffer);
        std::printf("  untouched                %6.2f %%\n", eff[0] * 100);
        std::printf("  typing on the receiver   %6.2f %%  (%+.2f points)\n", eff[1] * 100,
                    (eff[1] - eff[0]) * 100);
        std::printf("  typing on the sender     %6.2f %%  (%+.2f points)\n", eff[2] * 100,
                    (eff[2] - eff[0]) * 100);
        std::printf("  target: typing within 1 point\n");
    }
    return 0;
}
