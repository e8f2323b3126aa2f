// End-to-end: transfers over telnet links (/TELNET). Kobalin connects to a
// real telnet server (busybox telnetd, on a loopback port chosen at run time)
// whose login program is lrzsz, and the other way round Kobalin listens and
// a telnet client relays lrzsz: Debian's telnet client, and the small client
// of the test tools. The file holds every byte value, long runs of 0xFF
// (the telnet escape) and the carriage returns that telnet rewrites outside
// binary mode; it must arrive identical, and the run must end with exit 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/net.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using namespace support;

namespace {

const std::string kBinDir = KOBALIN_BIN_DIR;

std::string EveryByte() {
    std::string data;
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(round & 1 ? 255 - b : b));
    data += std::string(5000, '\xff');
    for (int i = 0; i < 40; ++i) data += std::string("\r\0\r\n\r\r\0\0\xff\r\xff@\r", 13);
    data += RandomBytes(60000, 23);
    data += std::string(300, '\xff');
    return data;
}

struct TelnetRun : ::testing::Test {
    TempDir tmp{"telnet"};
    fs::path src() const { return tmp / "src"; }
    fs::path dst() const { return tmp / "dst"; }
    void SetUp() override {
        fs::create_directories(src());
        fs::create_directories(dst());
        WriteFile(src() / "every.bin", EveryByte());
    }
    void TearDown() override {
        if (server > 0) {
            kill(server, SIGTERM);
            WaitExit(server, 5);
        }
    }

    // busybox telnetd on a fresh port, with a login script that runs `command`
    // in `dir` on a raw pty; the port.
    int StartTelnetd(const std::string& command, const fs::path& dir) {
        const fs::path script = tmp / "login.sh";
        WriteFile(script,
                  "#!/bin/sh\nstty raw -echo\ncd '" + dir.string() + "' && exec " + command + "\n");
        fs::permissions(script, fs::perms::owner_all);
        const int port = FreePort();
        const int null = open("/dev/null", O_RDWR);
        server = Spawn({"busybox", "telnetd", "-F", "-K", "-b", "127.0.0.1", "-p",
                        std::to_string(port), "-f", "/dev/null", "-l", script.string()},
                       tmp.path.string(), null, null, null);
        close(null);
        EXPECT_TRUE(WaitUntil([&] { return Listening(port); }, 10)) << "telnetd did not start";
        return port;
    }

    // Runs kobalin on `line` with /TELNET; its exit code.
    int Kobalin(const std::string& line, const std::vector<std::string>& command) {
        std::vector<std::string> args = {
            kBinDir + "/kobalin", "/LINE", line, "/TELNET", "SPEED", "57600", "/DT", "0"};
        args.insert(args.end(), command.begin(), command.end());
        const int null = open("/dev/null", O_RDWR);
        const int err = open((tmp / "closing.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = Spawn(args, tmp.path.string(), null, null, err);
        close(null);
        close(err);
        const int code = WaitExit(pid, 90);
        if (code != 0)
            ADD_FAILURE() << ReadFile(tmp / "closing.txt") << ReadFile(tmp / "KOBALIN.LOG");
        return code;
    }

    // The one file that arrived in `dir`, whatever the case of its name.
    std::string Arrived(const fs::path& dir) const {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) return ReadFile(e.path());
        return "";
    }

    std::string Sent() const { return ReadFile(src() / "every.bin"); }

    pid_t server = -1;
};

}  // namespace

TEST_F(TelnetRun, SendsThroughBusyboxTelnetdToRz) {
    const int port = StartTelnetd("rz -q", dst());
    EXPECT_EQ(Kobalin("TCP:127.0.0.1:" + std::to_string(port),
                      {"SZ", "C:" + (src() / "every.bin").string()}),
              0);
    EXPECT_TRUE(SameBytes(Arrived(dst()), Sent()));
}

TEST_F(TelnetRun, ReceivesThroughBusyboxTelnetdFromSz) {
    const int port = StartTelnetd("sz -q every.bin", src());
    EXPECT_EQ(Kobalin("TCP:127.0.0.1:" + std::to_string(port), {"RZ", dst().string()}), 0);
    EXPECT_TRUE(SameBytes(Arrived(dst()), Sent()));
}

