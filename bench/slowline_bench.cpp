// Slow lines that hold kilobytes, beside lrzsz -> lrzsz on the same lines:
//
//   lines   2400 and 9600 bit/s through the line simulator with 2, 8 and
//           32 KiB in flight per direction, both directions: runs that end
//           with the file whole and exit code 0 at both ends, and the
//           efficiency (file bytes / (seconds x the line's bytes a second))
//   cpu     processor seconds per minute of transfer of Kobalin and of lrzsz
//           in the same role (sending, then receiving), from the 9600 bit/s
//           runs
//   keys    while Kobalin sends at 9600 bit/s (tmux, 80x25), F1 and F4 in
//           turn, 20 keys: median and worst delay until the screen shows the
//           key's screen
//
// Both programs run inside the simulator, on ptys; lrzsz is side A in every
// pair, and side B (whose processor time is counted) is Kobalin or lrzsz in
// the same role. Targets: every run
// succeeds, efficiency within 2 points of lrzsz -> lrzsz, key delay under
// 200 ms, processor time per minute no more than lrzsz's.
//
// Usage: slowline_bench [--only lines|keys] [--jobs N] [--seconds S]
// --seconds is about how long one run at each speed lasts (default 30);
// runs go --jobs at a time (default 4), so the lines part takes about
// 24 x S / jobs seconds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/line.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBin = KOBALIN_BIN_DIR;

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Run {
    bool kobalin;  // Kobalin on side B, else lrzsz
    bool send;     // side B sends
    int bits, heldKb;
    bool ok = false;
    double seconds = 0, efficiency = 0, cpuPerMinute = 0;
};

void DoRun(Run* r, double targetSeconds, int serial) {
    const fs::path dir =
        fs::temp_directory_path() /
        ("kobalin-slowbench-" + std::to_string(getpid()) + "-" + std::to_string(serial));
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
    const int cps = r->bits / 10;
    const size_t size = static_cast<size_t>(targetSeconds * cps);
    const fs::path file = bench::MakeRandomFile(dir, "SLOW.BIN", size);
    const fs::path status = dir / "status";
    // Side A is lrzsz in every pair, taking what side B sends or sending to it.
    std::vector<std::string> argv = {kBin + "/tests/linesim",
                                     "--quiet",
                                     "--pty",
                                     "--timeout",
                                     std::to_string(static_cast<int>(targetSeconds * 6 + 60)),
                                     "--rate",
                                     std::to_string(cps),
                                     "--buffer",
                                     std::to_string(r->heldKb << 10),
                                     "--status-file",
                                     status.string(),
                                     "--",
                                     "sh",
                                     "-c",
                                     r->send ? "cd in && exec rz -q" : "exec sz -q SLOW.BIN",
                                     "---"};
    if (r->kobalin) {
        argv.insert(argv.end(), {kBin + "/kobalin", "/LINE", "STDIO", "SPEED",
                                 std::to_string(r->bits), "/DT", "0"});
        if (r->send)
            argv.insert(argv.end(), {"SZ", "SLOW.BIN"});
        else
            argv.insert(argv.end(), {"RZ", "in"});
    } else {
        argv.insert(argv.end(),
                    {"sh", "-c", r->send ? "exec sz -q SLOW.BIN" : "cd in && exec rz -q"});
    }
    const Clock::time_point start = Clock::now();
    const pid_t sim = support::SpawnQuiet(argv, dir, -1, -1);
    const bench::ChildResult sr = bench::Wait(sim, static_cast<int>(targetSeconds * 6 + 90), 5);
    r->seconds = Since(start);
    std::map<std::string, long long> st = support::ReadLinesimStatus(status.string());
    r->ok = sr.exitCode == 0 && st["a_exit"] == 0 && st["b_exit"] == 0 && st["timed_out"] == 0 &&
            bench::SameFile(dir / "in" / "SLOW.BIN", file);
    r->efficiency = static_cast<double>(size) / (r->seconds * cps);
    r->cpuPerMinute = st["b_cpu_us"] / 1e6 / r->seconds * 60;
    fs::remove_all(dir);
}

