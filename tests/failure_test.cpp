// Every way a run or a file fails, as a BBS or a sysop meets it headless:
// the one reason line on standard error (the program's words and the
// system's error text), the exit code, the time to exit, and for a file cut
// short its line in KOBALIN.LOG.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/headless.h"
#include "tests/support/lrzsz_line.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using namespace support;

namespace {

const char kClosing[] =
    "Kobalin version 1\\.60\nOperation completed\\.\n\nExiting with errorlevel 1\\.\n";
const std::string kBinDir = KOBALIN_BIN_DIR;
const std::string kKobalin = kBinDir + "/kobalin";
constexpr int kDataSize = 1 << 20;

// A TCP port on 127.0.0.1 that nobody listens on (it was free a moment ago).
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A port that another program listens on, for as long as it lives.
struct BusyPort {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    BusyPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 1);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~BusyPort() { close(fd); }
};

// sz sending send/DATA.BIN, or rz receiving into in/, behind the line
// simulator.
std::unique_ptr<LrzszOverLine> Lrzsz(const fs::path& dir, const std::vector<std::string>& options,
                                     bool receive = false) {
    if (receive)
        return std::make_unique<LrzszOverLine>(kBinDir, dir, options,
                                               std::vector<std::string>{"rz"}, dir / "in");
    return std::make_unique<LrzszOverLine>(
        kBinDir, dir, options, std::vector<std::string>{"sz", "DATA.BIN"}, dir / "send");
}

enum class Setup { None, SendFile, BusyPort, FreePort, Sz, SzSlow, SzHangUp, SzIntoRoot, RzSlow };

struct FailureCase {
    const char* name;
    Setup setup;
    std::vector<std::string> args;  // "{port}", "{dir}" and "{line}" are filled in
    const char* reason;             // regular expression for the whole of standard error
    double maxSeconds;
    const char* logStatus = nullptr;  // the KOBALIN.LOG word of DATA.BIN, if listed
    // When SIGHUP comes (SIGTERM while sending).
    enum Hangup { Never, MidFile, WhileWaiting, SendMidFile } hangup = Never;
};

std::string Fill(std::string s, const std::string& key, const std::string& value) {
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    return s;
}

// The KOBALIN.LOG line of DATA.BIN, or "".
std::string LogLine(const fs::path& log) {
    std::istringstream in(ReadFile(log.string()));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(" DATA.BIN", 0) == 0) return line;
    return "";
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, StateTheirReasonOnceAndEnd) {
    const FailureCase& c = GetParam();
    TempDir dir("fail");
    fs::create_directories(dir.path / "send");
    fs::create_directories(dir.path / "in");
    WriteFile((dir.path / "send" / "DATA.BIN").string(), RandomBytes(kDataSize, 7));
    std::string port, line, target = (dir.path / "in").string();
    std::unique_ptr<BusyPort> busy;
    std::unique_ptr<LrzszOverLine> sz;
    switch (c.setup) {
        case Setup::BusyPort:
            busy = std::make_unique<BusyPort>();
            port = std::to_string(busy->port);
            break;
        case Setup::FreePort:
            port = std::to_string(FreePort());
            break;
        case Setup::Sz:
            sz = Lrzsz(dir.path, std::vector<std::string>{});
            break;
        case Setup::SzSlow:
            sz = Lrzsz(dir.path, std::vector<std::string>{"--rate", "40000"});
            break;
        case Setup::RzSlow:
            sz = Lrzsz(dir.path, std::vector<std::string>{"--rate", "40000"}, true);
            break;
        case Setup::SzHangUp:
            sz = Lrzsz(dir.path,
                       std::vector<std::string>{"--rate", "200000", "--hangup-after", "300000"});
            break;
        case Setup::SzIntoRoot:
            sz = Lrzsz(dir.path, std::vector<std::string>{});
            // Root writes into any directory whose mode forbids it; sysfs it cannot.
            if (geteuid() == 0) {
                if (!fs::is_directory("/sys/kernel"))
                    GTEST_SKIP() << "running as root without sysfs: no directory root cannot write";
                target = "/sys/kernel";
            } else {
                target = (dir.path / "ro").string();
                fs::create_directories(target);
                chmod(target.c_str(), 0555);
            }
            break;
        default:
            break;
    }
    if (sz) line = sz->link;
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(
            Fill(Fill(Fill(Fill(a, "{port}", port), "{line}", line), "{dir}", dir.path.string()),
                 "{target}", target));
    const fs::path partial = dir.path / "in" / "DATA.BIN";
    auto hangUpNow = [&](const Result& sofar) {
        std::error_code ec;
        if (c.hangup == FailureCase::WhileWaiting)
            return sofar.err.find("waiting for a connection") != std::string::npos;
        const bool midFile =
            c.hangup == FailureCase::MidFile || c.hangup == FailureCase::SendMidFile;
        return midFile && fs::file_size(partial, ec) >= 65536 && !ec;
    };
    Result r = RunHeadlessUntil(kKobalin, args, dir.path / "send", 60, hangUpNow,
                                c.hangup == FailureCase::SendMidFile ? SIGTERM : SIGHUP);

    std::string expected = Fill(Fill(c.reason, "{port}", port), "{dir}", dir.path.string());
    expected = Fill(expected, "{target}", target);
    // With the line on standard output the closing lines come here too.
    if (args[1] == "STDIO") expected += kClosing;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(expected)))
        << r.err << "\nexpected " << expected;
    EXPECT_EQ(r.code, 1);
    EXPECT_LT(r.seconds, c.maxSeconds);
    if (c.logStatus) {
        const std::string entry = LogLine(dir.path / "send" / "KOBALIN.LOG");
        ASSERT_GE(entry.size(), 33u) << ReadFile((dir.path / "send" / "KOBALIN.LOG").string());
        EXPECT_EQ(entry.substr(24, 9), c.logStatus) << entry;
        if (c.hangup == FailureCase::MidFile) {
            // The size column tells what the file holds, as the reason line does.
            const long held = std::stol(entry.substr(15, 8));
            EXPECT_EQ(held, static_cast<long>(fs::file_size(partial)));
            EXPECT_NE(r.err.find("with " + std::to_string(held) + " bytes received"),
                      std::string::npos);
            EXPECT_GE(held, 65536);
            EXPECT_LT(held, kDataSize);
        }
    }
}

