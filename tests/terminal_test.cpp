// The console in a real terminal: screen_demo runs in a detached tmux session
// of 80x25; the pane's contents, the keys tmux sends and the terminal state
// after the demo ends are checked from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using namespace support;

// Polls `done` every 20 ms for at most `ms` milliseconds.
template <typename F>
bool WaitFor(F done, int ms = 5000) {
    return WaitUntil(done, ms / 1000.0, 20) || done();
}

// The SGR colours in force where `word` begins in a line of
// `capture-pane -e` output, as "fgN bgN blink" (parts left out when unset).
std::string ColoursAt(const std::string& line, const std::string& word) {
    int fg = 0, bg = 0;
    bool blink = false;
    for (size_t i = 0; i < line.size();) {
        if (line.compare(i, word.size(), word) == 0) {
            std::string s;
            if (fg) s += "fg" + std::to_string(fg);
            if (bg) s += std::string(s.empty() ? "" : " ") + "bg" + std::to_string(bg);
            if (blink) s += std::string(s.empty() ? "" : " ") + "blink";
            return s;
        }
        if (line.compare(i, 2, "\033[") != 0) {
            ++i;
            continue;
        }
        const size_t end = line.find('m', i);
        if (end == std::string::npos) break;
        std::stringstream params(line.substr(i + 2, end - i - 2));
        for (std::string p; std::getline(params, p, ';');) {
            const int n = atoi(p.c_str());
            if (n == 0)
                fg = bg = 0, blink = false;
            else if (n == 5)
                blink = true;
            else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97))
                fg = n;
            else if (n >= 40 && n <= 47)
                bg = n;
        }
        i = end + 1;
    }
    return "not found";
}

bool HaveTmux() {
    return system("tmux -V >/dev/null 2>&1") == 0;
}

class TmuxTerminal : public ::testing::Test {
   protected:
    std::string dir, socket;

    void SetUp() override {
        if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        char tmpl[] = "/tmp/kobalin-term-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        static std::atomic<int> counter{0};
        socket = "kobalin-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // The pane's shell notes the terminal settings before and after the
        // demo, then stays so the pane can still be inspected.
        std::ofstream script(dir + "/run.sh");
        script << "stty -g > " << dir << "/before\n"
               << KOBALIN_BIN_DIR << "/tests/screen_demo " << dir << " 20\n"
               << "echo $? > " << dir << "/rc.tmp && mv " << dir << "/rc.tmp " << dir << "/rc\n"
               << "stty -g > " << dir << "/after\n"
               << "exec sleep 60\n";
        script.close();
        Tmux("new-session -d -x 80 -y 25 -s demo 'sh " + dir + "/run.sh'");
        ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir + "/ready").empty(); }))
            << "the demo did not start";
    }

    void TearDown() override {
        if (socket.empty()) return;
        Tmux("kill-server");
        const std::string pid = ReadFile(dir + "/pid");
        if (!pid.empty()) kill(atoi(pid.c_str()), SIGKILL);  // only if it outlived its pane
        system(("rm -rf '" + dir + "'").c_str());
    }

    std::string Tmux(const std::string& args) {
        return CommandOutput("tmux -u -L " + socket + " -f /dev/null " + args + " 2>/dev/null");
    }
    std::string Keys() { return ReadFile(dir + "/keys"); }
    std::string PaneFlag(const char* name) {
        std::string v = Tmux(std::string("display-message -p -t demo '#{") + name + "}'");
        return v.substr(0, v.find('\n'));
    }
    // Sends one key and waits until the demo has reported it.
    void SendKey(const std::string& key, const std::string& expectLine) {
        const size_t before = Keys().size();
        Tmux("send-keys -t demo " + key);
        EXPECT_TRUE(WaitFor([&] { return Keys().size() > before; })) << key;
        EXPECT_EQ(Keys().substr(before), expectLine + "\n") << key;
    }
    bool Finished() { return !ReadFile(dir + "/rc").empty(); }
    void ExpectTerminalRestored() {
        ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir + "/after").empty(); }));
        EXPECT_EQ(ReadFile(dir + "/before"), ReadFile(dir + "/after"));
        EXPECT_EQ(PaneFlag("alternate_on"), "0");
        EXPECT_EQ(PaneFlag("cursor_flag"), "1");
    }
};

TEST_F(TmuxTerminal, PictureAppearsWhereTheModelHasIt) {
    EXPECT_EQ(ReadFile(dir + "/ready"), "terminal 25\n");
    EXPECT_EQ(PaneFlag("alternate_on"), "1");
    std::vector<std::string> rows;
    ASSERT_TRUE(WaitFor([&] {
        rows = SplitLines(Tmux("capture-pane -p -t demo"));
        return rows.size() >= 6 && rows[5].rfind("╚", 0) == 0;
    })) << "the box did not appear";
    std::string bar;
    for (int i = 0; i < 38; ++i) bar += "═";
    EXPECT_EQ(rows[0], "╔" + bar + "╗");
    const std::string pad(18, ' ');
    EXPECT_EQ(rows[1], "║ Kobalin screen demo" + pad + "║");
    EXPECT_EQ(rows[2], "║ blink ░▒▓█ ☺♥→ été " + pad + "║");
    EXPECT_EQ(rows[3], "╠" + bar + "╣");
    EXPECT_EQ(rows[4], "║ Keys below; q ends." + pad + "║");
    EXPECT_EQ(rows[5], "╚" + bar + "╝");

    // Colours: the title is yellow on blue, "blink" light red and blinking.
    const std::vector<std::string> coloured = SplitLines(Tmux("capture-pane -e -p -t demo"));
    ASSERT_GE(coloured.size(), 3u);
    EXPECT_EQ(ColoursAt(coloured[1], "Kobalin"), "fg93 bg44");
    EXPECT_EQ(ColoursAt(coloured[2], "blink"), "fg91 blink");
    EXPECT_EQ(ColoursAt(coloured[2], "\xe2\x96\x91"), "fg37 bg40");
}

