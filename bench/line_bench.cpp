// Throughput of the serial driver over real links: bytes go in through
// ComWriteByte on one port and come out through ComReadByte on another port
// whose line is the other end of the link. Prints one line per link: its
// name and MB/s.
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "serial/com.h"

namespace {

constexpr int kSender = 5, kReceiver = 4;
constexpr uint16_t kRing = 65535;

// Seconds for `bytes` bytes from the sender port to the receiver port; < 0 on failure.
double Measure(const std::string& senderLine, const std::string& receiverLine, size_t bytes) {
    ComInitTables();
    ComSetPortLine(kSender, senderLine);
    ComSetPortLine(kReceiver, receiverLine);
    if (!ComOpen(kSender, kRing, kRing) || !ComOpen(kReceiver, kRing, kRing)) {
        std::fprintf(stderr, "line_bench: %s\n", ComOpenError().c_str());
        ComCloseAll();
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([bytes] {
        for (size_t i = 0; i < bytes; ++i) ComWriteByte(kSender, static_cast<uint8_t>(i));
    });
    uint8_t expected = 0;
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i) wrong += ComReadByte(kReceiver) != expected++;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    ComCloseAll();
    ComSetPortLine(kSender, "");
    ComSetPortLine(kReceiver, "");
    if (wrong != 0) {
        std::fprintf(stderr, "line_bench: %zu bytes arrived wrong\n", wrong);
        return -1;
    }
    return seconds;
}

void Report(const char* name, size_t bytes, double seconds) {
    if (seconds < 0)
        std::printf("%s failed\n", name);
    else
        std::printf("%s %.1f\n", name, bytes / seconds / 1e6);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
    const size_t socketBytes = megabytes << 20;
    Report("socketpair", socketBytes,
           Measure("FD:" + std::to_string(sv[0]), "FD:" + std::to_string(sv[1]), socketBytes));
    close(sv[0]);
    close(sv[1]);

    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    const size_t ptyBytes = (megabytes / 4) << 20;
    Report("openpty", ptyBytes, Measure(name, "FD:" + std::to_string(master), ptyBytes));
    close(master);
    close(slave);
    return 0;
}
