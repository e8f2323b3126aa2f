// End-to-end: when Kobalin cancels a transfer, lrzsz at the other end stops
// too, within seconds rather than after its own minute-long time-outs. The
// line simulator paces the line at 9600 bit/s with kilobytes held, and the
// line stays up after Kobalin has gone (the test holds the pty open, as BBS
// software keeps the call for the next program), so only the cancel can end
// lrzsz. The causes: a receive into a directory that cannot be made or
// written (lrzsz's sz reads past everything for five seconds after a ZRINIT;
// the cancel must reach it once it offers the file again), the operator's
// F10 then Y in a real terminal, and SIGTERM, while the file moves each way.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/line.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

const std::string kBinDir = KOBALIN_BIN_DIR;

enum class Way { Send, Receive };  // Kobalin SZ to rz; sz to Kobalin RZ
enum class Cause { MissingDirectory, ReadOnlyDirectory, OperatorExit, Sigterm };
// A pty Kobalin opens by its path (held open by the test too), or a socket
// that is Kobalin's standard input and output (held open by its shell).
enum class Link { Pty, Socket };

struct CancelCase {
    Way way;
    Cause cause;
    Link link;
    int heldKb;   // the simulator's buffer per direction
    int afterKb;  // of the file across the line before the cancel
    const char* id;
};

std::ostream& operator<<(std::ostream& os, const CancelCase& c) {
    return os << c.id;
}

// A pty tells nothing of what it holds: until it has shown itself slow by
// filling, kilobytes wait in it, so the cancels on a pty come once the file
// is well under way.
const CancelCase kCases[] = {
    {Way::Receive, Cause::MissingDirectory, Link::Pty, 8, 0, "ReceiveIntoAMissingDirectory"},
    {Way::Receive, Cause::ReadOnlyDirectory, Link::Pty, 8, 0, "ReceiveIntoAReadOnlyDirectory"},
    {Way::Receive, Cause::OperatorExit, Link::Pty, 8, 4, "OperatorExitDuringAReceive"},
    {Way::Receive, Cause::Sigterm, Link::Socket, 8, 4, "SigtermDuringAReceive"},
    {Way::Send, Cause::OperatorExit, Link::Pty, 2, 40, "OperatorExitDuringASend"},
    {Way::Send, Cause::Sigterm, Link::Pty, 4, 40, "SigtermDuringASendOnAPty"},
    {Way::Send, Cause::Sigterm, Link::Socket, 4, 4, "SigtermDuringASend"},
};

// Bytes the simulator's trace shows delivered one way ("ab" or "ba").
long long Delivered(const std::string& trace, const std::string& way) {
    long long n = 0;
    std::istringstream in(ReadFile(trace));
    std::string time, dir, hex;
    while (in >> time >> dir >> hex)
        if (dir == way) n += static_cast<long long>(hex.size() / 2);
    return n;
}

