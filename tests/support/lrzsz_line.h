// lrzsz on the far side of the line simulator: the command (sz or rz) runs
// in `cwd` behind linesim, whose other side is a pty linked at `link` for
// kobalin to open with /LINE. The simulator ends with the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace support {

struct LrzszOverLine {
    pid_t pid = -1;
    std::string link;
    LrzszOverLine(const std::string& binDir, const std::filesystem::path& dir,
                  const std::vector<std::string>& lineOptions,
                  const std::vector<std::string>& command, const std::filesystem::path& cwd) {
        link = (dir / "line").string();
        std::vector<std::string> argv = {
            binDir + "/tests/linesim", "--quiet", "--timeout", "120", "--pty-link", link};
        argv.insert(argv.end(), lineOptions.begin(), lineOptions.end());
        argv.push_back("--");
        argv.insert(argv.end(), command.begin(), command.end());
        int devNull = open("/dev/null", O_RDWR);
        pid = Spawn(argv, cwd.string(), devNull, devNull, devNull);
        close(devNull);
        WaitUntil([this] { return std::filesystem::exists(link); }, 10);
    }
    ~LrzszOverLine() {
        kill(pid, SIGKILL);
        WaitExit(pid, 5);
    }
    LrzszOverLine(const LrzszOverLine&) = delete;
    LrzszOverLine& operator=(const LrzszOverLine&) = delete;
};

}  // namespace support
