// Golden files: screens and logs compared with files under tests/data that
// were written from the program's texts and read over by a person. With
// KOBALIN_UPDATE_GOLDEN set, a file that differs is rewritten, the
// differing lines are printed and the test still fails, so that nothing
// is taken over unread; scripts/test.sh never sets it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace support {

// The lines of `text`, each without its '\n'.
inline std::vector<std::string> GoldenLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Line by line, "-" the golden file's line and "+" the new one.
inline std::string GoldenDifference(const std::string& want, const std::string& got) {
    const std::vector<std::string> a = GoldenLines(want), b = GoldenLines(got);
    std::string out;
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        const bool inA = i < a.size(), inB = i < b.size();
        if (inA && inB && a[i] == b[i]) continue;
        out += "line " + std::to_string(i + 1) + ":\n";
        if (inA) out += "- " + a[i] + "\n";
        if (inB) out += "+ " + b[i] + "\n";
    }
    if (out.empty() && want != got) out = "(only the line ends differ)\n";
    return out;
}

// Compares `got` with the golden file at `path`.
inline void ExpectGoldenFile(const std::string& path, const std::string& got) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream want;
    if (in) want << in.rdbuf();
    if (in && want.str() == got) return;
    if (getenv("KOBALIN_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << got;
        ADD_FAILURE() << "rewrote " << path << "; read the difference over:\n"
                      << GoldenDifference(want.str(), got);
        return;
    }
    ASSERT_TRUE(in) << "no golden file " << path;
    ADD_FAILURE() << path << " differs:\n" << GoldenDifference(want.str(), got);
}

}  // namespace support
