// A tmux server of a test's own: its own socket name, no user
// configuration, commands run through popen with their output returned.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/process.h"

namespace support {

// A socket name no other test or run uses at the same time.
inline std::string TmuxSocketName(const std::string& tag) {
    static int serial = 0;
    return "kobalin-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

// Runs tmux with `args` on the server at `socket`; its standard output.
inline std::string TmuxRun(const std::string& socket, const std::string& args) {
    return CommandOutput("tmux -L " + socket + " -f /dev/null " + args + " 2>/dev/null");
}

}  // namespace support
