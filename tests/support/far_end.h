// Far ends of real lines for the serial tests: a socketpair, an openpty
// pair, a TCP connection on 127.0.0.1 (TCP: and LISTEN:), and the byte
// helpers that drive them with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/config_block.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "serial/com.h"

enum class LinkKind { SocketPair, Pty, Tcp, Listen };

inline const char* LinkName(LinkKind kind) {
    static const char* const kNames[] = {"SocketPair", "Pty", "Tcp", "Listen"};
    return kNames[static_cast<int>(kind)];
}

// The far end of port 5's line; the near end belongs to the driver.
struct FarEnd {
    int fd = -1;
    int nearFd = -1;  // the socketpair's other half, handed over as FD:n
    ~FarEnd() { Close(); }
    void Close() {
        if (fd >= 0) close(fd);
        if (nearFd >= 0) close(nearFd);
        fd = nearFd = -1;
    }
};

inline int ListeningSocket(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

inline int ConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens port 5 (ComPort) over a new line of the given kind; false when any step fails.
inline bool OpenLink(LinkKind kind, uint16_t inSize, uint16_t outSize, FarEnd* far) {
    CfgSetWord(CfgComPort, 5);
    switch (kind) {
        case LinkKind::SocketPair: {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
            far->fd = sv[0];
            far->nearFd = sv[1];
            ComSetLine("FD:" + std::to_string(sv[1]));
            return ComOpen(5, inSize, outSize);
        }
        case LinkKind::Pty: {
            int master = -1, slave = -1;
            char name[128];
            if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
            far->fd = master;
            ComSetLine(name);
            const bool ok = ComOpen(5, inSize, outSize);
            close(slave);  // the driver has its own descriptor of the slave
            return ok;
        }
        case LinkKind::Tcp: {
            uint16_t port = 0;
            const int lfd = ListeningSocket(&port);
            if (lfd < 0) return false;
            ComSetLine("TCP:127.0.0.1:" + std::to_string(port));
            const bool ok = ComOpen(5, inSize, outSize);
            far->fd = ok ? accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            close(lfd);
            return ok && far->fd >= 0;
        }
        case LinkKind::Listen: {
            uint16_t port = 0;
            const int probe = ListeningSocket(&port);  // a free port number
            if (probe < 0) return false;
            close(probe);
            ComSetLine("LISTEN:" + std::to_string(port));
            // The far end calls as soon as the line listens; the kernel
            // completes the call before the line accepts it.
            static uint16_t listenPort;
            static int* callerFd;
            listenPort = port;
            callerFd = &far->fd;
            LineSetCallbacks(
                {[](const std::string&) { *callerFd = ConnectLoopback(listenPort); }, nullptr});
            const bool ok = ComOpen(5, inSize, outSize);
            LineSetCallbacks({});
            return ok && far->fd >= 0;
        }
    }
    return false;
}

inline bool WriteAll(int fd, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

inline bool WriteAll(int fd, const std::string& s) {
    return WriteAll(fd, s.data(), s.size());
}

// Reads until `n` bytes have come or `timeoutMs` has passed.
inline std::string ReadFor(int fd, size_t n, int timeoutMs) {
    std::string got;
    const uint64_t end = MonotonicMs() + timeoutMs;
    while (got.size() < n) {
        const int64_t left = static_cast<int64_t>(end) - static_cast<int64_t>(MonotonicMs());
        if (left <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// Waits until the receive ring of `port` holds `n` bytes.
inline bool WaitInCount(int port, uint16_t n, int timeoutMs = 2000) {
    const uint64_t end = MonotonicMs() + timeoutMs;
    while (ComInCount(port) < n) {
        if (MonotonicMs() > end) return false;
        DelayMs(1);
    }
    return true;
}

template <typename Cond>
bool WaitUntil(Cond cond, int timeoutMs) {
    const uint64_t end = MonotonicMs() + timeoutMs;
    while (!cond()) {
        if (MonotonicMs() > end) return false;
        DelayMs(1);
    }
    return true;
}

// Waits until the program's end of a socketpair, `fd`, has read all that
// was written to it: the bytes are then in the driver's receive ring, where
// the engine finds them at its next look, however busy the machine is.
// False when they are still there after `timeoutMs`.
inline bool WaitUntilTaken(int fd, int timeoutMs = 10000) {
    return WaitUntil(
        [fd] {
            int unread = 0;
            return ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
        },
        timeoutMs);
}
