// Files for tests: the fixtures under tests/data, a temporary directory removed with everything in
// it, whole-file reads and writes, seeded random contents, modification times, and a comparison of
// file contents that fails without printing megabytes. Header-only, so the end-to-end tests, the
// unit tests and the benchmarks can all use it without another library.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace support {

namespace fs = std::filesystem;

// A fixture under tests/data, found from where this header stands.
inline std::string DataPath(const std::string& rel) {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind("/support/")) + "/data/" + rel;
}

// A fresh directory /tmp/kobalin-<tag>-XXXXXX, removed at the end even where
// a test took away its permissions.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& tag = "test") {
        std::string tmpl = "/tmp/kobalin-" + tag + "-XXXXXX";
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return path / name; }
};

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces the file with `bytes`.
inline void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// `n` bytes from a Mersenne twister seeded with `seed`: the same every run.
inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

inline void SetMtime(const fs::path& p, int64_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

// Seconds since 1970 of the file's last change; -1 when it is missing.
inline int64_t Mtime(const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// `text` cut at its newlines, without them.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares file contents: on a difference, the sizes and the first offset.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << i;
}

}  // namespace support
