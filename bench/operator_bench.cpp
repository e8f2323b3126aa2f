// Throughput of kobalin SZ -> lrzsz rz on an unrestricted pty pair, with
// kobalin in a real terminal (tmux), untouched and while an operator types:
// function keys that redraw the work area (F1, F2, F4, F6, Alt-D), the
// arrows and plain characters, one key every --gap milliseconds. The traffic
// view (F5) is left out: it shows every byte by design.
//
// Usage: operator_bench [--runs N] [--mib N] [--gap MS]
// Prints the median MB/s of each kind of run and their ratio (target: the
// typed run within 10% of the untouched one).
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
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
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";

struct Options {
    int runs = 3;
    int mib = 32;
    int gapMs = 50;
};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One transfer; returns MB/s, or 0 when it failed or took too long.
double OneRun(const fs::path& work, const std::string& data, bool typing, int gapMs, int serial) {
    const fs::path out = work / ("out" + std::to_string(serial));
    fs::create_directories(out);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
    const std::string slavePath = ttyname(slave);
    const std::string socket =
        "kobalin-opbench-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    const Clock::time_point start = Clock::now();
    const pid_t rz = support::SpawnQuiet({"rz", "-q"}, out, master, master);
    const std::string command = "cd " + work.string() + "; " + kKobalin + " /LINE " + slavePath +
                                " /DELAYTIME 0 SZ data.bin; sleep 30";
    support::TmuxRun(socket, "new-session -d -s t -x 80 -y 25 " + support::ShellQuote(command));

    std::atomic<bool> done{false};
    std::thread typist([&] {
        static const char* const kKeys[] = {"F1", "Down", "Up", "F2", "a", "F4", "F6", "M-d", "x"};
        size_t i = 0;
        while (typing && !done.load()) {
            support::TmuxRun(socket,
                             std::string("send-keys -t t ") + kKeys[i++ % std::size(kKeys)]);
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    });
    int status = -1;
    bool ended = false;
    while (SecondsSince(start) < 300) {
        if (waitpid(rz, &status, WNOHANG) == rz) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = SecondsSince(start);
    done = true;
    typist.join();
    if (!ended) {
        kill(rz, SIGKILL);
        waitpid(rz, &status, 0);
    }
    support::TmuxRun(socket, "kill-server");
    close(master);
    close(slave);
    std::error_code ec;
    const bool whole = fs::file_size(out / "data.bin", ec) == data.size() && !ec;
    fs::remove_all(out, ec);
    if (!ended || !whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return static_cast<double>(data.size()) / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    bench::ReadIntOptions(
        argc, argv, {{"--runs", &opt.runs, 1}, {"--mib", &opt.mib, 1}, {"--gap", &opt.gapMs, 5}});
    if (!bench::HaveTmuxAndRz("operator_bench")) return 1;
    char tmpl[] = "/tmp/kobalin-opbench-XXXXXX";
    const fs::path work = mkdtemp(tmpl);
    std::string data(static_cast<size_t>(opt.mib) << 20, '\0');
    std::mt19937 rng(11);
    for (char& c : data) c = static_cast<char>(rng());
    std::ofstream(work / "data.bin", std::ios::binary) << data;

    std::vector<double> quiet, typed;
    int serial = 0;
    for (int r = 0; r < opt.runs; ++r) {
        // Alternating, so that a change in the machine's load hits both kinds.
        quiet.push_back(OneRun(work, data, false, opt.gapMs, ++serial));
        typed.push_back(OneRun(work, data, true, opt.gapMs, ++serial));
        std::printf("run %d: untouched %.2f MB/s, typing %.2f MB/s\n", r + 1, quiet.back(),
                    typed.back());
        std::fflush(stdout);
    }
    const double q = bench::Median(quiet), t = bench::Median(typed);
    std::printf("kobalin SZ -> lrzsz rz, %d MiB over a pty pair, a key every %d ms\n", opt.mib,
                opt.gapMs);
    std::printf("  untouched  %8.2f MB/s (median of %d)\n", q, opt.runs);
    std::printf("  typing     %8.2f MB/s (median of %d)\n", t, opt.runs);
    std::printf("  ratio      %8.3f (target >= 0.90)\n", q > 0 ? t / q : 0.0);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