class CancelRun : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelRun, LrzszEndsWithinTenSeconds) {
    const CancelCase& c = GetParam();
    // Root writes into any directory whose mode forbids it; sysfs it cannot.
    if (c.cause == Cause::ReadOnlyDirectory && geteuid() == 0 && !fs::is_directory("/sys/kernel"))
        GTEST_SKIP() << "running as root without sysfs: no directory root cannot write";
    if (c.cause == Cause::OperatorExit && std::system("tmux -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    TempDir tmp{"cancel"};
    fs::create_directories(tmp / "in");
    WriteFile(tmp / "BIG.BIN", RandomBytes(300000, 21));
    const std::string trace = (tmp / "trace").string(), link = (tmp / "line").string();
    const fs::path lrzszRc = tmp / "lrzsz.rc", kobalinRc = tmp / "kobalin.rc";

    std::string dir = "in";
    if (c.cause == Cause::MissingDirectory) dir = "no/such/dir";
    if (c.cause == Cause::ReadOnlyDirectory) {
        fs::create_directories(tmp / "ro");
        fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        dir = geteuid() == 0 ? "/sys/kernel" : "ro";
    }
    std::vector<std::string> kobalin = {kBinDir + "/kobalin",
                                        "/LINE",
                                        c.link == Link::Pty ? link : "STDIO",
                                        "SPEED",
                                        "9600",
                                        "/DT",
                                        "0"};
    if (c.way == Way::Send)
        kobalin.insert(kobalin.end(), {"SZ", "BIG.BIN"});
    else
        kobalin.insert(kobalin.end(), {"RZ", dir});
    std::string words;
    for (size_t i = 1; i < kobalin.size(); ++i) words += " " + ShellQuote(kobalin[i]);

    // lrzsz's exit code lands in lrzsz.rc.
    const std::string lrzsz = c.way == Way::Send ? "cd in && rz -q; echo $? > ../lrzsz.rc"
                                                 : "sz -q BIG.BIN; echo $? > lrzsz.rc";
    std::vector<std::string> args = {
        kBinDir + "/tests/linesim",     "--quiet", "--timeout", "120", "--rate", "960", "--buffer",
        std::to_string(c.heldKb << 10), "--trace", trace};
    if (c.link == Link::Pty) args.insert(args.end(), {"--pty-link", link});
    args.insert(args.end(), {"--", "sh", "-c", lrzsz});
    if (c.link == Link::Socket)
        // A background job's standard input would be /dev/null without the
        // copy in 3. After Kobalin the shell holds the line and drops what
        // comes, as a port nobody reads does.
        args.insert(args.end(),
                    {"---", "sh", "-c",
                     "exec 3<&0; " + ShellQuote(kobalin[0]) + words +
                         " <&3 3<&- & echo $! > kobalin.pid; wait $!; echo $? > kobalin.rc; "
                         "exec cat > /dev/null"});
    const int null = open("/dev/null", O_RDWR);
    const pid_t sim = Spawn(args, tmp.path.string(), null, null, null);
    close(null);

    // The pty's other holder: after Kobalin closes it the call stays up.
    int keep = -1;
    std::unique_ptr<TmuxProgram> pane;
    pid_t pid = -1;
    if (c.link == Link::Pty) {
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); }, 10));
        keep = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(keep, 0);
        if (c.cause == Cause::OperatorExit) {
            pane = std::make_unique<TmuxProgram>(kobalin[0], tmp.path, words);
        } else {
            const int devNull = open("/dev/null", O_RDWR);
            pid = Spawn(kobalin, tmp.path.string(), devNull, devNull, devNull);
            close(devNull);
        }
    }
    auto cancelledAt = std::chrono::steady_clock::now();
    const bool whileMoving = c.cause == Cause::OperatorExit || c.cause == Cause::Sigterm;
    if (whileMoving) {
        const std::string towardsReceiver = c.way == Way::Send ? "ba" : "ab";
        ASSERT_TRUE(
            WaitUntil([&] { return Delivered(trace, towardsReceiver) >= c.afterKb << 10; }, 60))
            << "the file did not move";
        cancelledAt = std::chrono::steady_clock::now();
        if (pane) {
            pane->Keys("F10");
            ASSERT_TRUE(pane->WaitFor("Verify exit of program by pressing \"Y\"")) << pane->Text();
            pane->Keys("Y");
        } else {
            if (pid < 0) pid = std::atoi(ReadFile(tmp / "kobalin.pid").c_str());
            ASSERT_GT(pid, 0);
            kill(pid, SIGTERM);
        }
    }
    int code = -1;
    if (pane)
        code = pane->WaitExit(15);
    else if (c.link == Link::Pty)
        code = WaitExit(pid, 15);
    else if (WaitUntil([&] { return !ReadFile(kobalinRc).empty(); }, 15))
        code = std::atoi(ReadFile(kobalinRc).c_str());
    EXPECT_EQ(code, 1) << "kobalin's exit code";
    // Once Kobalin has gone, what still comes down the pty is taken and
    // dropped, as a port nobody reads does; a full pty would stop the line.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[4096];
        while (keep >= 0 && !stop.load()) {
            pollfd p = {keep, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(keep, buf, sizeof buf) < 0 && errno != EAGAIN) break;
        }
    });
    // A cause at the start has the file's offer to wait for first.
    const double limit = whileMoving ? 10 : 13;
    const bool ended = WaitUntil([&] { return !ReadFile(lrzszRc).empty(); },
                                 std::max(0.0, limit - SecondsSince(cancelledAt)));
    stop = true;
    drain.join();
    EXPECT_TRUE(ended) << "lrzsz still ran " << limit << " s after the cancel";
    if (ended) {
        EXPECT_NE(std::atoi(ReadFile(lrzszRc).c_str()), 0) << "lrzsz took it for success";
    }
    if (keep >= 0) close(keep);
    kill(sim, SIGTERM);  // it ends what is left of both sides
    WaitExit(sim, 10);
}

INSTANTIATE_TEST_SUITE_P(, CancelRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CancelCase>& i) {
                             return std::string(i.param.id);
                         });

}  // namespace
