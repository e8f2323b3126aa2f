// The line simulator as the transfer tests use it: real child processes,
// byte counts and faults read back from its status file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/line.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

// Runs linesim as a separate program between two shell commands and compares the bytes that reach
// the far side with the counters linesim leaves behind. Test data goes into a temporary directory,
// RunSim builds and runs the command line there, and the assertions then read the output files and
// the parsed status map. In the counter names "ab" is the way from the first command to the second
// and "ba" the way back. Only the usage test bypasses RunSim, because it needs command lines that
// are incomplete.
const std::string kLinesim = std::string(KOBALIN_BIN_DIR) + "/tests/linesim";

using namespace support;

// A run's directory: a path inside it as a string, for the shell commands.
struct SimDir {
    TempDir dir{"linesim"};
    // Since / binds tighter than +, "cat " + dir / "in" joins the path first and then appends it
    // to the command, with no brackets needed.
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

// Runs linesim with `options` between two shell commands; returns its exit
// code and fills `status` from the status file.
int RunSim(const SimDir& dir, const std::string& options, const std::string& a,
           const std::string& b, std::map<std::string, long>* status) {
    // The name "status" is taken in every SimDir, so a test must not use it for its own data.
    const std::string statusFile = dir / "status";
    // The caller's options come after the default time limit, so a later --timeout replaces it, as
    // the hang-up test does with 1 second. Both commands are wrapped in single quotes and so must
    // not contain one themselves; double quotes are fine.
    const std::string cmd = kLinesim + " --quiet --timeout 60 --status-file " + statusFile + " " +
                            options + " -- sh -c '" + a + "' --- sh -c '" + b + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(statusFile);
    std::string key;
    long value;
    // Several tests pass the same map to run after run; without the clear, a counter from the
    // previous run could pass for one of this run.
    status->clear();
    while (in >> key >> value) (*status)[key] = value;
    // A run ended by a signal has no exit code; -1 makes the callers' comparison with 0 fail.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Linesim, RelaysBothWaysUnchanged) {
    SimDir dir;
    // The two directions differ in seed and length, so swapped or mixed streams cannot compare
    // equal.
    const std::string toB = RandomBytes(200000, 1), toA = RandomBytes(150000, 2);
    WriteFile(dir / "to_b", toB);
    WriteFile(dir / "to_a", toA);
    std::map<std::string, long> st;
    for (const char* mode : {"", "--pty"}) {
        // Each side's shell holds the line until both of its halves are done.
        ASSERT_EQ(
            RunSim(dir, mode,
                   "cat " + dir / "to_b" + " & head -c 150000 > " + dir / "got_a" + "; wait",
                   "cat " + dir / "to_a" + " & head -c 200000 > " + dir / "got_b" + "; wait", &st),
            0);
        // Comparing inside EXPECT_TRUE keeps a failure from printing 200000 binary bytes.
        EXPECT_TRUE(ReadFile(dir / "got_b") == toB) << mode;
        EXPECT_TRUE(ReadFile(dir / "got_a") == toA) << mode;
        EXPECT_EQ(st["ab_read"], 200000) << mode;
        EXPECT_EQ(st["ab_delivered"], 200000) << mode;
        EXPECT_EQ(st["ba_delivered"], 150000) << mode;
        EXPECT_EQ(st["hangup"], 0);
    }
}

TEST(Linesim, ReportsTheChildrensExitCodes) {
    SimDir dir;
    std::map<std::string, long> st;
    // The children's failures do not become linesim's own exit code: it still returns 0, and 3 and
    // 5 appear only in the status.
    ASSERT_EQ(RunSim(dir, "", "exit 3", "exit 5", &st), 0);
    EXPECT_EQ(st["a_exit"], 3);
    EXPECT_EQ(st["b_exit"], 5);
}

TEST(Linesim, RateHolds) {
    SimDir dir;
    WriteFile(dir / "in", RandomBytes(3000, 3));
    std::map<std::string, long> st;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunSim(dir, "--rate 10000", "cat " + dir / "in", "cat > " + dir / "out", &st), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 0.3 s less the 0.01 s of credit is 0.29 s, so the bound leaves another 0.01 s of slack.
    // There is no upper bound, as process start and a busy machine add to the time.
    EXPECT_GE(seconds, 0.28);  // 3000 bytes at 10000 per second, less 10 ms of credit
    EXPECT_EQ(ReadFile(dir / "out"), ReadFile(dir / "in"));
}

TEST(Linesim, FaultsComeAtAboutTheAskedRate) {
    SimDir dir;
    const std::string data = RandomBytes(100000, 4);
    WriteFile(dir / "in", data);
    std::map<std::string, long> st;
    const std::string a = "cat " + dir / "in", b = "cat > " + dir / "out";

    ASSERT_EQ(RunSim(dir, "--ab-bit-errors 0.01", a, b, &st), 0);
    // The rate counts per byte, not per bit: 100000 bytes at 0.01 give about 1000 flips, where a
    // per-bit rate would give about 8000.
    EXPECT_NEAR(st["ab_flipped"], 1000, 200);
    const std::string out = ReadFile(dir / "out");
    // This has to be an ASSERT, because the loop below indexes out by the length of data.
    ASSERT_EQ(out.size(), data.size());
    long differ = 0;
    for (size_t i = 0; i < data.size(); ++i) differ += out[i] != data[i];
    EXPECT_EQ(differ, st["ab_flipped"]);

    ASSERT_EQ(RunSim(dir, "--drop 0.02", a, b, &st), 0);
    EXPECT_NEAR(st["ab_dropped"], 2000, 300);
    EXPECT_EQ(static_cast<long>(ReadFile(dir / "out").size()), 100000 - st["ab_dropped"]);

    // One burst per 1000 bytes on average, 10 bytes long: 100 bursts over 100000 bytes, or about
    // 1000 bytes of garbage. It is inserted between the data and replaces none, so the output
    // grows by exactly that count.
    ASSERT_EQ(RunSim(dir, "--bursts 1000:10", a, b, &st), 0);
    EXPECT_NEAR(st["ab_garbage"], 1000, 300);
    EXPECT_EQ(static_cast<long>(ReadFile(dir / "out").size()), 100000 + st["ab_garbage"]);
}

TEST(Linesim, SameSeedSameFaults) {
    SimDir dir;
    WriteFile(dir / "in", RandomBytes(50000, 5));
    std::map<std::string, long> st;
    const std::string a = "cat " + dir / "in", b = "cat > " + dir / "out";
    // The trailing space is needed, as the seed option is appended directly.
    const std::string faults = "--bit-errors 0.005 --drop 0.005 --bursts 5000:8 ";
    ASSERT_EQ(RunSim(dir, faults + "--seed 7", a, b, &st), 0);
    // Read before the next run, which writes over the same file.
    const std::string first = ReadFile(dir / "out");
    ASSERT_EQ(RunSim(dir, faults + "--seed 7", a, b, &st), 0);
    EXPECT_TRUE(ReadFile(dir / "out") == first);
    ASSERT_EQ(RunSim(dir, faults + "--seed 8", a, b, &st), 0);
    EXPECT_FALSE(ReadFile(dir / "out") == first);
}

// The trace is what each side was given, in order, with times that only grow.
TEST(Linesim, TraceHoldsWhatEachSideWasGiven) {
    SimDir dir;
    WriteFile(dir / "to_b", RandomBytes(20000, 9));
    WriteFile(dir / "to_a", RandomBytes(3000, 10));
    std::map<std::string, long> st;
    // Bursts make B's stream longer by an amount unknown beforehand, so B reads with cat to the
    // end of the stream, while A can stop at its exact 3000 bytes.
    ASSERT_EQ(RunSim(dir, "--ab-bursts 2000:10 --rate 200000 --trace " + dir / "trace",
                     "cat " + dir / "to_b" + " & head -c 3000 > " + dir / "got_a" + "; wait",
                     "cat " + dir / "to_a" + " & cat > " + dir / "got_b" + "; wait", &st),
              0);
    // With no garbage inserted, a trace of what A sent would look the same as a trace of what B
    // was given.
    ASSERT_GT(st["ab_garbage"], 0);
    std::map<std::string, std::string> given;
    std::ifstream in(dir / "trace");
    double seconds, last = 0;
    std::string way, hex;
    while (in >> seconds >> way >> hex) {
        EXPECT_GE(seconds, last);
        last = seconds;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            given[way] += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    EXPECT_TRUE(given["ab"] == ReadFile(dir / "got_b"));
    EXPECT_TRUE(given["ba"] == ReadFile(dir / "got_a"));
    EXPECT_EQ(static_cast<long>(given["ab"].size()), 20000 + st["ab_garbage"]);
}

TEST(Linesim, HangUpAfterNBytes) {
    SimDir dir;
    std::map<std::string, long> st;
    // /dev/zero never ends, so the run can stop only from linesim's side. Reaching the time limit
    // still exits with 0 and shows only in timed_out.
    ASSERT_EQ(RunSim(dir, "--timeout 1", "cat /dev/zero", "cat > " + dir / "out", &st), 0);
    EXPECT_EQ(st["hangup"], 0);  // without one, only the time limit ends this run
    EXPECT_EQ(st["timed_out"], 1);
    ASSERT_EQ(RunSim(dir, "--hangup-after 5000", "cat /dev/zero", "cat > " + dir / "out", &st), 0);
    EXPECT_EQ(st["hangup"], 1);
    EXPECT_EQ(st["timed_out"], 0);
    EXPECT_EQ(ReadFile(dir / "out").size(), 5000u);
}

TEST(Linesim, DropFirstCutsOnlyTheFirstMatchInItsDirection) {
    SimDir dir;
    std::map<std::string, long> st;
    // 41424344 is "ABCD" in hex. A's 14 bytes lose the first match and 10 remain, which is B's
    // head count; B sends the same pattern the other way, and all 8 of its bytes must arrive.
    ASSERT_EQ(RunSim(dir, "--ab-drop-first 41424344",
                     "printf xxABCDyyABCDzz & head -c 8 > " + dir / "got_a" + "; wait",
                     "printf xxABCDyy & head -c 10 > " + dir / "got_b" + "; wait", &st),
              0);
    EXPECT_EQ(ReadFile(dir / "got_b"), "xxyyABCDzz");
    EXPECT_EQ(ReadFile(dir / "got_a"), "xxABCDyy");
    EXPECT_EQ(st["ab_pattern_dropped"], 1);
    EXPECT_EQ(st["ba_pattern_dropped"], 0);
}

TEST(Linesim, EatEscapesTakesWhatATerminalWouldActOn) {
    SimDir dir;
    std::map<std::string, long> st;
    // ^] anywhere, ~ after CR or LF; ~ elsewhere and ^] escaped as ZDLE "]" stay.
    ASSERT_EQ(
        RunSim(dir, "--ab-eat-escapes",
               "printf \"a\\035b\\r~c~\\n~~\\030]\" & head -c 3 > " + dir / "got_a" + "; wait",
               "printf \"x\\035~\" & head -c 10 > " + dir / "got_b" + "; wait", &st),
        0);
    // Of A's 12 bytes three go: ^], the ~ after CR and the first ~ after LF. The second ~ there
    // stays, since an eaten ~ ends the line-start state. Nine remain, and head asks for 10, so it
    // reads on to the end of the stream and a byte wrongly let through would show up.
    EXPECT_EQ(ReadFile(dir / "got_b"), "ab\rc~\n~\030]");
    EXPECT_EQ(ReadFile(dir / "got_a"), "x\035~");
    EXPECT_EQ(st["ab_escapes_eaten"], 3);
    EXPECT_EQ(st["ba_escapes_eaten"], 0);
}

TEST(Linesim, PtyLinkGivesAPathToOpen) {
    SimDir dir;
    const std::string data = RandomBytes(20000, 6);
    WriteFile(dir / "in", data);
    const std::string link = dir / "line";
    std::map<std::string, long> st;
    // B opens the line by its path, and head stops by count, so it does not depend on seeing an
    // end of file. If the path could not be opened, b_exit would not be 0.
    ASSERT_EQ(RunSim(dir, "--pty-link " + link, "cat " + dir / "in",
                     "head -c 20000 < " + link + " > " + dir / "out", &st),
              0);
    EXPECT_TRUE(ReadFile(dir / "out") == data);
    EXPECT_EQ(st["b_exit"], 0);
    EXPECT_FALSE(fs::exists(link));
}

// Two programs that each open a device: both sides linked, no commands; the
// line stays until linesim is told to stop.
TEST(Linesim, BothSidesLinkedCarryBothWaysUntilStopped) {
    SimDir dir;
    const std::string toB = RandomBytes(30000, 8), toA = RandomBytes(20000, 9);
    WriteFile(dir / "to_b", toB);
    WriteFile(dir / "to_a", toA);
    const std::string a = dir / "a", b = dir / "b";
    const int devNull = open("/dev/null", O_RDWR);
    const pid_t sim = Spawn({kLinesim, "--quiet", "--timeout", "60", "--status-file",
                             dir / "status", "--pty-link-a", a, "--pty-link", b},
                            dir / "", devNull, devNull, devNull);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(a) && fs::exists(b); }, 10));
    const std::string run = "cat " + dir / "to_b" + " > " + a + " & cat " + dir / "to_a" + " > " +
                            b + " & head -c 30000 < " + b + " > " + dir / "got_b" +
                            " & head -c 20000 < " + a + " > " + dir / "got_a" + "; wait";
    EXPECT_EQ(std::system(("timeout 30 sh -c " + ShellQuote(run)).c_str()), 0);
    kill(sim, SIGTERM);
    EXPECT_EQ(WaitExit(sim, 10), 0);
    close(devNull);
    EXPECT_TRUE(ReadFile(dir / "got_b") == toB);
    EXPECT_TRUE(ReadFile(dir / "got_a") == toA);
    const std::map<std::string, long long> st = ReadLinesimStatus(dir / "status");
    EXPECT_EQ(st.at("ab_delivered"), 30000);
    EXPECT_EQ(st.at("ba_delivered"), 20000);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

