// The line simulator between two copies of kobalin that each open a device:
// both of its sides are ptys linked at `a` and `b` in `dir`, each for one
// copy's /LINE. With `record` it writes what it delivered each way
// ("trace") and the bits it flipped ("faults") for ReadWire. It runs until
// the object ends.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace support {

struct LinkedLine {
    pid_t pid = -1;
    std::filesystem::path a, b, trace, faults;
    LinkedLine(const std::string& binDir, const std::filesystem::path& dir,
               const std::vector<std::string>& options, bool record = false, int seconds = 900)
        : a(dir / "line-a"), b(dir / "line-b") {
        std::vector<std::string> argv = {binDir + "/tests/linesim", "--quiet", "--timeout",
                                         std::to_string(seconds)};
        if (record) {
            trace = dir / "trace";
            faults = dir / "faults";
            argv.insert(argv.end(), {"--trace", trace.string(), "--fault-log", faults.string()});
        }
        argv.insert(argv.end(), {"--pty-link-a", a.string(), "--pty-link", b.string()});
        argv.insert(argv.end(), options.begin(), options.end());
        pid = SpawnQuiet(argv, dir.string(), -1, -1);
        WaitUntil([&] { return Ready(); }, 10);
    }
    ~LinkedLine() {
        kill(pid, SIGTERM);
        WaitExit(pid, 10);
    }
    LinkedLine(const LinkedLine&) = delete;
    LinkedLine& operator=(const LinkedLine&) = delete;
    bool Ready() const { return std::filesystem::exists(a) && std::filesystem::exists(b); }
};

// What went each way (0: a to b, 1: b to a) on a recorded line: the bytes
// delivered, and what was sent (the flips undone) with the offsets of the
// flipped bytes.
struct Wire {
    std::string delivered[2], sent[2];
    std::vector<size_t> flips[2];
};

inline Wire ReadWire(const LinkedLine& line) {
    Wire w;
    std::istringstream trace(ReadFile(line.trace));
    for (std::string secs, dir, hex; trace >> secs >> dir >> hex;) {
        std::string& to = w.delivered[dir == "ab" ? 0 : 1];
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            to.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    for (int d = 0; d < 2; ++d) w.sent[d] = w.delivered[d];
    std::istringstream faults(ReadFile(line.faults));
    size_t offset;
    for (std::string dir, was, now; faults >> dir >> offset >> was >> now;) {
        const int d = dir == "ab" ? 0 : 1;
        w.flips[d].push_back(offset);
        if (offset < w.sent[d].size())
            w.sent[d][offset] = static_cast<char>(std::stoi(was, nullptr, 16));
    }
    return w;
}

}  // namespace support
