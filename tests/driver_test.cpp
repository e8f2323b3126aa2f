// The kobalin program as a user and a BBS see it: real processes, headless
// and in a real terminal (tmux), with the exit code, the closing lines, the
// terminal left as it was found and the configuration block in the executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_block.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"
#include "tests/support/probe_clock.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";
const std::string kProbe = std::string(KOBALIN_BIN_DIR) + "/tests/kobalin_probe";
const std::string kDataDir = std::string(KOBALIN_SOURCE_DIR) + "/tests/data/driver";
constexpr char kSignature[] = "KTVQ9CBM";

using namespace support;

std::string Closing(int code) {
    return "Kobalin version 1.60\nOperation completed.\n\nExiting with errorlevel " +
           std::to_string(code) + ".\n";
}

// A pty pair whose slave the program opens as its line, so the port opens
// at once and nothing waits for the missing COM1.
struct LinePty {
    int master = -1, slave = -1;
    std::string slavePath;
    LinePty() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) slavePath = ttyname(slave);
    }
    ~LinePty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// One tmux server of our own (its own socket, no user configuration) with
// one 80x25 pane running a shell command.
//
// The pane's shell saves the terminal settings, runs kobalin in the
// background (its pid to a file), writes its exit code and the settings
// afterwards, and keeps the pane open for the capture. With `heldClock`
// the program is the probe, whose time of day moves only by `clock`.
struct Tmux {
    std::string socket;
    TempDir dir{"driver"};
    Clock::time_point started;
    std::unique_ptr<ProbeClock> clock;
    explicit Tmux(const std::string& kobalinArgs, bool heldClock = false) {
        socket = TmuxSocketName("driver");
        const std::string d = dir.path.string();
        if (heldClock) clock = std::make_unique<ProbeClock>(dir.path);
        const std::string program = heldClock ? clock->Environment() + kProbe : kKobalin;
        const std::string command = "cd " + d + " && stty -g > stty.before; " + program + " " +
                                    kobalinArgs + " & echo $! > pid; wait $!; echo $? > rc; " +
                                    "stty -g > stty.after; sleep 600";
        started = Clock::now();
        Run("new-session -d -s t -x 80 -y 25 " + ShellQuote(command));
    }
    ~Tmux() { Run("kill-server"); }
    std::string Run(const std::string& args) const { return TmuxRun(socket, args); }
    std::vector<std::string> Capture() const { return SplitLines(Run("capture-pane -p -t t")); }
    std::string Text() const { return Run("capture-pane -p -t t"); }
    void Keys(const std::string& keys) const { Run("send-keys -t t " + keys); }
    std::string Format(const std::string& format) const {
        std::string out = Run("display-message -p -t t " + ShellQuote(format));
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Waits until the pane shows `text`; false after `seconds`.
    bool WaitFor(const std::string& text, double seconds) const {
        return WaitUntil([&] { return Text().find(text) != std::string::npos; }, seconds);
    }
    fs::path File(const std::string& name) const { return dir.path / name; }
    // Waits until the shell has written `name`; false after `seconds`.
    bool WaitForFile(const std::string& name, double seconds) const {
        return WaitUntil([&] { return fs::exists(File(name)) && !ReadFile(File(name)).empty(); },
                         seconds);
    }
};

int PaneExitCode(const Tmux& t) {
    return std::atoi(ReadFile(t.File("rc")).c_str());
}
pid_t PanePid(const Tmux& t) {
    return std::atoi(ReadFile(t.File("pid")).c_str());
}

// The terminal as the shell had it: same settings, main screen, cursor shown.
void ExpectTerminalRestored(const Tmux& t) {
    ASSERT_TRUE(t.WaitForFile("stty.after", 3));
    EXPECT_EQ(ReadFile(t.File("stty.before")), ReadFile(t.File("stty.after")));
    EXPECT_EQ(t.Format("#{alternate_on}"), "0");
    EXPECT_EQ(t.Format("#{cursor_flag}"), "1");
}

const char* const kFrameTop =
    "╔═════════════════════════════════════════════════════════════════════════════╗";
const char* const kDivider =
    "╠═════════════════════════════════════════════════════════════════════════════╣";
const char* const kMenuBorder =
    "╚═══1-TRAN 2-RECV 3-SDOS 4-PARM 5-VIEW 6-MESG 7-CHAT 8-GAME 9-MAIL 10-EXIT════╝";

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

TEST(DriverHelp, ALoneHelpWordPrintsTheHelpAndExitsWithOne) {
    TempDir dir{"driver"};
    const std::string golden = ReadFile(kDataDir + "/help.txt");
    ASSERT_FALSE(golden.empty());
    for (const char* word : {"/HELP", "/help", "/Help"}) {
        Result r = RunHeadless(kKobalin, {word}, dir.path, 10);
        EXPECT_EQ(r.code, 1) << word;
        EXPECT_EQ(r.out, golden) << word;
        EXPECT_EQ(r.err, "") << word;
    }
    // No port, no logs, nothing else.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(DriverHelp, HelpFollowedByAWordIsAnOrdinaryRun) {
    TempDir dir{"driver"};
    LinePty line;
    ASSERT_FALSE(line.slavePath.empty());
    // The receive finds no sender: a failed transfer, so errorlevel 1.
    Result r = RunHeadless(kKobalin, {"/help", "/LINE", line.slavePath, "rz"}, dir.path, 120, 4000);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("Kobalin command line options help"), std::string::npos);
    EXPECT_NE(r.out.find(Closing(1)), std::string::npos) << r.out;
}

