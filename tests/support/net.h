// Loopback ports for tests and benchmarks that run servers: a port that is
// free now, and whether something listens on one, found out without a
// connection (a telnet server serves every connection it accepts).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace support {

// A loopback port that is free now (the kernel's choice for port 0).
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Whether a socket listens on the IPv4 port, from /proc/net/tcp.
inline bool Listening(int port) {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    char want[8];
    std::snprintf(want, sizeof want, "%04X", port);
    std::getline(f, line);  // the column heads
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == want)
            return true;
    }
    return false;
}

}  // namespace support
