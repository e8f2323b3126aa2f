// Frame layer throughput over a real line (a socketpair or a pty pair behind
// the serial driver on port 5): SendData of random 1024-byte subpackets with
// CRC-32, and ReadData of the same bytes played back, in both escape modes.
// Prints payload MB/s and CPU nanoseconds per payload byte of this process
// (the driver's I/O thread included). Then the read time-outs in real time:
// ReadByte(1) on a silent line (a tenth of a second) and ReadByte(3) while
// 30000 bytes of ours sit behind a far end that reads nothing (0.3 s, not
// held up by the queue).
//
// Usage: frame_bench [--mib N] [--pty]
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config_block.h"
#include "config/run.h"
#include "console/status_window.h"
#include "platform/clock.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "tests/support/far_end.h"
#include "zmodem/frame.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double mbPerSecond;
    double cpuNsPerByte;
};

void Print(const char* what, const Figures& f) {
    std::printf("  %-28s %8.1f MB/s  %6.2f cpu ns/byte\n", what, f.mbPerSecond, f.cpuNsPerByte);
}

template <typename Work>
Figures Measure(size_t payload, Work work) {
    double cpu0 = CpuSeconds();
    auto t0 = Clock::now();
    work();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = CpuSeconds() - cpu0;
    return {static_cast<double>(payload) / seconds / 1e6, cpu * 1e9 / static_cast<double>(payload)};
}

// Milliseconds that `read` took.
template <typename Read>
double Took(Read read) {
    auto t0 = Clock::now();
    read();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Every module the frame layer touches at its start, the link at `speed`.
void ResetModules(uint16_t speed) {
    ConfigRestoreDefaults();
    ComInitTables();
    IntakeReset();
    FrameReset();
    StatusWindowReset();
    Run = RunState{};
    SetLinkSpeed(speed);
}

void TimeOuts() {
    ResetModules(2400);
    FarEnd far;
    if (!OpenLink(LinkKind::SocketPair, 16384, 16384, &far)) return;
    std::printf("read time-outs, socketpair\n");
    int r = 0;
    double ms = Took([&] { r = ReadByte(1); });
    std::printf("  %-28s %8.1f ms (result %d)\n", "ReadByte(1), silent line", ms, r);
    // A small kernel queue that the far end never reads, and our bytes behind it.
    const int size = 4096;
    setsockopt(far.nearFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(far.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const std::string data(30000, 'd');
    size_t queued = 0;
    for (int spins = 0; queued < data.size() && spins < 1000; ++spins) {
        queued += ComWriteBlock(5, reinterpret_cast<const uint8_t*>(data.data()) + queued,
                                static_cast<int>(data.size() - queued));
        if (queued < data.size() && !ComMakeRoom(5)) DelayMs(1);
    }
    ms = Took([&] { r = ReadByte(3); });
    std::printf("  %-28s %8.1f ms (result %d, %zu bytes queued)\n", "ReadByte(3), stuck output", ms,
                r, queued);
    ComCloseAll();
}

}  // namespace

int main(int argc, char** argv) {
    int mib = 64;
    LinkKind kind = LinkKind::SocketPair;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) mib = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--pty")) kind = LinkKind::Pty;
    }
    constexpr int kBlock = 1024;
    const int blocks = mib * 1024;
    std::vector<uint8_t> data(static_cast<size_t>(kBlock) * 64);
    std::mt19937 rng(1);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const size_t payload = static_cast<size_t>(blocks) * kBlock;

    std::printf("frame layer, %s, %d MiB of random data in %d-byte subpackets, CRC-32\n",
                LinkName(kind), mib, kBlock);
    for (uint8_t mode : {EscapeStandard, EscapeTurbo}) {
        ResetModules(38400);
        FarEnd far;
        if (!OpenLink(kind, 32768, 32768, &far)) {
            std::fprintf(stderr, "cannot open the line\n");
            return 1;
        }
        SetTxHighWater(32768 * 9 / 10);
        SetEscapeMode(mode);
        Frame.UseCrc32 = true;

        // Send: a thread keeps the far end drained and keeps the bytes for playback.
        std::string wire;
        std::atomic<bool> sending{true};
        std::thread drain([&] {
            for (;;) {
                std::string got = ReadFor(far.fd, 1 << 16, 20);
                if (got.empty() && !sending) return;
                wire += got;
            }
        });
        Figures sent = Measure(payload, [&] {
            for (int i = 0; i < blocks; i++)
                SendData(&data[static_cast<size_t>(i % 64) * kBlock], kBlock, ZCRCG);
            ComWaitDrained();
        });
        sending = false;
        drain.join();

        // Receive: the far end plays the bytes back.
        std::thread feed([&] { WriteAll(far.fd, wire); });
        Frame.RxFrameKind = 'C';
        static uint8_t buf[kMaxSubpacket];
        size_t got = 0;
        Figures received = Measure(payload, [&] {
            while (got < payload) {
                int r = ReadData(buf, kMaxSubpacket);
                if (r != GOTCRCG) {
                    std::fprintf(stderr, "ReadData gave %d after %zu bytes\n", r, got);
                    break;
                }
                got += Frame.RxCount;
            }
        });
        feed.join();
        const char* name = mode == EscapeStandard ? "standard" : "KOTURBO";
        Print((std::string("SendData, ") + name).c_str(), sent);
        Print((std::string("ReadData, ") + name).c_str(), received);
        ComCloseAll();
    }
    TimeOuts();
    return 0;
}
