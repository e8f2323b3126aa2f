// A transfer's efficiency at 9600 bit/s while the operator works in SDOS:
// kobalin SZ -> lrzsz rz through the line simulator (960 bytes a second,
// 2 KiB in flight), kobalin in a real terminal (tmux). Untouched runs and
// busy ones take turns; in a busy run the operator enters SDOS, runs DIR
// with its pager and TYPE of a long text page by page, COPY of a 1 MiB
// file, then BROWSE with the arrows and PgDn, DIR and TYPE again, round
// and round until the file is sent.
// Efficiency is the Cps of the file in KOBALIN.LOG divided by 960.
//
// Usage: sdos_bench [--runs N] [--kib N]
// Prints the median efficiency of each kind of run and their difference
// (target: within 1 point).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";
const std::string kLinesim = std::string(KOBALIN_BIN_DIR) + "/tests/linesim";
constexpr double kLineBytesPerSecond = 960;

struct Options {
    int runs = 2;
    int kib = 128;
};

// What the busy operator types, one key every 150 ms; "s" and Ctrl-C end a
// pager or a typed line left over when the program was slower than the keys.
std::vector<std::string> Line(const std::string& text) {
    return {"-l " + support::ShellQuote(text), "Enter"};
}

std::vector<std::string> ListAndRead() {
    std::vector<std::string> s = Line("DIR");
    for (int i = 0; i < 3; ++i) s.push_back("c");
    s.insert(s.end(), {"s", "C-c"});
    for (const std::string& k : Line("TYPE TEXT.TXT")) s.push_back(k);
    for (int i = 0; i < 6; ++i) s.push_back("c");
    s.insert(s.end(), {"s", "C-c"});
    return s;
}

std::vector<std::string> Browse() {
    std::vector<std::string> s = Line("BROWSE TEXT.TXT");
    for (int i = 0; i < 4; ++i) s.push_back("Down");
    for (int i = 0; i < 4; ++i) s.push_back("NPage");
    s.insert(s.end(), {"Up", "q", "C-c"});
    return s;
}

// One transfer; the efficiency (0 when it failed).
double OneRun(const fs::path& work, bool busy, int serial) {
    const fs::path run = work / ("run" + std::to_string(serial));
    fs::create_directories(run / "out");
    fs::copy_file(work / "data.bin", run / "data.bin");
    fs::copy_file(work / "BIG.BIN", run / "BIG.BIN");
    fs::copy_file(work / "TEXT.TXT", run / "TEXT.TXT");
    for (int i = 0; i < 40; ++i) std::ofstream(run / ("F" + std::to_string(i))) << i;
    const fs::path link = run / "line";
    const std::string rz = "cd " + (run / "out").string() + " && stty raw -echo && exec rz -q";
    const pid_t sim =
        support::Spawn({kLinesim, "--quiet", "--pty", "--rate", "960", "--buffer", "2048",
                        "--timeout", "900", "--pty-link", link.string(), "--", "sh", "-c", rz},
                       run.string(), 0, 1, 2);
    for (int i = 0; i < 250 && !fs::exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string socket = support::TmuxSocketName("sdosbench");
    const std::string command = "cd " + run.string() + "; " + kKobalin + " /LINE " + link.string() +
                                " SPEED 9600 /DELAYTIME 0 SZ data.bin; echo done > rc";
    support::TmuxRun(socket, "new-session -d -s t -x 80 -y 25 " + support::ShellQuote(command));
    std::atomic<bool> done{false};
    double copySeconds = -1;
    std::thread operatorKeys([&] {
        if (!busy) return;
        auto keys = [&](const std::vector<std::string>& list) {
            for (const std::string& k : list) {
                if (done.load()) return;
                support::TmuxRun(socket, "send-keys -t t " + k);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        };
        // Into SDOS once the transfer runs.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        keys({"F3"});
        keys(ListAndRead());
        // The copy takes no keys while it runs: the next ones wait for its end.
        keys(Line("COPY BIG.BIN COPY.BIN"));
        const Clock::time_point copyStart = Clock::now();
        std::error_code ec;
        auto copied = [&] {
            const uintmax_t size = fs::file_size(run / "COPY.BIN", ec);
            return !ec && size >= (1u << 20);
        };
        while (!done.load() && !copied())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done.load()) copySeconds = support::SecondsSince(copyStart);
        while (!done.load()) {
            keys(Browse());
            keys(ListAndRead());
        }
    });
    // Keys restart the inactivity countdown: they stop once the file is there.
    const Clock::time_point start = Clock::now();
    std::error_code ec;
    while (fs::file_size(run / "out/data.bin", ec) != fs::file_size(run / "data.bin") &&
           support::SecondsSince(start) < 900)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    operatorKeys.join();
    // Out of a pager or a viewer, then the exit and its confirmation.
    support::TmuxRun(socket, "send-keys -t t s q C-c F10 Y");
    while (!fs::exists(run / "rc") && support::SecondsSince(start) < 960)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string pane = support::TmuxRun(socket, "capture-pane -p -t t");
    support::TmuxRun(socket, "kill-server");
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::ifstream log(run / "KOBALIN.LOG");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    std::smatch m;
    static const std::regex sent("\n data\\.bin +[0-9]+ +SENT +([0-9]+) ");
    const bool whole = bench::SameFile(run / "out/data.bin", run / "data.bin");
    double efficiency = 0;
    if (whole && std::regex_search(text, m, sent))
        efficiency = std::stod(m[1]) / kLineBytesPerSecond;
    const bool copied = bench::SameFile(run / "COPY.BIN", run / "BIG.BIN");
    if (busy && !copied)
        std::fprintf(stderr, "run %d: the 1 MiB COPY did not finish:\n%s\n", serial, pane.c_str());
    if (busy && copySeconds >= 0)
        std::printf("run %d: COPY of 1 MiB took %.1f s beside the transfer\n", serial, copySeconds);
    ec.clear();
    fs::remove_all(run, ec);
    return efficiency;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    bench::ReadIntOptions(argc, argv, {{"--runs", &opt.runs, 1}, {"--kib", &opt.kib, 8}});
    if (!bench::HaveTmuxAndRz("sdos_bench")) return 1;
    char tmpl[] = "/tmp/kobalin-sdosbench-XXXXXX";
    const fs::path work = mkdtemp(tmpl);
    bench::MakeRandomFile(work, "data.bin", static_cast<size_t>(opt.kib) * 1024);
    bench::MakeRandomFile(work, "BIG.BIN", 1 << 20);
    {
        std::ofstream text(work / "TEXT.TXT");
        for (int i = 1; i <= 2000; ++i) text << "line " << i << " of a text to page through\r\n";
    }
    std::vector<double> quiet, busy;
    int serial = 0;
    for (int r = 0; r < opt.runs; ++r) {
        quiet.push_back(OneRun(work, false, ++serial));
        busy.push_back(OneRun(work, true, ++serial));
        std::printf("run %d: untouched %.3f, with SDOS %.3f\n", r + 1, quiet.back(), busy.back());
        std::fflush(stdout);
    }
    const double q = bench::Median(quiet), b = bench::Median(busy);
    std::printf("kobalin SZ -> lrzsz rz at 9600 bit/s, %d KiB, efficiency (cps / 960)\n", opt.kib);
    std::printf("  untouched   %6.1f %%  (median of %d)\n", 100 * q, opt.runs);
    std::printf("  with SDOS   %6.1f %%  (DIR, TYPE, COPY of 1 MiB, BROWSE)\n", 100 * b);
    std::printf("  difference  %6.1f points (target: within 1)\n", 100 * (q - b));
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
