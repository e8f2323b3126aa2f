// Line faults and line helpers for the relays that carry a transfer between
// lrzsz and kobalin: bit errors, bursts of garbage and lost bytes from a
// seeded generator, a modem-sized socket buffer, a raw pty pair, and the
// positions that the hex headers on the wire carry.
#pragma once

#include <pty.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace support {

// Faults on the way from the sender to the receiver.
struct Noise {
    double bitErrors = 0;  // chance per byte of one flipped bit
    int burstEvery = 0;    // mean bytes between bursts of garbage (0: none)
    int burstLength = 0;   // garbage bytes per burst
    double drops = 0;      // chance per byte of being lost
    uint32_t seed = 1;
    bool Any() const { return bitErrors > 0 || burstEvery > 0 || drops > 0; }
};

// One kind of noise of a table of transfer cases, with the case's name.
struct NoiseCase {
    const char* name;
    Noise noise;
};
inline void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

// `in` as the faulty line delivers it, drawing from `gen`.
inline void Spoil(const Noise& noise, std::mt19937& gen, const uint8_t* in, ssize_t n,
                  std::string* out) {
    std::uniform_real_distribution<double> chance(0, 1);
    out->clear();
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        if (noise.drops > 0 && chance(gen) < noise.drops) continue;
        if (noise.bitErrors > 0 && chance(gen) < noise.bitErrors) b ^= 1 << (gen() % 8);
        out->push_back(static_cast<char>(b));
        if (noise.burstEvery > 0 && gen() % noise.burstEvery == 0) {
            for (int k = 0; k < noise.burstLength; ++k) out->push_back(static_cast<char>(gen()));
        }
    }
}

// A modem line holds a few kilobytes in flight, not a socket's megabyte; with
// more, every repositioning throws away far more than a real line would.
inline void SmallBuffers(int fd, int size = 4096) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// A pty pair whose slave is raw, as a line to a modem is; the slave's path
// into `name` (at least 128 bytes). 0, or -1 as openpty gives it.
inline int OpenRawPty(int* master, int* slave, char* name) {
    if (openpty(master, slave, name, nullptr, nullptr) != 0) return -1;
    struct termios t;
    tcgetattr(*slave, &t);
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
    return 0;
}

// The status file linesim writes: "key value" lines.
inline std::map<std::string, long long> ReadLinesimStatus(const std::string& path) {
    std::map<std::string, long long> status;
    std::ifstream f(path);
    std::string key;
    long long value;
    while (f >> key >> value) status[key] = value;
    return status;
}

// One value of a linesim status text (as ReadFile gives it); -1 if missing.
inline long long LinesimStatusValue(const std::string& status, const std::string& key) {
    std::istringstream in(status);
    std::string k;
    long long v;
    while (in >> k >> v)
        if (k == key) return v;
    return -1;
}

// Positions of the hex headers of `type` in a byte stream.
inline std::vector<int64_t> HexHeaderPositions(const std::string& wire, int type) {
    std::vector<int64_t> out;
    char lead[8];
    snprintf(lead, sizeof lead,
             "**\x18"
             "B%02x",
             type);
    for (size_t at = wire.find(lead); at != std::string::npos; at = wire.find(lead, at + 1)) {
        if (at + 15 > wire.size()) break;
        int64_t pos = 0;
        for (int i = 3; i >= 0; --i)
            pos = pos * 256 + std::stoi(wire.substr(at + 6 + 2 * i, 2), nullptr, 16);
        out.push_back(pos);
    }
    return out;
}

}  // namespace support