// The fault log names each flipped byte: undoing them gives what was sent.
TEST(Linesim, FaultLogTellsWhatWasSent) {
    SimDir dir;
    const std::string data = RandomBytes(50000, 10);
    WriteFile(dir / "in", data);
    std::map<std::string, long> st;
    ASSERT_EQ(RunSim(dir, "--ab-bit-errors 0.002 --fault-log " + dir / "faults",
                     "cat " + dir / "in", "head -c 50000 > " + dir / "out", &st),
              0);
    std::string got = ReadFile(dir / "out");
    std::istringstream log(ReadFile(dir / "faults"));
    long flips = 0;
    std::string direction, sent, delivered;
    size_t offset;
    while (log >> direction >> offset >> sent >> delivered) {
        ++flips;
        EXPECT_EQ(direction, "ab");
        ASSERT_LT(offset, got.size());
        EXPECT_EQ(static_cast<uint8_t>(got[offset]), std::stoi(delivered, nullptr, 16));
        got[offset] = static_cast<char>(std::stoi(sent, nullptr, 16));
    }
    EXPECT_GT(flips, 0);
    EXPECT_EQ(flips, st["ab_flipped"]);
    EXPECT_TRUE(got == data);
}

TEST(Linesim, LrzszThroughANoisyLine) {
    SimDir dir;
    const std::string data = RandomBytes(60000, 7);
    WriteFile(dir / "f.bin", data);
    fs::create_directory(dir / "recv");
    std::map<std::string, long> st;
    // Only sz's side is damaged, at about 12 flips per 60000 bytes, which the ZMODEM CRCs must
    // catch and resends repair. rz stores into its current directory, hence the cd.
    ASSERT_EQ(RunSim(dir, "--ab-bit-errors 0.0002 --seed 2", "sz -q " + dir / "f.bin",
                     "cd " + dir / "recv" + " && rz -q -y", &st),
              0);
    EXPECT_EQ(st["a_exit"], 0);
    EXPECT_EQ(st["b_exit"], 0);
    // Guards the test itself: on a line without errors the transfer would prove nothing about
    // recovery.
    EXPECT_GT(st["ab_flipped"], 0);
    EXPECT_TRUE(ReadFile(dir / "recv/f.bin") == data);
}

TEST(Linesim, BadUsageIsRefused) {
    // In order: nothing at all, an option without its value, a rate that is no number, a seed for
    // one direction, a burst spacing of zero, a single command, and an unknown option.
    const char* const bad[] = {"",
                               "--rate",
                               "--rate x -- true --- true",
                               "--ab-seed 1 -- true --- true",
                               "--bursts 0:5 -- true --- true",
                               "-- true",
                               "--nope 1 -- a --- b"};
    for (const char* args : bad) {
        const std::string cmd = kLinesim + " " + args + " 2>/dev/null";
        const int rc = std::system(cmd.c_str());
        EXPECT_EQ(WEXITSTATUS(rc), 2) << args;
    }
}

}  // namespace
