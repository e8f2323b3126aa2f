// End-to-end: when Kobalin cancels a transfer, lrzsz at the other end stops
// too, within seconds rather than after its own minute-long time-outs. A
// receive into a directory that cannot be made cancels while lrzsz's sz
// reads past everything for five seconds after a ZRINIT; the cancel must
// reach it once it offers the file again. The line simulator paces the line
// at 9600 bit/s with a few kilobytes held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/line.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

const std::string kBinDir = KOBALIN_BIN_DIR;

TEST(CancelRun, SzEndsSoonAfterAReceiveIntoAMissingDirectory) {
    TempDir tmp{"cancel"};
    WriteFile(tmp / "BIG.BIN", RandomBytes(100000, 21));
    const std::string status = (tmp / "status").string();
    const std::vector<std::string> args = {kBinDir + "/tests/linesim",
                                           "--quiet",
                                           "--rate",
                                           "960",
                                           "--buffer",
                                           "4096",
                                           "--timeout",
                                           "120",
                                           "--status-file",
                                           status,
                                           "--",
                                           "sz",
                                           "-q",
                                           "BIG.BIN",
                                           "---",
                                           kBinDir + "/kobalin",
                                           "/LINE",
                                           "STDIO",
                                           "SPEED",
                                           "9600",
                                           "/DT",
                                           "0",
                                           "RZ",
                                           "no/such/dir"};
    const int null = open("/dev/null", O_RDWR);
    const pid_t sim = Spawn(args, tmp.path.string(), null, null, null);
    close(null);
    // Kobalin ends at once; sz must follow well inside its own time-outs.
    EXPECT_EQ(WaitExit(sim, 12), 0) << "linesim still ran: sz did not end";
    auto st = ReadLinesimStatus(status);
    EXPECT_EQ(st["timed_out"], 0);
    EXPECT_EQ(st["b_exit"], 1) << "kobalin's exit code";
    EXPECT_NE(st["a_exit"], 0) << "sz took the cancel for success";
}

}  // namespace
