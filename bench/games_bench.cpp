// KoTetris during a transfer: kobalin SZ -> lrzsz rz through the line
// simulator at 9600 bit/s (960 bytes a second), kobalin in a real terminal
// (tmux), once untouched and once with KoTetris running the whole time and
// a key every 100 ms (a new game whenever one ends).
//
// Usage: games_bench [--runs N] [--seconds S] [--gap MS]
// Prints, for each kind of run, the transfer's efficiency (the cps of the
// DSZ log over 960) and kobalin's processor time per second of the run, and
// the differences: the game's cost in efficiency points (target: under 1)
// and in processor milliseconds per second.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/files.h"
#include "tests/support/lrzsz_line.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";
constexpr int kRate = 960;

struct Options {
    int runs = 1;
    int seconds = 30;
    int gapMs = 100;
};

struct Figures {
    double efficiency = 0;  // percent of the line's rate
    double cpuMsPerSecond = 0;
};

// User and system time of a process so far, in seconds; -1 once it is gone.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return -1;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 to 13 come first; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The cps of the DSZ log's line for the file, or 0.
double LoggedCps(const fs::path& log) {
    std::smatch m;
    const std::string text = support::ReadFile(log);
    static const std::regex re(" ([0-9]+) cps");
    return std::regex_search(text, m, re) ? std::atof(m[1].str().c_str()) : 0;
}

Figures OneRun(const Options& o, bool game, int run) {
    support::TempDir dir("games-bench");
    fs::create_directories(dir / "in");
    const size_t size = static_cast<size_t>(o.seconds) * kRate;
    support::WriteFile(dir / "tetris.bin", support::RandomBytes(size, 70 + run));
    support::LrzszOverLine rz(KOBALIN_BIN_DIR, dir.path, {"--rate", std::to_string(kRate)}, {"rz"},
                              dir / "in");
    const std::string exe = "env DSZLOG=" + (dir / "dsz.log").string() + " " + kKobalin;
    support::TmuxProgram t(exe, dir.path, "/LINE " + rz.link + " SPEED 9600 /DT 0 SZ tetris.bin");
    support::WaitUntil([&] { return !support::ReadFile(dir / "pid").empty(); }, 10);
    const pid_t pid = std::atoi(support::ReadFile(dir / "pid").c_str());
    const Clock::time_point start = Clock::now();
    std::mt19937 rng(static_cast<uint32_t>(run));
    const char* const keys[] = {"Left", "Right", "Up", "Space", "j", "l", "k"};
    double cpu = 0, busySeconds = 0;
    int games = 0;
    auto arrived = [&] {
        std::error_code ec;
        return fs::file_size(dir / "in/tetris.bin", ec) == size && !ec;
    };
    // Keys until the file is there; then the program ends by itself.
    for (int sent = 0; t.Running() && support::SecondsSince(start) < o.seconds * 4 + 60; ++sent) {
        // Processor time and duration up to the file's arrival: the idle wait after it is no part.
        if (busySeconds == 0) {
            const double now = ProcessCpuSeconds(pid);
            if (now >= 0) cpu = now;
            if (arrived()) busySeconds = support::SecondsSince(start);
        }
        if (game && busySeconds == 0) {
            // A game that ended starts again; the look costs a capture, so once a second.
            if (sent % 10 == 0) {
                const std::string text = t.Text();
                if (text.find("Game Over!") != std::string::npos ||
                    text.find("Dwn-Arrow") == std::string::npos) {
                    t.Keys("F8");
                    t.Keys("5");
                    ++games;
                }
            }
            t.Keys(keys[rng() % std::size(keys)]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(o.gapMs));
    }
    // Untouched, the program ends as soon as the file is there.
    if (busySeconds == 0) busySeconds = support::SecondsSince(start);
    Figures f;
    f.efficiency = 100.0 * LoggedCps(dir / "dsz.log") / kRate;
    f.cpuMsPerSecond = busySeconds > 0 ? 1000.0 * cpu / busySeconds : 0;
    if (game) std::printf("  run %d: %d games of KoTetris\n", run + 1, games);
    if (!bench::SameFile(dir / "in/tetris.bin", dir / "tetris.bin"))
        std::printf("  run %d: the file did not arrive whole\n", run);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--runs") o.runs = std::max(1, v);
        if (a == "--seconds") o.seconds = std::max(5, v);
        if (a == "--gap") o.gapMs = std::max(10, v);
    }
    std::vector<double> effPlain, effGame, cpuPlain, cpuGame;
    for (int r = 0; r < o.runs; ++r) {
        const Figures plain = OneRun(o, false, r), game = OneRun(o, true, r);
        effPlain.push_back(plain.efficiency);
        cpuPlain.push_back(plain.cpuMsPerSecond);
        effGame.push_back(game.efficiency);
        cpuGame.push_back(game.cpuMsPerSecond);
        std::printf("run %d: untouched %.1f %% %.1f ms/s, KoTetris %.1f %% %.1f ms/s\n", r + 1,
                    plain.efficiency, plain.cpuMsPerSecond, game.efficiency, game.cpuMsPerSecond);
    }
    const double e0 = bench::Median(effPlain), e1 = bench::Median(effGame);
    const double c0 = bench::Median(cpuPlain), c1 = bench::Median(cpuGame);
    std::printf("9600 bit/s, %d s file, a key every %d ms, median of %d:\n", o.seconds, o.gapMs,
                o.runs);
    std::printf("  efficiency untouched      %6.1f %%\n", e0);
    std::printf("  efficiency with KoTetris  %6.1f %%   (%.1f points; target under 1)\n", e1,
                e0 - e1);
    std::printf("  processor time            %6.1f ms/s untouched, %.1f ms/s playing\n", c0, c1);
    std::printf("  the game costs            %6.1f ms of processor time a second\n", c1 - c0);
    return 0;
}