TEST(DriverHeadless, NoWordsEndsAfterExitDelayWithErrorlevelZero) {
    TempDir dir{"driver"};
    // A transfer list left by an earlier run is removed.
    std::ofstream(dir.path / "KOXFER$$.LST") << "stale";
    Result r = RunHeadless(kKobalin, {}, dir.path, 30);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Closing(0));
    EXPECT_EQ(r.err, "");
    // ExitDelay 2, plus the 2 s pause when COM1 cannot be opened; well short of 15.
    EXPECT_LT(r.seconds, 8.0);
    EXPECT_GT(r.seconds, 0.9);
    EXPECT_FALSE(fs::exists(dir.path / "KOXFER$$.LST"));
}

TEST(DriverHeadless, WithTheLineOnStandardOutputTheClosingLinesGoToStandardError) {
    TempDir dir{"driver"};
    Result r = RunHeadless(kKobalin, {"/LINE", "STDIO"}, dir.path, 30);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Closing(0));
}

TEST(DriverHeadless, SignalDuringAWaitingReceiveEndsPromptlyWithErrorlevelOne) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        TempDir dir{"driver"};
        LinePty line;
        ASSERT_FALSE(line.slavePath.empty());
        Result r = RunHeadless(kKobalin, {"/LINE", line.slavePath, "RZ"}, dir.path, 30, 1500, sig);
        EXPECT_EQ(r.code, 1) << sig;
        EXPECT_EQ(r.out, Closing(1)) << sig;
        EXPECT_LT(r.seconds, 1.5 + 4.0) << sig;
    }
}

// Offset of the configuration block in an executable image, -1 when missing.
long BlockOffset(const std::string& image) {
    size_t at = image.find(kSignature);
    return at == std::string::npos || at == 0 ? -1 : static_cast<long>(at) - 1;
}

