// A tmux server of a test's own: its own socket name, no user
// configuration, commands run through popen with their output returned;
// and a pane of such a server running one program, read as text.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"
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

// One tmux server of its own with an 80x25 pane running `exe` with `args`
// in `dir`; the pane's shell writes the program's exit code to "rc" there
// and stays open.
struct TmuxProgram {
    std::string socket;
    std::filesystem::path dir;
    TmuxProgram(const std::string& exe, const std::filesystem::path& cwd, const std::string& args)
        : dir(cwd) {
        socket = TmuxSocketName("pane");
        const std::string command = "cd " + dir.string() + "; " + exe + " " + args +
                                    " & echo $! > pid; wait $!; echo $? > rc; sleep 600";
        Run("new-session -d -s t -x 80 -y 25 " + ShellQuote(command));
    }
    ~TmuxProgram() {
        const pid_t pid = std::atoi(ReadFile(dir / "pid").c_str());
        if (pid > 0 && !std::filesystem::exists(dir / "rc")) kill(pid, SIGKILL);
        Run("kill-server");
    }
    TmuxProgram(const TmuxProgram&) = delete;
    TmuxProgram& operator=(const TmuxProgram&) = delete;
    std::string Run(const std::string& args) const { return TmuxRun(socket, args); }
    std::string Text() const { return Run("capture-pane -p -t t"); }
    std::vector<std::string> Rows() const { return SplitLines(Text()); }
    void Keys(const std::string& keys) const { Run("send-keys -t t " + keys); }
    void Literal(const std::string& text) const { Run("send-keys -t t -l " + ShellQuote(text)); }
    // Waits until the pane shows `text`; false after `seconds`.
    bool WaitFor(const std::string& text, double seconds = 10) const {
        return WaitUntil([&] { return Text().find(text) != std::string::npos; }, seconds);
    }
    // Waits until the pane's text matches `pattern`.
    bool WaitForMatch(const std::string& pattern, double seconds) const {
        const std::regex re(pattern);
        return WaitUntil([&] { return std::regex_search(Text(), re); }, seconds);
    }
    // Waits until a row of the work area (screen rows 9-24) matches `pattern`.
    bool WaitForWorkRow(const std::string& pattern, double seconds = 10) const {
        const std::regex re(pattern);
        return WaitUntil(
            [&] {
                const std::vector<std::string> rows = Rows();
                for (size_t i = 8; i < rows.size() && i < 24; ++i)
                    if (std::regex_search(rows[i], re)) return true;
                return false;
            },
            seconds);
    }
    // Exit code of the program once it has ended; -1 after `seconds`.
    int WaitExit(double seconds) const {
        std::string rc;
        if (!WaitUntil([&] { return !(rc = ReadFile(dir / "rc")).empty(); }, seconds)) return -1;
        return std::atoi(rc.c_str());
    }
    bool Running() const { return ReadFile(dir / "rc").empty(); }
};

}  // namespace support
