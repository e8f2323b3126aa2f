#include "tests/support/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace support {

void Relay::Start() {
    up = std::thread([this] { Pump(senderFd, receiverFd, true); });
    down = std::thread([this] { Pump(receiverFd, senderFd, false); });
}

void Relay::Pump(int from, int to, bool fromTheSender) {
    using Clock = std::chrono::steady_clock;
    std::mt19937 gen(noise.seed);
    std::string raw(readSize, '\0'), spoilt;
    Clock::time_point next = Clock::now();
    while (!stop) {
        struct pollfd p = {from, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(from, raw.data(), raw.size());
        if (n <= 0) break;
        if (fromTheSender && hangUpAfter >= 0 && sentCount + n > hangUpAfter) break;
        if (keep) {
            std::lock_guard<std::mutex> lock(mu);
            (fromTheSender ? fromSender : fromReceiver).append(raw.data(), n);
        }
        if (fromTheSender) sentCount += n;
        const char* buf = raw.data();
        if (fromTheSender && noise.Any()) {
            Spoil(noise, gen, reinterpret_cast<const uint8_t*>(raw.data()), n, &spoilt);
            buf = spoilt.data();
            n = static_cast<ssize_t>(spoilt.size());
        }
        if (bytesPerSecond > 0) {
            const Clock::time_point now = Clock::now();
            if (next < now) next = now;
            next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(n / bytesPerSecond));
            std::this_thread::sleep_until(next);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buf + done, n - done);
            if (w <= 0) return HangUp();
            done += w;
        }
    }
    // One side went away, or the hang-up point came: the other sees the line drop.
    HangUp();
}

void Relay::HangUp() {
    if (hungUp.exchange(true)) return;
    stop = true;
    const int null = open("/dev/null", O_RDWR);
    dup2(null, senderFd);
    dup2(null, receiverFd);
    close(null);
}

void Relay::Finish() {
    stop = true;
    if (up.joinable()) up.join();
    if (down.joinable()) down.join();
    for (int* fd : {&senderFd, &receiverFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::string Relay::Sent() {
    std::lock_guard<std::mutex> lock(mu);
    return fromSender;
}

std::string Relay::Received() {
    std::lock_guard<std::mutex> lock(mu);
    return fromReceiver;
}

}  // namespace support