TEST(DriverConfigBlock, TheSignatureOccursOnceAtTheStartOfTheDefaultBlock) {
    const std::string image = ReadFile(kKobalin);
    ASSERT_FALSE(image.empty());
    size_t first = image.find(kSignature);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(image.find(kSignature, first + 1), std::string::npos);
    long block = BlockOffset(image);
    ASSERT_GE(block, 0);
    ASSERT_LE(block + kConfigBlockSize, static_cast<long>(image.size()));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image.data()) + block;
    uint8_t defaults[kConfigBlockSize];
    ConfigDefaultBytes(defaults);
    EXPECT_EQ(std::memcmp(bytes, defaults, kConfigBlockSize), 0);
    // A few defaults by hand, so a wrong table cannot pass by agreeing with itself.
    struct Field {
        int offset, value;
    } fields[] = {
        {CfgSignatureLength, 8},
        {CfgComPort, 1},
        {CfgComPort + 1, 0},
        {CfgComSpeed, 2400 & 0xFF},
        {CfgComSpeed + 1, 2400 >> 8},
        {CfgInBufSize, 6144 & 0xFF},
        {CfgInBufSize + 1, 6144 >> 8},
        {CfgOutBufSize + 1, 512 >> 8},
        {CfgExitDelay, 2},
        {CfgTurboAllowed, 1},
        {CfgColourStatusLabels, 3},
        {CfgColourStatusValues, 15},
        {CfgColourChatActivity, 141},
        {CfgColourPageActivity, 141},
        {CfgColourScreenBack, 1},
        {428, 10},
        {429, 3},
        {430, 'Z'},
    };
    for (const Field& f : fields) EXPECT_EQ(bytes[f.offset], f.value) << f.offset;
}

TEST(DriverConfigBlock, APatchedExitDelayTakesEffect) {
    TempDir dir{"driver"};
    LinePty line;
    ASSERT_FALSE(line.slavePath.empty());
    std::string image = ReadFile(kKobalin);
    long block = BlockOffset(image);
    ASSERT_GE(block, 0);
    constexpr int kPatchedDelay = 7;
    image[block + CfgExitDelay] = static_cast<char>(kPatchedDelay);
    const fs::path copy = dir.path / "kobalin";
    std::ofstream(copy, std::ios::binary) << image;
    fs::permissions(copy, fs::perms::owner_all);

    // The pty line opens at once, so the run lasts ExitDelay seconds (the
    // clock counts whole seconds: one less at worst).
    Result patched = RunHeadless(copy, {"/LINE", line.slavePath}, dir.path, 30);
    EXPECT_EQ(patched.code, 0);
    EXPECT_EQ(patched.out, Closing(0));
    EXPECT_GT(patched.seconds, kPatchedDelay - 1.1);
    EXPECT_LT(patched.seconds, kPatchedDelay + 2.0);

    Result original = RunHeadless(kKobalin, {"/LINE", line.slavePath}, dir.path, 30);
    EXPECT_EQ(original.code, 0);
    EXPECT_LT(original.seconds, 2 + 2.0);
}

// Waits for the start screen in the pane and checks the frame and its lines.
void ExpectStartScreen(const Tmux& t) {
    ASSERT_TRUE(t.WaitFor("10-EXIT", 10)) << t.Text();
    std::vector<std::string> rows = t.Capture();
    ASSERT_GE(rows.size(), 25u) << t.Text();
    EXPECT_EQ(rows[0], kFrameTop);
    EXPECT_EQ(rows[7], kDivider);
    EXPECT_EQ(rows[24], kMenuBorder);
    for (int r : {1, 6, 8, 23}) {
        EXPECT_TRUE(StartsWith(rows[r], "║")) << r << ": " << rows[r];
        EXPECT_NE(rows[r].find("║", 1), std::string::npos) << r << ": " << rows[r];
    }
    EXPECT_TRUE(StartsWith(rows[8], "║Kobalin version 1.60 ")) << rows[8];
    EXPECT_TRUE(StartsWith(rows[10], "║WARNING! No transfer command-line options were specified."))
        << rows[10];
    EXPECT_TRUE(
        StartsWith(rows[11], "║Type KOBALIN /HELP for a quick listing or see KOBALIN.DOC for a"))
        << rows[11];
    EXPECT_TRUE(StartsWith(rows[12], "║more complete discussion.")) << rows[12];
}

bool Alive(pid_t pid) {
    return pid > 0 && kill(pid, 0) == 0;
}

// On the held clock: the countdown at `left` seconds runs down to 1, and
// the run ends with the last.
void RunDownTheCountdown(const Tmux& t, int left) {
    ASSERT_TRUE(t.clock->Move(left - 1));
    EXPECT_TRUE(t.WaitFor("Kobalin will exit in 1 seconds.", 5)) << t.Text();
    EXPECT_FALSE(fs::exists(t.File("rc"))) << "ended with a second left";
    ASSERT_TRUE(t.clock->Move(1));
    ASSERT_TRUE(t.WaitForFile("rc", 10)) << t.Text();
}

TEST(DriverTerminal, StartScreenThenEndAfterExitDelayWithTheTerminalRestored) {
    Tmux t("", true);
    ExpectStartScreen(t);
    // ExitDelay 2, not the 15 s of the inactivity timeout.
    ASSERT_TRUE(t.WaitFor("Kobalin will exit in 2 seconds.", 10)) << t.Text();
    RunDownTheCountdown(t, 2);
    EXPECT_EQ(PaneExitCode(t), 0);
    EXPECT_NE(t.Text().find("Kobalin version 1.60\nOperation completed.\n\nExiting with "
                            "errorlevel 0."),
              std::string::npos)
        << t.Text();
    ExpectTerminalRestored(t);
}

// On the held clock: the exit delay alone leaves 2 seconds; a key gives
// 15 again, so three seconds later 12 are left, and the run ends when the
// last one has gone.
TEST(DriverTerminal, AKeyRestartsAFullFifteenSecondWait) {
    Tmux t("", true);
    ExpectStartScreen(t);
    ASSERT_TRUE(t.WaitFor("Kobalin will exit in 2 seconds.", 10)) << t.Text();
    t.Keys("F4");  // its screen shows that the key was taken
    ASSERT_TRUE(t.WaitFor("Press F4 to update display", 5)) << t.Text();
    ASSERT_TRUE(t.clock->Move(3));
    EXPECT_TRUE(t.WaitFor("Kobalin will exit in 12 seconds.", 5)) << t.Text();
    RunDownTheCountdown(t, 12);
    EXPECT_EQ(PaneExitCode(t), 0);
    ExpectTerminalRestored(t);
}

TEST(DriverTerminal, F10ThenYEndsTheRun) {
    Tmux t("");
    ExpectStartScreen(t);
    t.Keys("F10");
    ASSERT_TRUE(t.WaitFor("Verify exit of program by pressing \"Y\"", 5)) << t.Text();
    // "n" leaves the run going: the parameters screen that F4 asks for
    // after it comes up, and then the prompt again.
    t.Keys("n");
    t.Keys("F4");
    ASSERT_TRUE(t.WaitFor("Press F4 to update display", 5)) << t.Text();
    EXPECT_FALSE(fs::exists(t.File("rc")));
    t.Keys("F10");
    ASSERT_TRUE(t.WaitFor("Verify exit of program by pressing \"Y\"", 5)) << t.Text();
    t.Keys("y");
    ASSERT_TRUE(t.WaitForFile("rc", 3)) << t.Text();
    EXPECT_EQ(PaneExitCode(t), 0);
    EXPECT_NE(t.Text().find("Exiting with errorlevel 0."), std::string::npos) << t.Text();
    ExpectTerminalRestored(t);
}

TEST(DriverTerminal, F10ThenYDuringAReceiveEndsWithErrorlevelOne) {
    LinePty line;
    ASSERT_FALSE(line.slavePath.empty());
    Tmux t("/LINE " + line.slavePath + " RZ");
    ASSERT_TRUE(t.WaitFor("10-EXIT", 10)) << t.Text();
    EXPECT_EQ(t.Text().find("WARNING!"), std::string::npos);
    t.Keys("F10");
    ASSERT_TRUE(t.WaitFor("Verify exit", 5)) << t.Text();
    t.Keys("Y");
    ASSERT_TRUE(t.WaitForFile("rc", 5)) << t.Text();
    EXPECT_EQ(PaneExitCode(t), 1);
    EXPECT_NE(t.Text().find("Exiting with errorlevel 1."), std::string::npos) << t.Text();
    ExpectTerminalRestored(t);
}

TEST(DriverTerminal, SigtermRestoresTheTerminalAndNamesTheExitCode) {
    Tmux t("", true);  // the held clock keeps the run going
    ExpectStartScreen(t);
    ASSERT_TRUE(Alive(PanePid(t)));
    kill(PanePid(t), SIGTERM);
    ASSERT_TRUE(t.WaitForFile("rc", 5)) << t.Text();
    EXPECT_EQ(PaneExitCode(t), 0);
    EXPECT_NE(t.Text().find("Exiting with errorlevel 0."), std::string::npos) << t.Text();
    ExpectTerminalRestored(t);
}

TEST(DriverTerminal, AFatalErrorStillRestoresTheTerminalAndFails) {
    Tmux t("", true);  // the held clock keeps the run going
    ExpectStartScreen(t);
    ASSERT_TRUE(Alive(PanePid(t)));
    kill(PanePid(t), SIGSEGV);  // what a crash delivers
    ASSERT_TRUE(t.WaitForFile("rc", 5)) << t.Text();
    EXPECT_EQ(PaneExitCode(t), 1);
    EXPECT_NE(t.Text().find("Exiting with errorlevel 1."), std::string::npos) << t.Text();
    ExpectTerminalRestored(t);
}

TEST(DriverTerminal, ALineOnTheTerminalLeavesTheScreenAlone) {
    // The line is the pane's own tty, as when a terminal program starts
    // kobalin on its connection: nothing is drawn there, and the closing
    // lines go to standard error.
    Tmux t("/LINE STDIO < /dev/tty");
    ASSERT_TRUE(t.WaitForFile("rc", 10)) << t.Text();
    EXPECT_EQ(PaneExitCode(t), 0);
    std::string text = t.Text();
    EXPECT_EQ(text.find("10-EXIT"), std::string::npos) << text;
    EXPECT_NE(text.find("Kobalin version 1.60\nOperation completed.\n\nExiting with errorlevel 0."),
              std::string::npos)
        << text;
    ExpectTerminalRestored(t);
}

TEST(DriverTerminal, APortThatCannotOpenIsReportedAndTheRunGoesOn) {
    Tmux t("PORT 0", true);  // the held clock: the run ends when the test moves it
    ASSERT_TRUE(t.WaitFor("Unable to open port", 5)) << t.Text();
    std::vector<std::string> rows = t.Capture();
    ASSERT_GE(rows.size(), 25u);
    // Column 50 of line 5 (the frame character counts as one column).
    EXPECT_EQ(rows[4].find("Unable to open port"), std::string("║").size() + 48) << rows[4];
    // After the pause the work area is cleared; the frame and the message stay.
    ASSERT_TRUE(WaitUntil([&] { return t.Text().find("WARNING!") == std::string::npos; }, 10))
        << t.Text();
    rows = t.Capture();
    ASSERT_GE(rows.size(), 25u);
    EXPECT_EQ(rows[0], kFrameTop);
    EXPECT_EQ(rows[24], kMenuBorder);
    EXPECT_NE(rows[4].find("Unable to open port"), std::string::npos);
    // Then the run goes on as any other: ExitDelay's two seconds, counted
    // from after the pause.
    ASSERT_TRUE(t.WaitFor("Kobalin will exit in 2 seconds.", 10)) << t.Text();
    RunDownTheCountdown(t, 2);
    EXPECT_EQ(PaneExitCode(t), 0);
    ExpectTerminalRestored(t);
    // The reason waited for the restored screen, where it stays readable.
    const std::string text = t.Text();
    EXPECT_NE(text.find("kobalin: Unable to open port 0: no such port\nKobalin version 1.60"),
              std::string::npos)
        << text;
}

}  // namespace