const FailureCase kFailureCases[] = {
    {"MissingDevice",
     Setup::None,
     {"/LINE", "/dev/nonexistent", "/DT", "0", "SZ", "DATA.BIN"},
     "kobalin: Unable to open line /dev/nonexistent: No such file or directory\n",
     8},
    {"MissingSerialDevice",
     Setup::None,
     {"/LINE", "/dev/ttyUSB97", "/DT", "0", "RZ", "{dir}/in"},
     "kobalin: Unable to open line /dev/ttyUSB97: No such file or directory\n",
     8},
    {"RefusedPort",
     Setup::FreePort,
     {"/LINE", "TCP:127.0.0.1:{port}", "/DT", "0", "SZ", "DATA.BIN"},
     "kobalin: Unable to open line TCP:127\\.0\\.0\\.1:{port}: Connection refused\n",
     8},
    {"UnknownHost",
     Setup::None,
     {"/LINE", "TCP:no-such-host.invalid:23", "/DT", "0", "RZ"},
     "kobalin: Unable to open line TCP:no-such-host\\.invalid:23: [A-Z][^\n]+\n",
     30},
    {"ListenPortInUse",
     Setup::BusyPort,
     {"/LINE", "LISTEN:{port}", "/DT", "0", "RZ"},
     "kobalin: Unable to open line LISTEN:{port}: Address already in use\n",
     8},
    {"ListenNotAPort",
     Setup::None,
     {"/LINE", "LISTEN:notaport", "/DT", "0", "RZ"},
     "kobalin: Unable to open line LISTEN:notaport: expected LISTEN:port or LISTEN:addr:port\n",
     8},
    {"ClosedDescriptor",
     Setup::None,
     {"/LINE", "FD:77", "/DT", "0", "RZ"},
     "kobalin: Unable to open line FD:77: Bad file descriptor\n",
     8},
    // Nobody connects: it says where it waits, and a signal ends the wait.
    {"ListenNobodyComes",
     Setup::FreePort,
     {"/LINE", "LISTEN:{port}", "/DT", "0", "RZ"},
     "kobalin: waiting for a connection on 127\\.0\\.0\\.1:{port}\n"
     "kobalin: Unable to open line LISTEN:{port}: given up at SIGHUP\n",
     8,
     nullptr,
     FailureCase::WhileWaiting},
    {"MissingSendFile",
     Setup::None,
     {"/LINE", "STDIO", "SZ", "nothere.zip"},
     "kobalin: Unable to find nothere.zip: No such file or directory\n",
     2},
    {"ReceiveIntoMissingDirectory",
     Setup::Sz,
     {"/LINE", "{line}", "/DT", "0", "RZ", "{dir}/MISSING"},
     "kobalin: Unable to create {dir}/MISSING/DATA\\.BIN: No such file or directory\n",
     30,
     "UNKNOWN  "},
    {"ReceiveIntoReadOnlyDirectory",
     Setup::SzIntoRoot,
     {"/LINE", "{line}", "/DT", "0", "RZ", "{target}"},
     "kobalin: Unable to create {target}/DATA\\.BIN: (Permission denied|Read-only file system)\n",
     30},
    {"CarrierLostMidFile",
     Setup::SzHangUp,
     {"/LINE", "{line}", "/DT", "0", "RZ", "{dir}/in"},
     "kobalin: DATA\\.BIN: Lost carrier\n",
     30,
     "NO CARR  "},
    {"SighupMidFile",
     Setup::SzSlow,
     {"/LINE", "{line}", "/DT", "0", "RZ", "{dir}/in"},
     "kobalin: DATA\\.BIN: cut short by SIGHUP with [0-9]+ bytes received\n",
     30,
     "NO CARR  ",
     FailureCase::MidFile},
    // A send cut short by a signal is listed as aborted, with its reason.
    {"SigtermMidSend",
     Setup::RzSlow,
     {"/LINE", "{line}", "/DT", "0", "SZ", "DATA.BIN"},
     "kobalin: DATA\\.BIN: cut short by SIGTERM after [0-9]+ bytes sent\n",
     30,
     "ABORTED  ",
     FailureCase::SendMidFile},
};

// A BBS that hands the caller's connection over as every standard
// descriptor gets no reason line on it; the closing lines come after the
// transfer, as they always have.
TEST(FailureOnTheLine, NoReasonLineGoesOntoTheLine) {
    TempDir dir("fail");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = Spawn({kKobalin, "/LINE", "STDIO", "SZ", "nothere.zip"}, dir.path.string(), sv[0],
                      sv[0], sv[0]);
    close(sv[0]);
    EXPECT_EQ(WaitExit(pid, 10), 1);
    std::string seen;
    char buf[256];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;)
        seen.append(buf, static_cast<size_t>(n));
    close(sv[1]);
    EXPECT_EQ(seen, "Kobalin version 1.60\nOperation completed.\n\nExiting with errorlevel 1.\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