void Lines(int jobs, double seconds) {
    std::vector<Run> runs;
    for (bool send : {true, false})
        for (int bits : {2400, 9600})
            for (int held : {2, 8, 32})
                for (bool kobalin : {true, false}) runs.push_back({kobalin, send, bits, held});
    std::mutex m;
    size_t next = 0;
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (;;) {
                size_t i;
                {
                    std::lock_guard<std::mutex> g(m);
                    if (next == runs.size()) return;
                    i = next++;
                }
                DoRun(&runs[i], seconds, static_cast<int>(i));
            }
        });
    for (std::thread& w : workers) w.join();

    std::printf("lines: runs ok and efficiency (file bytes / seconds / line bytes a second)\n");
    std::printf("%-28s %-6s %-5s %14s %14s %8s\n", "pair", "bit/s", "held", "kobalin",
                "lrzsz->lrzsz", "points");
    int okK = 0, okL = 0, n = 0;
    double worstGap = 0;
    for (size_t i = 0; i + 1 < runs.size(); i += 2) {
        const Run& k = runs[i];
        const Run& l = runs[i + 1];
        ++n;
        okK += k.ok;
        okL += l.ok;
        const double gap = (l.efficiency - k.efficiency) * 100;
        worstGap = std::max(worstGap, gap);
        std::printf("%-28s %-6d %3dK %9s %4.1f%% %9s %4.1f%% %+8.1f\n",
                    k.send ? "kobalin SZ -> lrzsz rz" : "lrzsz sz -> kobalin RZ", k.bits, k.heldKb,
                    k.ok ? "ok" : "FAILED", k.efficiency * 100, l.ok ? "ok" : "FAILED",
                    l.efficiency * 100, -gap);
    }
    std::printf("kobalin ok %d/%d, lrzsz ok %d/%d, most points behind lrzsz %.1f (target <= 2)\n",
                okK, n, okL, n, worstGap);
    std::printf("\ncpu: processor seconds per minute of a 9600 bit/s transfer (mean of 3 lines)\n");
    for (bool send : {true, false}) {
        double k = 0, l = 0;
        int count = 0;
        for (const Run& r : runs)
            if (r.send == send && r.bits == 9600) {
                (r.kobalin ? k : l) += r.cpuPerMinute;
                count += r.kobalin;
            }
        std::printf("%-9s kobalin %.3f s/min   lrzsz %.3f s/min   (target kobalin <= lrzsz)\n",
                    send ? "sending" : "receiving", k / count, l / count);
    }
}

std::string Pane(const std::string& socket) {
    return support::TmuxRun(socket, "capture-pane -p -t t");
}

void Keys() {
    const fs::path dir =
        fs::temp_directory_path() / ("kobalin-slowbench-keys-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
    bench::MakeRandomFile(dir, "BIG.BIN", 200000);
    const fs::path link = dir / "line";
    const pid_t sim = support::SpawnQuiet(
        {kBin + "/tests/linesim", "--quiet", "--timeout", "300", "--rate", "960", "--buffer",
         "8192", "--pty-link", link.string(), "--", "sh", "-c", "cd in && exec rz -q"},
        dir, -1, -1);
    for (int i = 0; i < 500 && !fs::exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string socket = "kobalin-slowbench-" + std::to_string(getpid());
    support::TmuxRun(
        socket, "new-session -d -s t -x 80 -y 25 " +
                    support::ShellQuote("cd " + dir.string() + " && " + kBin + "/kobalin /LINE " +
                                        link.string() + " SPEED 9600 SZ BIG.BIN; sleep 600"));
    const Clock::time_point begun = Clock::now();
    while (Pane(socket).find("Sending data at") == std::string::npos && Since(begun) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // F1 shows the send list, F4 the parameters: each key's screen in turn.
    const std::regex f1("║ BIG\\.BIN +200000   SENDING"), f4("║ Press F4 to update display");
    std::vector<double> delays;
    for (int i = 0; i < 20; ++i) {
        const bool one = i % 2 == 0;
        const Clock::time_point sent = Clock::now();
        support::TmuxRun(socket, std::string("send-keys -t t ") + (one ? "F1" : "F4"));
        while (!std::regex_search(Pane(socket), one ? f1 : f4) && Since(sent) < 10) {
        }
        delays.push_back(Since(sent) * 1000);
    }
    support::TmuxRun(socket, "kill-server");
    kill(sim, SIGTERM);
    bench::Wait(sim, 10);
    fs::remove_all(dir);
    std::printf("\nkeys: key-to-screen delay while sending at 9600 bit/s, 20 keys\n");
    std::printf("median %.0f ms, worst %.0f ms (target < 200 ms)\n", bench::Median(delays),
                *std::max_element(delays.begin(), delays.end()));
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    int jobs = 4;
    double seconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--only")
            only = argv[i + 1];
        else if (a == "--jobs")
            jobs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--seconds")
            seconds = std::max(5.0, std::atof(argv[i + 1]));
    }
    if (std::system("command -v sz >/dev/null && command -v rz >/dev/null && "
                    "command -v tmux >/dev/null") != 0) {
        std::fprintf(stderr, "slowline_bench: lrzsz and tmux are needed\n");
        return 1;
    }
    if (only.empty() || only == "lines") Lines(jobs, seconds);
    if (only.empty() || only == "keys") Keys();
    return 0;
}