TEST_F(TmuxTerminal, KeysArriveAsBiosCodes) {
    SendKey("F1", "0 59");
    SendKey("F10", "0 68");
    SendKey("Up", "0 72");
    SendKey("PPage", "0 73");
    SendKey("M-t", "0 20");
    SendKey("C-c", "3");
    SendKey("Enter", "13");
    SendKey("BSpace", "8");
    SendKey("Escape", "27");
    SendKey("é", "130");
    // The key log is drawn in its window too.
    std::vector<std::string> rows;
    EXPECT_TRUE(WaitFor([&] {
        rows = SplitLines(Tmux("capture-pane -p -t demo"));
        // Ten keys in a window of five rows: the latest is on its fourth.
        return rows.size() >= 14 && rows[12] == "  key 130";
    }));
    SendKey("q", "113");
    ASSERT_TRUE(WaitFor([&] { return Finished(); }));
    EXPECT_EQ(ReadFile(dir + "/rc"), "0\n");
    ExpectTerminalRestored();
}

TEST_F(TmuxTerminal, TerminalIsRestoredAfterSigterm) {
    const int pid = atoi(ReadFile(dir + "/pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return Finished(); }));
    EXPECT_EQ(ReadFile(dir + "/rc"), "143\n");
    ExpectTerminalRestored();
}

// In a forked child: runs the demo with standard input and output on
// /dev/null, so only the terminal it finds (or not) matters.
[[noreturn]] void ExecDemoOnNull(const std::string& dir) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    const std::string tool = std::string(KOBALIN_BIN_DIR) + "/tests/screen_demo";
    execl(tool.c_str(), tool.c_str(), dir.c_str(), "1", static_cast<char*>(nullptr));
    _exit(127);
}

TEST(HeadlessTerminal, RunsWithoutAnyTerminal) {
    char tmpl[] = "/tmp/kobalin-headless-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();  // no controlling terminal from here on
        ExecDemoOnNull(dir);
    }
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(dir + "/ready"), "headless\n");
    system(("rm -rf '" + dir + "'").c_str());
}

// Forks a child that leads a session on a new 80x25 pty, its controlling
// terminal, as a terminal window's shell does. In the child: 0, `*slave` the
// pty. In the parent: the child's pid (or -1), `*master` its other end, not
// blocking.
pid_t ForkOnTerminal(int* master, int* slave) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(master, slave, nullptr, nullptr, &ws) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(*slave, TIOCSCTTY, 0);
        return 0;
    }
    close(*slave);
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    return pid;
}

TEST(BackgroundTerminal, ABackgroundProcessLeavesTheTerminalAlone) {
    char tmpl[] = "/tmp/kobalin-background-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    int master = -1, slave = -1;
    const pid_t pid = ForkOnTerminal(&master, &slave);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The demo runs in a process group of its own, as `kobalin &` would.
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            ExecDemoOnNull(dir);
        }
        int status = 0;
        waitpid(child, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
    }
    int status = 0;
    char buf[4096];
    // A demo that took the terminal would be stopped by SIGTTOU: bounded wait.
    const bool ended = WaitFor(
        [&] {
            while (read(master, buf, sizeof buf) > 0) {
            }
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        10000);
    if (!ended) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(dir + "/ready"), "headless\n");
    system(("rm -rf '" + dir + "'").c_str());
}

// A caller's terminal program runs kobalin on its own terminal: the line is
// standard input and output and also the controlling terminal. The screen
// must stay off it, or its drawing would land amid the protocol's bytes.
TEST(LineTerminal, NoScreenIsDrawnOnALineThatIsTheTerminal) {
    char tmpl[] = "/tmp/kobalin-lineterm-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    WriteFile(dir + "/F.BIN", std::string(1000, 'x'));
    int master = -1, slave = -1;
    const pid_t pid = ForkOnTerminal(&master, &slave);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(slave, 0);
        dup2(slave, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        const std::string prog = std::string(KOBALIN_BIN_DIR) + "/kobalin";
        execl(prog.c_str(), prog.c_str(), "/LINE", "STDIO", "SPEED", "9600", "/DT", "0", "SZ",
              "F.BIN", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    char buf[4096];
    auto drain = [&] {
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, n);
    };
    // The ZRQINIT, then a receiver's cancel ends the run.
    const bool offered = WaitFor(
        [&] {
            drain();
            return out.find("**\x18" "B00") != std::string::npos;
        },
        10000);
    const std::string cancel(10, '\x18');
    if (write(master, cancel.data(), cancel.size()) < 0) ADD_FAILURE() << "write to the pty";
    int status = 0;
    const bool ended = WaitFor(
        [&] {
            drain();
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        10000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    drain();
    close(master);
    EXPECT_TRUE(offered);
    EXPECT_TRUE(ended);
    EXPECT_EQ(out.rfind("rz\r**\x18" "B00", 0), 0u) << out.substr(0, 80);
    EXPECT_EQ(out.find("\033["), std::string::npos);
    system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