// Kobalin listens; a telnet client connects and relays lrzsz.
struct ClientCase {
    const char* name;
    bool debianTelnet;  // Debian's telnet client, else the test tools' telnet_peer
    bool kobalinSends;
};

class BehindTelnetClient : public TelnetRun, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(BehindTelnetClient, MovesTheFileIdentical) {
    const ClientCase& c = GetParam();
    const int port = FreePort();
    const fs::path peerDir = c.kobalinSends ? dst() : src();
    std::vector<std::string> peer = {"rz", "-q"};
    if (!c.kobalinSends) peer = {"sz", "-q", "every.bin"};
    std::thread client([&] {
        // The client starts once Kobalin listens; the peer's stdin and stdout are the client's.
        if (!WaitUntil([&] { return Listening(port); }, 10)) return;
        std::vector<std::string> args;
        if (c.debianTelnet) {
            // -8: an 8-bit path, -E: no escape character.
            int pair[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
            const int null = open("/dev/null", O_RDWR);
            const pid_t lrz = Spawn(peer, peerDir.string(), pair[0], pair[0], null);
            const pid_t tel = Spawn({"telnet", "-8", "-E", "127.0.0.1", std::to_string(port)},
                                    tmp.path.string(), pair[1], pair[1], null);
            close(null);
            close(pair[0]);
            close(pair[1]);
            EXPECT_EQ(WaitExit(lrz, 90), 0);
            kill(tel, SIGTERM);
            WaitExit(tel, 5);
        } else {
            args = {kBinDir + "/tests/telnet_peer", "127.0.0.1", std::to_string(port)};
            args.insert(args.end(), peer.begin(), peer.end());
            const int null = open("/dev/null", O_RDWR);
            const pid_t pid = Spawn(args, peerDir.string(), null, null, null);
            close(null);
            EXPECT_EQ(WaitExit(pid, 90), 0);
        }
    });
    const std::string line = "LISTEN:127.0.0.1:" + std::to_string(port);
    if (c.kobalinSends)
        EXPECT_EQ(Kobalin(line, {"SZ", "C:" + (src() / "every.bin").string()}), 0);
    else
        EXPECT_EQ(Kobalin(line, {"RZ", dst().string()}), 0);
    client.join();
    EXPECT_TRUE(SameBytes(Arrived(dst()), Sent()));
}

INSTANTIATE_TEST_SUITE_P(Clients, BehindTelnetClient,
                         ::testing::Values(ClientCase{"DebianTelnetToRz", true, true},
                                           ClientCase{"TelnetPeerToRz", false, true},
                                           ClientCase{"TelnetPeerFromSz", false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Two copies over a telnet link: they agree binary mode with each other,
// recognise each other (both logs show KOTURBO agreed) and the file
// arrives identical; nothing of the negotiation disturbs the extensions.
TEST_F(TelnetRun, TwoCopiesOverATelnetLink) {
    const int port = FreePort();
    const fs::path wb = tmp / "wb";
    fs::create_directories(wb);
    const int null = open("/dev/null", O_RDWR);
    const pid_t receiver =
        Spawn({kBinDir + "/kobalin", "/LINE", "LISTEN:127.0.0.1:" + std::to_string(port), "/TELNET",
               "SPEED", "57600", "/DT", "0", "RZ", dst().string()},
              wb.string(), null, null, null);
    close(null);
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }, 10));
    EXPECT_EQ(Kobalin("TCP:127.0.0.1:" + std::to_string(port),
                      {"SZ", "C:" + (src() / "every.bin").string()}),
              0);
    EXPECT_EQ(WaitExit(receiver, 60), 0);
    EXPECT_TRUE(SameBytes(Arrived(dst()), Sent()));
    for (const fs::path& log : {tmp / "KOBALIN.LOG", wb / "KOBALIN.LOG"})
        EXPECT_NE(ReadFile(log).find("OPTIONS: KOTURBO"), std::string::npos) << ReadFile(log);
}
