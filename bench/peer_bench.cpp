// Two copies of kobalin against each other, beside lrzsz against itself.
//
//   peer_bench [slow] [fast]     (both when no word is given)
//
// slow: a 9600 bit/s line (linesim --rate 960, a modem-sized buffer) and a
//       256 KiB random file; the figure is the effective rate, file bytes
//       over the whole run's time, divided by 960. Between the copies KOTURBO
//       and big blocks are agreed (the main logs' options are printed).
// fast: an unrestricted pty pair and a 64 MiB random file; throughput and
//       the CPU time of both programs per MiB.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace fs = std::filesystem;

namespace {

using bench::SameFile;

const std::string kBin = KOBALIN_BIN_DIR;

std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

void RandomFile(const fs::path& p, size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    std::ofstream(p, std::ios::binary) << s;
}

std::string Options(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t at = text.rfind("OPTIONS: ");
    return at == std::string::npos ? "?" : text.substr(at + 9, text.find('\r', at) - at - 9);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Dirs {
    fs::path root, src, out, wa, wb;
    Dirs() {
        char tmpl[] = "/tmp/kobalin-peerbench-XXXXXX";
        root = mkdtemp(tmpl);
        src = root / "src";
        out = root / "out";
        wa = root / "wa";
        wb = root / "wb";
        for (const fs::path& p : {src, out, wa, wb}) fs::create_directories(p);
    }
    ~Dirs() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void Fresh() {
        fs::remove_all(out);
        fs::create_directories(out);
        for (const fs::path& w : {wa, wb}) fs::remove(w / "KOBALIN.LOG");
    }
};

// The two programs of a pair, as shell words: the sender sends `file`, the
// receiver stores it in `out`; each runs in its own work directory.
struct Pair {
    std::string name, sender, receiver;
};

Pair Copies(const Dirs& d, const fs::path& file, int speed) {
    const std::string common =
        Quoted(kBin + "/kobalin") + " /LINE STDIO SPEED " + std::to_string(speed) + " /DT 0 ";
    return {
        "kobalin -> kobalin",
        "env -C " + Quoted(d.wa.string()) + " " + common + "SZ " + Quoted("C:" + file.string()),
        "env -C " + Quoted(d.wb.string()) + " " + common + "RZ " + Quoted("C:" + d.out.string())};
}

Pair Lrzsz(const Dirs& d, const fs::path& file) {
    return {"lrzsz sz -> rz", "sz -q " + Quoted(file.string()),
            "env -C " + Quoted(d.out.string()) + " rz -q"};
}

void Slow(Dirs& d) {
    const size_t size = 256 << 10;
    const fs::path file = d.src / "SLOW.BIN";
    RandomFile(file, size, 9600);
    std::printf("9600 bit/s line (linesim --rate 960 --buffer 1024), %zu-byte random file\n", size);
    for (const Pair& p : {Copies(d, file, 9600), Lrzsz(d, file)}) {
        d.Fresh();
        const std::string cmd = Quoted(kBin + "/tests/linesim") +
                                " --quiet --rate 960 --buffer 1024 --timeout 900 -- " + p.sender +
                                " --- " + p.receiver + " 2>/dev/null";
        auto start = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        const double secs = Seconds(start);
        const bool ok = rc == 0 && SameFile(d.out / "SLOW.BIN", file);
        std::printf("  %-20s %7.1f s  %6.1f cps  %.4f of 960%s", p.name.c_str(), secs, size / secs,
                    size / secs / 960.0, ok ? "" : "  (FAILED)");
        if (p.name[0] == 'k')
            std::printf("  options: %s / %s", Options(d.wa / "KOBALIN.LOG").c_str(),
                        Options(d.wb / "KOBALIN.LOG").c_str());
        std::printf("\n");
    }
}

struct Usage {
    double wall = 0, cpuSender = 0, cpuReceiver = 0;
    bool ok = false;
};

double CpuSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// Runs the pair over one pty: the sender on the slave, the receiver on the master.
Usage OverPty(const Pair& p) {
    Usage u;
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return u;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    auto start = std::chrono::steady_clock::now();
    auto spawn = [&](const std::string& cmd, int fd) {
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            dup2(fd, 0);
            dup2(fd, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            for (int i = 3; i < 1024; ++i) close(i);
            execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    pid_t rp = spawn(p.receiver, master);
    pid_t sp = spawn(p.sender, slave);
    int status = 0, sStatus = 0, rStatus = 0;
    rusage ru;
    for (int left = 2; left > 0; --left) {
        pid_t pid = wait4(-1, &status, 0, &ru);
        if (pid == sp) {
            u.cpuSender = CpuSeconds(ru);
            sStatus = status;
            close(slave);  // the receiver sees the line drop only after its own end
        } else if (pid == rp) {
            u.cpuReceiver = CpuSeconds(ru);
            rStatus = status;
        }
    }
    u.wall = Seconds(start);
    close(master);
    u.ok = WIFEXITED(sStatus) && WEXITSTATUS(sStatus) == 0 && WIFEXITED(rStatus) &&
           WEXITSTATUS(rStatus) == 0;
    return u;
}

void Fast(Dirs& d) {
    const size_t size = size_t{64} << 20;
    const fs::path file = d.src / "FAST.BIN";
    RandomFile(file, size, 64);
    std::printf("unrestricted pty pair, 64 MiB random file\n");
    for (const Pair& p : {Copies(d, file, 38400), Lrzsz(d, file)}) {
        d.Fresh();
        Usage u = OverPty(p);
        u.ok = u.ok && SameFile(d.out / "FAST.BIN", file);
        const double mib = size / double(1 << 20);
        std::printf(
            "  %-20s %6.2f s  %7.2f MiB/s  CPU per MiB: sender %5.1f ms, receiver %5.1f ms%s",
            p.name.c_str(), u.wall, mib / u.wall, 1000 * u.cpuSender / mib,
            1000 * u.cpuReceiver / mib, u.ok ? "" : "  (FAILED)");
        if (p.name[0] == 'k') std::printf("  options: %s", Options(d.wa / "KOBALIN.LOG").c_str());
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool slow = argc == 1, fast = argc == 1;
    for (int i = 1; i < argc; ++i) {
        slow |= std::strcmp(argv[i], "slow") == 0;
        fast |= std::strcmp(argv[i], "fast") == 0;
    }
    Dirs d;
    if (fast) Fast(d);
    if (slow) Slow(d);
    return 0;
}
