// What the transfer benchmarks share: a child's exit with the processor
// time and memory it used, a byte-for-byte comparison of two files without
// reading either whole, a large seeded random file, and the median of the
// runs.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct ChildResult {
    int exitCode = -1;
    double cpuSeconds = 0;  // user + system
    long maxRssKib = 0;
    std::chrono::steady_clock::time_point exitedAt;  // within a poll of the exit
};

namespace detail {
inline void Fill(ChildResult* r, int status, const struct rusage& ru) {
    r->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r->cpuSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                    ru.ru_stime.tv_usec / 1e6;
    r->maxRssKib = ru.ru_maxrss;
    r->exitedAt = std::chrono::steady_clock::now();
}
}  // namespace detail

// Waits for a child, polling every `pollMs`; past `seconds` it is killed
// (exit code -1, as for any signal).
inline ChildResult Wait(pid_t pid, int seconds, int pollMs = 2) {
    using Clock = std::chrono::steady_clock;
    ChildResult r;
    int status = 0;
    struct rusage ru {};
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (wait4(pid, &status, WNOHANG, &ru) != pid) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &ru);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    detail::Fill(&r, status, ru);
    return r;
}

// Waits for two children at once, so each exit time is seen as it happens;
// past `seconds` both are killed.
inline void WaitBoth(pid_t a, pid_t b, int seconds, ChildResult* ra, ChildResult* rb,
                     int pollMs = 1) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    bool aDone = false, bDone = false;
    while (!aDone || !bDone) {
        int status = 0;
        struct rusage ru {};
        if (!aDone && wait4(a, &status, WNOHANG, &ru) == a) {
            detail::Fill(ra, status, ru);
            aDone = true;
        }
        if (!bDone && wait4(b, &status, WNOHANG, &ru) == b) {
            detail::Fill(rb, status, ru);
            bDone = true;
        }
        if (aDone && bDone) break;
        if (Clock::now() > deadline) {
            if (!aDone) *ra = Wait(a, 0);
            if (!bDone) *rb = Wait(b, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

// Whether both files exist and hold the same bytes.
inline bool SameFile(const fs::path& got, const fs::path& want) {
    std::ifstream a(got, std::ios::binary), b(want, std::ios::binary);
    if (!a || !b) return false;
    std::vector<char> x(1 << 16), y(1 << 16);
    for (;;) {
        a.read(x.data(), x.size());
        b.read(y.data(), y.size());
        if (a.gcount() != b.gcount()) return false;
        if (a.gcount() == 0) return true;
        if (memcmp(x.data(), y.data(), a.gcount()) != 0) return false;
    }
}

// `dir/name` filled with `bytes` random bytes, the same every run.
inline fs::path MakeRandomFile(const fs::path& dir, const std::string& name, size_t bytes) {
    fs::path path = dir / name;
    std::ofstream f(path, std::ios::binary);
    std::mt19937_64 gen(42);
    std::vector<uint64_t> block(8192);
    for (size_t done = 0; done < bytes;) {
        for (uint64_t& w : block) w = gen();
        size_t n = std::min(bytes - done, block.size() * 8);
        f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    return path;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench
