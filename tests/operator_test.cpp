// The operator's keys in a real terminal (tmux) while kobalin sends to lrzsz
// rz over a pty pair through the line simulator (rate-limited, so the
// transfer lasts long enough to press keys during it): each function screen
// shows while the file keeps moving, an added upload goes out in the same
// run, the exit confirmation cancels a running transfer, and the inactivity
// countdown follows the keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/lrzsz_line.h"
#include "tests/support/probe_clock.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";
const std::string kLinesim = std::string(KOBALIN_BIN_DIR) + "/tests/linesim";
const std::string kProbe = std::string(KOBALIN_BIN_DIR) + "/tests/kobalin_probe";

using namespace support;

std::string Hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

bool HaveTools() {
    return std::system("command -v tmux >/dev/null 2>&1 && command -v rz >/dev/null 2>&1") == 0;
}

// The working directory of one run: the files to send, rz's directory and
// what the line carried towards rz.
struct RunDir {
    fs::path path;
    RunDir() {
        char tmpl[] = "/tmp/kobalin-operator-XXXXXX";
        path = mkdtemp(tmpl);
        fs::create_directories(path / "files");
        fs::create_directories(path / "out");
    }
    ~RunDir() { fs::remove_all(path); }
    fs::path operator/(const std::string& rel) const { return path / rel; }
};

// The line simulator with rz on its side A (what its side reads copied to
// tap.bin, for a look after a failure; the simulator's own record of what
// it delivered is line.trace) and side B a pty whose slave kobalin opens
// at `line`.
struct LineToRz {
    pid_t pid = -1;
    fs::path line;
    LineToRz(const RunDir& dir, int rate) : line(dir / "line") {
        const std::string rz =
            "cd " + (dir / "out").string() + " && stty raw -echo && tee -p ../tap.bin | rz -q";
        const std::vector<std::string> argv = {kLinesim,
                                               "--quiet",
                                               "--pty",
                                               "--rate",
                                               std::to_string(rate),
                                               "--timeout",
                                               "120",
                                               "--pty-link",
                                               line.string(),
                                               "--status-file",
                                               (dir / "status").string(),
                                               "--trace",
                                               (dir / "line.trace").string(),
                                               "--",
                                               "sh",
                                               "-c",
                                               rz};
        pid = fork();
        if (pid == 0) {
            setsid();
            const int devNull = open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2}) dup2(devNull, fd);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        WaitUntil([&] { return fs::exists(line); }, 2.0, 20);
    }
    ~LineToRz() {
        if (pid <= 0) return;
        kill(-pid, SIGTERM);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// What the line simulator delivered towards rz, from its trace: unlike what
// rz's side read, nothing of it is lost to rz's purges of its terminal.
std::string DeliveredToRz(const RunDir& dir) {
    std::istringstream trace(ReadFile(dir / "line.trace"));
    std::string seconds, way, hex, bytes;
    while (trace >> seconds >> way >> hex) {
        if (way != "ba") continue;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// kobalin (or `program`, a shell command's start) in a pane of its own
// tmux server, with the status window's current byte.
struct Tmux : TmuxProgram {
    Tmux(const fs::path& cwd, const std::string& kobalinArgs,
         const std::string& program = kKobalin)
        : TmuxProgram(program, cwd, kobalinArgs) {}
    // The status window's current byte.
    long CurrentByte() const {
        const std::vector<std::string> rows = Rows();
        std::smatch m;
        static const std::regex re("Current byte\\.\\.: +([0-9]+)");
        if (rows.size() > 6 && std::regex_search(rows[6], m, re)) return std::stol(m[1]);
        return -1;
    }
};

// Waits until `path` holds `size` bytes; false after `seconds`.
bool WaitForSize(const fs::path& path, size_t size, double seconds) {
    return WaitUntil(
        [&] {
            std::error_code ec;
            return fs::file_size(path, ec) == size && !ec;
        },
        seconds, 100);
}

class OperatorTerminal : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!HaveTools()) GTEST_SKIP() << "tmux or rz missing";
    }
};

TEST_F(OperatorTerminal, EachScreenShowsWhileTheFileMovesAndAnAddedUploadGoesOut) {
    RunDir dir;
    const std::string big = RandomBytes(400000, 1), small = RandomBytes(5000, 2);
    WriteFile(dir / "files/big.bin", big);
    WriteFile(dir / "files/small.bin", small);
    LineToRz line(dir, 15000);
    ASSERT_TRUE(fs::exists(line.line));
    Tmux t(dir.path, "/LINE " + line.line.string() + " /DELAYTIME 4 SZ files/big.bin");
    ASSERT_TRUE(t.WaitFor("Sending data at", 20)) << t.Text();
    const long before = t.CurrentByte();

    t.Keys("F1");
    EXPECT_TRUE(t.WaitForWorkRow("^║ big\\.bin +400000   SENDING")) << t.Text();
    EXPECT_NE(t.Text().find(" Name          Size     Status   Cps   Time      Estimate  Err"),
              std::string::npos);
    t.Keys("F2");
    EXPECT_TRUE(t.WaitForWorkRow("^║No files received\\.")) << t.Text();
    t.Keys("F4");
    EXPECT_TRUE(t.WaitForWorkRow("^║ Press F4 to update display")) << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║ Com port\\.+: 5 ")) << t.Text();
    // Six presses: the first shows the view, five more step it to mode 6 (sent bytes in hex).
    t.Keys("F5 F5 F5 F5 F5 F5");
    EXPECT_TRUE(t.WaitForWorkRow("^║([0-9A-F]{2} ){25}")) << t.Text();
    t.Keys("F6");
    EXPECT_TRUE(t.WaitForWorkRow("^║Sending data at 0")) << t.Text();
    t.Keys("M-d");
    EXPECT_TRUE(t.WaitForWorkRow("^║C_Status\\.{4}: ")) << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║C_Ctrl\\(All\\)\\.: ")) << t.Text();
    t.Keys("PPage");
    EXPECT_TRUE(t.WaitForWorkRow("^║Add upload - filename: _")) << t.Text();
    t.Literal("files/small.bin");
    t.Keys("Enter");
    EXPECT_TRUE(t.WaitForWorkRow("^║File added to upload list\\.")) << t.Text();

    // All of that happened during the transfer, which went on.
    EXPECT_TRUE(t.Running());
    EXPECT_GT(t.CurrentByte(), before);
    EXPECT_LT(t.CurrentByte(), 400000) << "the transfer ended before the keys were tried";

    ASSERT_TRUE(WaitForSize(dir / "out/small.bin", small.size(), 90)) << t.Text();
    EXPECT_TRUE(ReadFile(dir / "out/big.bin") == big);
    EXPECT_TRUE(ReadFile(dir / "out/small.bin") == small);
    ASSERT_TRUE(t.WaitFor("Kobalin will exit in", 20)) << t.Text();
    t.Keys("F10");
    ASSERT_TRUE(t.WaitFor("Verify exit of program by pressing \"Y\"")) << t.Text();
    t.Keys("Y");
    EXPECT_EQ(t.WaitExit(10), 0) << t.Text();
}

// At 9600 bit/s with kilobytes held in the line the sender spends nearly all
// its time waiting for room: keys still act at once, and the current byte
// moves with what the line carries.
TEST_F(OperatorTerminal, KeysAndTheCurrentByteStayLiveWhileSendingAt9600) {
    RunDir dir;
    WriteFile(dir / "files/big.bin", RandomBytes(300000, 5));
    LineToRz line(dir, 960);
    ASSERT_TRUE(fs::exists(line.line));
    Tmux t(dir.path, "/LINE " + line.line.string() + " SPEED 9600 SZ files/big.bin");
    ASSERT_TRUE(t.WaitFor("Sending data at", 20)) << t.Text();
    long last = t.CurrentByte();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(WaitUntil([&] { return t.CurrentByte() > last; }, 2.0))
            << "the current byte stood still at " << last;
        last = t.CurrentByte();
    }
    EXPECT_LT(last, 300000) << "the file went faster than the line";
    t.Keys("F1");
    EXPECT_TRUE(t.WaitForWorkRow("^║ big\\.bin +300000   SENDING", 1.0)) << t.Text();
    t.Keys("F4");
    EXPECT_TRUE(t.WaitForWorkRow("^║ Press F4 to update display", 1.0)) << t.Text();
    t.Keys("F1");
    EXPECT_TRUE(t.WaitForWorkRow("^║ big\\.bin +300000   SENDING", 1.0)) << t.Text();
    EXPECT_TRUE(t.Running());
}

TEST_F(OperatorTerminal, ExitConfirmationDuringATransferCancelsItAndFails) {
    RunDir dir;
    WriteFile(dir / "files/big.bin", RandomBytes(300000, 3));
    LineToRz line(dir, 10000);
    ASSERT_TRUE(fs::exists(line.line));
    Tmux t(dir.path, "/LINE " + line.line.string() + " SZ files/big.bin");
    ASSERT_TRUE(t.WaitFor("Sending data at", 20)) << t.Text();
    t.Keys("F10");
    ASSERT_TRUE(t.WaitForWorkRow("^║ Verify exit of program by pressing \"Y\"_")) << t.Text();
    // "n" leaves the prompt on screen and the run going: the parameters
    // screen that F4 asks for after it comes up, and the prompt again.
    t.Keys("n");
    t.Keys("F4");
    EXPECT_TRUE(t.WaitForWorkRow("^║ Press F4 to update display", 10)) << t.Text();
    EXPECT_TRUE(t.Running());
    t.Keys("F10");
    ASSERT_TRUE(t.WaitForWorkRow("^║ Verify exit of program by pressing \"Y\"_")) << t.Text();
    t.Keys("Y");
    EXPECT_EQ(t.WaitExit(15), 1) << t.Text();
    // The cancel sequence, eight CANs and then ten backspaces, is the last
    // that the line carries to rz. (What rz's side reads may miss some of
    // it: rz purges its terminal's input when the data breaks off.)
    const std::string cancel = std::string(8, '\x18') + std::string(10, '\x08');
    std::string delivered;
    EXPECT_TRUE(WaitUntil([&] { return (delivered = DeliveredToRz(dir)).ends_with(cancel); }, 15))
        << Hex(delivered.substr(delivered.size() - std::min<size_t>(delivered.size(), 48)));
    // rz keeps no whole file (lrzsz removes a cancelled one).
    EXPECT_LT(ReadFile(dir / "out/big.bin").size(), 300000u);
    // The file is listed as aborted, and its reason waits for the restored screen.
    EXPECT_TRUE(std::regex_search(ReadFile(dir / "KOBALIN.LOG"),
                                  std::regex("\n big\\.bin +300000  ABORTED  ")))
        << ReadFile(dir / "KOBALIN.LOG");
    EXPECT_TRUE(t.WaitForMatch(
        "kobalin: big\\.bin: cut short by the operator's exit after [0-9]+ bytes sent", 5))
        << t.Text();
}

// A receive the operator leaves keeps its partial file and lists it with
// the bytes it holds; the reason is on the restored screen.
TEST_F(OperatorTerminal, ExitDuringAReceiveListsThePartialFile) {
    RunDir dir;
    WriteFile(dir / "files/data.bin", RandomBytes(1 << 20, 4));
    LrzszOverLine sz(std::string(KOBALIN_BIN_DIR), dir.path, {"--rate", "40000"},
                     {"sz", "data.bin"}, dir / "files");
    ASSERT_TRUE(fs::exists(sz.link));
    Tmux t(dir.path, "/LINE " + sz.link + " RZ out");
    const fs::path partial = dir / "out/data.bin";
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::error_code ec;
            return fs::file_size(partial, ec) >= 65536 && !ec;
        },
        20))
        << t.Text();
    t.Keys("F10");
    ASSERT_TRUE(t.WaitForWorkRow("^║ Verify exit of program by pressing \"Y\"_")) << t.Text();
    t.Keys("Y");
    EXPECT_EQ(t.WaitExit(15), 1) << t.Text();
    const std::string held = std::to_string(fs::file_size(partial));
    EXPECT_TRUE(std::regex_search(ReadFile(dir / "KOBALIN.LOG"),
                                  std::regex("\n data\\.bin +" + held + "  ABORTED  ")))
        << held << "\n"
        << ReadFile(dir / "KOBALIN.LOG");
    EXPECT_TRUE(t.WaitFor(
        "kobalin: data.bin: cut short by the operator's exit with " + held + " bytes received", 5))
        << t.Text();
}

// A key during the transfer asks for nothing after it: the countdown that
// follows still starts at ExitDelay, not at the 15 seconds a key gives.
TEST_F(OperatorTerminal, AKeyDuringTheTransferLeavesTheCountdownAtExitDelay) {
    RunDir dir;
    const std::string data = RandomBytes(60000, 5);
    WriteFile(dir / "files/two.bin", data);
    LineToRz line(dir, 10000);  // six seconds of data
    ASSERT_TRUE(fs::exists(line.line));
    Tmux t(dir.path, "/LINE " + line.line.string() + " /DELAYTIME 5 SZ files/two.bin");
    ASSERT_TRUE(t.WaitFor("Sending data at", 20)) << t.Text();
    t.Keys("Space");
    const std::string countdown = "Kobalin will exit in ([0-9]+) seconds?\\.";
    ASSERT_TRUE(t.WaitForMatch(countdown, 30)) << t.Text();
    const std::string text = t.Text();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(countdown))) << text;
    EXPECT_LE(std::stoi(m[1].str()), 5) << text;
    EXPECT_TRUE(ReadFile(dir / "out/two.bin") == data);
    EXPECT_EQ(t.WaitExit(15), 0) << t.Text();
}

TEST_F(OperatorTerminal, CountdownAfterATransferThenAKeyThenTheTimeoutSwitchedOff) {
    RunDir dir;
    const std::string data = RandomBytes(3000, 4);
    WriteFile(dir / "files/one.bin", data);
    LineToRz line(dir, 0);
    ASSERT_TRUE(fs::exists(line.line));
    // The time of day stands still but for the test's moves.
    ProbeClock clock(dir.path);
    Tmux t(dir.path, "/LINE " + line.line.string() + " /DELAYTIME 5 SZ files/one.bin",
           clock.Environment() + kProbe);
    // No key during the transfer: the countdown starts at ExitDelay.
    ASSERT_TRUE(t.WaitFor("Kobalin will exit in 5 seconds.", 20)) << t.Text();
    EXPECT_TRUE(ReadFile(dir / "out/one.bin") == data);
    EXPECT_NE(t.Text().find("Press [ALT-T]     to toggle timeout check"), std::string::npos);
    ASSERT_TRUE(clock.Move(1));
    EXPECT_TRUE(t.WaitFor("Kobalin will exit in 4 seconds.", 5)) << t.Text();
    // A key gives a full 15 seconds again: three later, 12 (the old wait
    // would be at 1). The parameters screen shows that the key was taken.
    t.Keys("F4");
    ASSERT_TRUE(t.WaitForWorkRow("^║ Press F4 to update display", 5)) << t.Text();
    ASSERT_TRUE(clock.Move(3));
    EXPECT_TRUE(t.WaitFor("Kobalin will exit in 12 seconds.", 5)) << t.Text();
    t.Keys("M-t");
    ASSERT_TRUE(t.WaitFor("Timeout testing has been deactivated.", 3)) << t.Text();
    // Twenty seconds past the last key the program still runs: the main
    // loop looks at the timeout before it takes the next key. lrzsz is no
    // copy of kobalin: chat is refused.
    ASSERT_TRUE(clock.Move(20));
    t.Keys("F7");
    EXPECT_TRUE(
        t.WaitForWorkRow("^║This option is only available when connected to another KOBALIN\\.", 5))
        << t.Text();
    EXPECT_TRUE(t.Running());
    EXPECT_NE(t.Text().find("Timeout testing has been deactivated."), std::string::npos);
    t.Keys("F10");
    ASSERT_TRUE(t.WaitFor("Verify exit of program by pressing \"Y\"")) << t.Text();
    t.Keys("y");
    EXPECT_EQ(t.WaitExit(10), 0) << t.Text();
}

// SDOS while a file goes to rz: the operator lists, changes directory, reads
// a text a page at a time, copies, browses and looks into an archive, and
// the file still arrives whole.
TEST_F(OperatorTerminal, SdosCommandsRunWhileTheFileMoves) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip missing";
    RunDir dir;
    const std::string big = RandomBytes(500000, 6);
    WriteFile(dir / "files/big.bin", big);
    fs::create_directories(dir / "docs");
    std::string readme, notes;
    for (int i = 1; i <= 30; ++i) readme += "readme line " + std::to_string(i) + "\r\n";
    for (int i = 1; i <= 60; ++i) notes += "note " + std::to_string(i) + "\r\n";
    WriteFile(dir / "docs/readme.txt", readme);
    WriteFile(dir / "docs/notes.txt", notes);
    ASSERT_EQ(std::system(("cd " + (dir / "docs").string() +
                           " && zip -q -9 pack.zip readme.txt notes.txt").c_str()),
              0);
    LineToRz line(dir, 10000);
    ASSERT_TRUE(fs::exists(line.line));
    Tmux t(dir.path, "/LINE " + line.line.string() + " SZ files/big.bin");
    ASSERT_TRUE(t.WaitFor("Sending data at", 20)) << t.Text();
    const long before = t.CurrentByte();
    auto command = [&](const std::string& text) {
        t.Literal(text);
        t.Keys("Enter");
    };

    t.Keys("F3");
    ASSERT_TRUE(t.WaitForWorkRow("^║C:\\\\TMP\\\\KOBALIN-OPERATOR-[^>]*>_")) << t.Text();
    command("DIR /W");
    EXPECT_TRUE(t.WaitForWorkRow("^║ +[0-9]+ File\\(s\\) *[0-9]+ bytes free")) << t.Text();
    // Names as they are on the disk.
    EXPECT_TRUE(t.WaitForWorkRow("^║docs +files ")) << t.Text();
    command("CD DOCS");
    command("CD");
    EXPECT_TRUE(t.WaitForWorkRow("^║C:\\\\TMP\\\\KOBALIN-OPERATOR-[A-Z0-9]+\\\\DOCS *║")) << t.Text();

    command("TYPE README.TXT");
    ASSERT_TRUE(t.WaitForWorkRow("^║\\[C\\]ontinue or \\[S\\]top_")) << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║readme line 1 *║")) << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║readme line 15 *║")) << t.Text();
    t.Keys("c");
    EXPECT_TRUE(t.WaitForWorkRow("^║readme line 30 *║")) << t.Text();
    t.Keys("Enter");
    ASSERT_TRUE(t.WaitForWorkRow("^║C:.*DOCS>_")) << t.Text();

    command("COPY README.TXT COPY.TXT");
    EXPECT_TRUE(t.WaitForWorkRow("^║Copy completed\\.")) << t.Text();
    EXPECT_EQ(ReadFile(dir / "docs/COPY.TXT"), readme);

    command("BROWSE NOTES.TXT");
    ASSERT_TRUE(t.WaitForWorkRow("^║Use arrows and PGUP/PGDN to scroll\\. ESC or \"Q\" exits\\."))
        << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║note 1 *║")) << t.Text();
    t.Keys("Down");
    EXPECT_TRUE(t.WaitForMatch("\n║note 2 *║", 5)) << t.Text();
    t.Keys("NPage");
    EXPECT_TRUE(t.WaitForMatch("\n║note 16 *║", 5)) << t.Text();
    t.Keys("Up");
    EXPECT_TRUE(t.WaitForMatch("\n║note 15 *║", 5)) << t.Text();
    t.Keys("q");
    ASSERT_TRUE(t.WaitForWorkRow("^║C:.*DOCS>_")) << t.Text();

    command("ZIPVIEW PACK.ZIP");
    EXPECT_TRUE(t.WaitForWorkRow("^║Filename      Length   Size     Method     Date      Time   Ratio"))
        << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║readme.txt +" + std::to_string(readme.size()) + " ")) << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║notes.txt +" + std::to_string(notes.size()) + " ")) << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║ +2 +" + std::to_string(readme.size() + notes.size()) + " "))
        << t.Text();

    // All of it while the file moved; the process's directory did not change.
    EXPECT_TRUE(t.Running());
    EXPECT_GT(t.CurrentByte(), before);
    EXPECT_LT(t.CurrentByte(), 500000) << "the transfer ended before the commands were tried";
    ASSERT_TRUE(WaitForSize(dir / "out/big.bin", big.size(), 120)) << t.Text();
    EXPECT_TRUE(SameBytes(ReadFile(dir / "out/big.bin"), big));
    ASSERT_TRUE(t.WaitFor("Kobalin will exit in", 30)) << t.Text();
    t.Keys("F10");
    ASSERT_TRUE(t.WaitFor("Verify exit of program by pressing \"Y\"")) << t.Text();
    t.Keys("Y");
    EXPECT_EQ(t.WaitExit(10), 0) << t.Text();
    EXPECT_TRUE(fs::exists(dir / "KOBALIN.LOG")) << "the log goes where the run started";
}

}  // namespace
