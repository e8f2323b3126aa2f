// What /TELNET costs on a fast link: two copies of kobalin over a loopback
// TCP connection (one listening and receiving, one connecting and sending),
// with and without /TELNET on both ends, taking turns run by run so that
// the machine's other load falls on both alike.
//
//   telnet_bench [--runs N] [--mib M]     (defaults: 5 runs, 64 MiB)
//
// Prints each run's throughput and the medians, and the telnet figure as a
// share of the plain one (the aim: within 10 %). The file is random, so about
// one byte in 256 is 0xFF and doubled on the wire.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/net.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = KOBALIN_BIN_DIR;
using support::FreePort;
using support::Listening;

pid_t Start(const std::vector<std::string>& args, const fs::path& cwd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// One transfer of `file`; MiB/s, or 0 when it failed.
double Run(const fs::path& root, const fs::path& file, bool telnet) {
    const fs::path out = root / "out", wa = root / "wa", wb = root / "wb";
    fs::remove_all(out);
    for (const fs::path& p : {out, wa, wb}) fs::create_directories(p);
    const int port = FreePort();
    const std::string kobalin = kBin + "/kobalin";
    std::vector<std::string> common = {"SPEED", "57600", "/DT", "0"};
    if (telnet) common.push_back("/TELNET");
    std::vector<std::string> rz = {kobalin, "/LINE", "LISTEN:127.0.0.1:" + std::to_string(port)};
    rz.insert(rz.end(), common.begin(), common.end());
    rz.insert(rz.end(), {"RZ", "C:" + out.string()});
    std::vector<std::string> sz = {kobalin, "/LINE", "TCP:127.0.0.1:" + std::to_string(port)};
    sz.insert(sz.end(), common.begin(), common.end());
    sz.insert(sz.end(), {"SZ", "C:" + file.string()});
    const pid_t receiver = Start(rz, wb);
    for (int i = 0; i < 2000 && !Listening(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    const pid_t sender = Start(sz, wa);
    bench::ChildResult rs, rr;
    bench::WaitBoth(sender, receiver, 600, &rs, &rr);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool ok = rs.exitCode == 0 && rr.exitCode == 0;
    for (const auto& e : fs::directory_iterator(out)) ok = ok && bench::SameFile(e.path(), file);
    return ok ? fs::file_size(file) / double(1 << 20) / secs : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    size_t mib = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--mib") == 0) mib = static_cast<size_t>(std::atoi(argv[i + 1]));
    }
    char tmpl[] = "/tmp/kobalin-telnetbench-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const fs::path file = bench::MakeRandomFile(root, "TELNET.BIN", mib << 20);
    std::printf("kobalin -> kobalin over loopback TCP, %zu MiB random file, %d runs each\n", mib,
                runs);
    std::vector<double> plain, telnet;
    for (int r = 0; r < runs; ++r) {
        plain.push_back(Run(root, file, false));
        telnet.push_back(Run(root, file, true));
        std::printf("  run %d: plain %7.2f MiB/s   /TELNET %7.2f MiB/s%s\n", r + 1, plain.back(),
                    telnet.back(), plain.back() == 0 || telnet.back() == 0 ? "  (FAILED)" : "");
    }
    const double p = bench::Median(plain), t = bench::Median(telnet);
    std::printf("median: plain %.2f MiB/s, /TELNET %.2f MiB/s: %.1f %% of plain\n", p, t,
                p > 0 ? 100 * t / p : 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
