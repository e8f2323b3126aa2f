// What the benchmarks measure with: a byte-for-byte comparison of two files
// without reading either whole, a large seeded random file, and the median
// of the runs. No GoogleTest here: the benchmarks are programs of their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace support {

namespace fs = std::filesystem;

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

}  // namespace support
