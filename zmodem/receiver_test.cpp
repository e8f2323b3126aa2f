#include "zmodem/receiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/run.h"
#include "console/status_window.h"
#include "serial/com.h"
#include "serial/intake.h"
#include "tests/support/engine.h"
#include "tests/support/far_end.h"
#include "tests/support/time_zone.h"
#include "zmodem/crc.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

namespace fs = std::filesystem;

TEST(SafeReceivedName, LastComponentInItsOwnCase) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"foo.zip", "foo.zip"},
        {"C:\\UP\\FOO.ZIP", "FOO.ZIP"},
        {"dir/foo.zip", "foo.zip"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\x.txt", "x.txt"},
        {"a:b/c\\d:e.f", "e.f"},
        {"Mixed Case Long Name.tar.gz", "Mixed Case Long Name.tar.gz"},
        {"\xe4ou", "\xe4ou"},
        {"..", ".."},
        {"../", ""},
        {"C:", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeReceivedName(c.in), c.want) << c.in;
    EXPECT_FALSE(UsableReceivedName(""));
    EXPECT_FALSE(UsableReceivedName("."));
    EXPECT_FALSE(UsableReceivedName(".."));
    EXPECT_TRUE(UsableReceivedName("...")) << "a name of three dots is a plain file";
    EXPECT_TRUE(UsableReceivedName(".PROFILE"));
}

TEST(DosDateOfUnixSeconds, JulianDayRule) {
    struct Case {
        int64_t seconds;
        DosDateTime want;
    } cases[] = {
        {315532800, {1980, 1, 1, 0, 0, 0}},
        {1000000000, {2001, 9, 9, 1, 46, 40}},
        {951782400 + 86399, {2000, 2, 29, 23, 59, 58}},  // leap day; seconds even
        {1709164800, {2024, 2, 29, 0, 0, 0}},
        {4107542399, {2100, 2, 28, 23, 59, 58}},  // 2100 is no leap year
        {4107542400, {2100, 3, 1, 0, 0, 0}},
        {12345, {1980, 1, 1, 0, 0, 0}},                  // before DOS dates: the earliest
        {int64_t{1} << 40, {2107, 12, 31, 23, 59, 58}},  // after them: the latest
    };
    for (const Case& c : cases) {
        DosDateTime got = UnpackDosDateTime(DosDateOfUnixSeconds(c.seconds));
        EXPECT_EQ(got.year, c.want.year) << c.seconds;
        EXPECT_EQ(got.month, c.want.month) << c.seconds;
        EXPECT_EQ(got.day, c.want.day) << c.seconds;
        EXPECT_EQ(got.hour, c.want.hour) << c.seconds;
        EXPECT_EQ(got.minute, c.want.minute) << c.seconds;
        EXPECT_EQ(got.second, c.want.second) << c.seconds;
    }
}

namespace {

using namespace support;

void ResetAll() {
    ResetEngine(ReceiverReset);
    // The version exchange is done: these tests start at the plain Zmodem
    // offer (the exchange itself has its own tests below).
    Peer.ExchangeStage = 3;
}

// Puts a ZFILE information subpacket into SecBuf as a sender would.
void Offer(const std::string& info, uint8_t convOption = ZCBIN) {
    memcpy(Receiver.SecBuf, info.data(), info.size());
    Frame.RxCount = static_cast<uint16_t>(info.size());
    Receiver.ConvOption = convOption;
}

std::string Info(const std::string& name, int64_t length, int64_t mtime) {
    char buf[64];
    snprintf(buf, sizeof buf, "%lld %llo 100644 0 1 %lld", static_cast<long long>(length),
             static_cast<long long>(mtime), static_cast<long long>(length));
    return name + std::string(1, '\0') + buf + std::string(1, '\0');
}

class OpenIncomingTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetAll();
        CfgSetByte(CfgResumeReceive, 1);
        Receiver.ReceiveDir = tmp.path.string() + "/";
    }
    void TearDown() override { ReceiverReset(); }
    // Closes the file being received and starts the receiver afresh.
    void Restart() {
        ReceiverReset();
        Receiver.ReceiveDir = tmp.path.string() + "/";
    }
    TempDir tmp{"rx"};
};

}  // namespace

TEST_F(OpenIncomingTest, NewFileTakesNameLengthAndDate) {
    Offer(Info("sub/dir/New File.Txt", 1234, 1000000000));
    EXPECT_EQ(OpenIncoming(), 0);
    EXPECT_EQ(Receiver.FileName, "New File.Txt");
    EXPECT_EQ(Receiver.FileLength, 1234);
    EXPECT_EQ(Receiver.StartPos, 0);
    EXPECT_EQ(ReceivingName(), "New File.Txt");
    EXPECT_EQ(Receiver.FileTime, 1000000000);  // UTC seconds, whatever the time zone
    EXPECT_EQ(UnpackDosDateTime(Receiver.FileDate).year, 2001);
    EXPECT_TRUE(Receiver.FileOpen);
    Restart();
    EXPECT_TRUE(fs::exists(tmp.path / "New File.Txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), {}), 1);
}

TEST_F(OpenIncomingTest, NameThatLeavesTheDirectoryLandsInIt) {
    fs::create_directory(tmp.path / "inner");
    Receiver.ReceiveDir = (tmp.path / "inner").string() + "/";
    Offer(Info("../escaped.txt", 5, 1000000000));
    EXPECT_EQ(OpenIncoming(), 0);
    Restart();
    EXPECT_TRUE(fs::exists(tmp.path / "inner" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(tmp.path / "ESCAPED.TXT"));
    EXPECT_FALSE(fs::exists(tmp.path / "escaped.txt"));
}

TEST_F(OpenIncomingTest, UnusableNamesAreRefused) {
    for (const char* name : {"..", "../", "dir/.", "C:", ""}) {
        StatusWindowReset();
        Offer(Info(name, 5, 1000000000));
        EXPECT_EQ(OpenIncoming(), ERROR) << name;
        EXPECT_TRUE(Shown("Unable to create " + SafeReceivedName(name) + ": not a usable name"))
            << name;
        EXPECT_FALSE(Receiver.FileOpen);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), {}), 0);
}

TEST_F(OpenIncomingTest, ExistingFileRules) {
    struct Case {
        const char* what;
        int existing;
        uint8_t conv;
        bool localResume;
        int want;
        const char* message;
    } cases[] = {
        {"complete", 100, ZCBIN, true, ZSKIP, "File is already complete"},
        {"larger", 150, ZCBIN, true, ZSKIP, "File is already complete"},
        {"remote forbids", 40, 0, true, ZSKIP, "Remote does not allow resuming"},
        {"local forbids", 40, ZCBIN, false, ZSKIP, "Local does not allow resuming"},
        {"partial", 40, ZCRESUM, true, 0, "Recovering"},
        {"one byte short", 99, ZCRESUM, true, 0, "Recovering"},
        {"one byte over", 101, ZCRESUM, true, ZSKIP, "File is already complete"},
        {"exactly complete", 100, ZCRESUM, true, ZSKIP, "File is already complete"},
    };
    for (const Case& c : cases) {
        StatusWindowReset();
        CfgSetByte(CfgResumeReceive, c.localResume ? 1 : 0);
        std::string old(c.existing, 'x');
        WriteFile(tmp.path / "DATA.BIN", old);
        Offer(Info("data.bin", 100, 1000000000), c.conv);
        EXPECT_EQ(OpenIncoming(), c.want) << c.what;
        EXPECT_TRUE(Shown(c.message)) << c.what;
        if (c.want == 0) {
            EXPECT_EQ(Receiver.StartPos, c.existing);
            ASSERT_TRUE(DosWrite(&Receiver.File, "yy", 2));
        }
        Restart();
        // Never overwritten: resumed at its end or left alone.
        std::string now = ReadFile(tmp.path / "DATA.BIN");
        EXPECT_EQ(now, c.want == 0 ? old + "yy" : old) << c.what;
        fs::remove(tmp.path / "DATA.BIN");
    }
}

TEST_F(OpenIncomingTest, DirectoryOfThatNameStaysUntouched) {
    fs::create_directory(tmp.path / "THING");
    Offer(Info("thing", 10, 1000000000));
    EXPECT_EQ(OpenIncoming(), ERROR);
    EXPECT_TRUE(Shown("Unable to create THING: Is a directory"));
    EXPECT_TRUE(fs::is_directory(tmp.path / "THING"));
}

TEST_F(OpenIncomingTest, DotFileIsResumedOrSkippedNeverOverwritten) {
    WriteFile(tmp.path / ".profile", "keep");
    Offer(Info(".profile", 4, 1000000000));
    EXPECT_EQ(OpenIncoming(), ZSKIP);
    EXPECT_TRUE(Shown("File is already complete"));
    Offer(Info(".profile", 10, 1000000000), ZCRESUM);
    EXPECT_EQ(OpenIncoming(), 0);
    EXPECT_EQ(Receiver.StartPos, 4);
    Restart();
    EXPECT_EQ(ReadFile(tmp.path / ".profile"), "keep");
}

TEST_F(OpenIncomingTest, WildcardNameMatchesOnlyItself) {
    WriteFile(tmp.path / "OTHER.TXT", std::string(500, 'o'));
    Offer(Info("*.TXT", 10, 1000000000));
    EXPECT_EQ(OpenIncoming(), 0) << "a file named *.TXT is new, whatever else is there";
    Restart();
    EXPECT_EQ(ReadFile(tmp.path / "OTHER.TXT").size(), 500u);
}

// The announced length is trusted only as a decimal number a Zmodem
// position can hold; anything else is unknown (-1).
TEST(FileInformationTest, LengthIsADecimalNumberUpToFourGigabytes) {
    struct Row {
        const char* length;
        int64_t want;
    } rows[] = {
        {"100", 100},
        {"0", 0},
        {"007", 7},
        {"4294967295", 4294967295LL},
        {"4294967296", -1},
        {"99999999999", -1},
        {"2147483648", 2147483648LL},
        {"-5", -1},
        {"12abc", -1},
        {"", -1},
    };
    for (const Row& row : rows) {
        std::string info = std::string("a.bin") + '\0' + row.length + " 14000000000";
        FileInformation got =
            ParseFileInformation(reinterpret_cast<const uint8_t*>(info.data()), int(info.size()));
        EXPECT_EQ(got.length, row.want) << "\"" << row.length << "\"";
    }
}

TEST_F(OpenIncomingTest, InformationWithoutTimeGetsTodaysDate) {
    std::string info = std::string("plain") + '\0' + "77";
    Offer(info);
    EXPECT_EQ(OpenIncoming(), 0);
    EXPECT_EQ(Receiver.FileLength, 77);
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    EXPECT_EQ(UnpackDosDateTime(Receiver.FileDate).year, tmv.tm_year + 1900);
}

TEST_F(OpenIncomingTest, TransferListGoesToWorkPath) {
    TempDir work{"rx"};
    CfgSetText(CfgWorkPath, 128, work.path.string() + "/");
    Intake.PeerCopy = true;
    Offer(Info("KOXFER$$.LST", 68, 1000000000));
    EXPECT_EQ(OpenIncoming(), 0);
    Restart();
    EXPECT_TRUE(fs::exists(work.path / "KOXFER$$.LST"));
    EXPECT_FALSE(fs::exists(tmp.path / "KOXFER$$.LST"));
}

// A list file is taken only from a copy and only as the batch's first file;
// otherwise its name is refused, whatever its case.
TEST_F(OpenIncomingTest, TransferListOnlyFirstFromCopy) {
    TempDir work{"rx"};
    CfgSetText(CfgWorkPath, 128, work.path.string() + "/");
    struct Row {
        bool copy;
        int earlierOffers;
        const char* name;
        int result;
    } rows[] = {
        {false, 0, "KOXFER$$.LST", ERROR},
        {false, 0, "koxfer$$.lst", ERROR},
        {true, 1, "KOXFER$$.LST", ERROR},
        {true, 0, "KOXFER$$.LST", 0},
    };
    for (const Row& row : rows) {
        Restart();
        Intake.PeerCopy = row.copy;
        Receiver.FilesOffered = row.earlierOffers;
        Offer(Info(row.name, 68, 1000000000));
        EXPECT_EQ(OpenIncoming(), row.result) << row.name << " copy " << row.copy;
        Restart();
        EXPECT_EQ(fs::exists(work.path / "KOXFER$$.LST"), row.result == 0) << row.name;
        EXPECT_FALSE(fs::exists(tmp.path / "KOXFER$$.LST"));
    }
}

// Nothing is resumed, skipped or created through a symbolic link, nor as a
// file the run itself writes; a control character never reaches the name.
TEST_F(OpenIncomingTest, LinksAndOwnFilesAreRefused) {
    TempDir outside{"out"};
    fs::path target = outside.path / "target.txt";
    WriteFile(target, "outside\n");
    fs::create_symlink(target, tmp.path / "LINK.TXT");
    fs::create_symlink(outside.path / "new.txt", tmp.path / "NEW.TXT");
    CfgSetText(CfgWorkPath, 128, tmp.path.string() + "/");
    for (const char* name : {"link.txt", "new.txt", "kobalin.log", "KOXFER$$.LST"}) {
        for (uint8_t conv : {ZCBIN, ZCRESUM, uint8_t{0}}) {
            Restart();
            Offer(Info(name, 1000, 1000000000), conv);
            EXPECT_EQ(OpenIncoming(), ERROR) << name;
        }
    }
    Restart();
    EXPECT_EQ(ReadFile(target), "outside\n");
    EXPECT_FALSE(fs::exists(outside.path / "new.txt"));
    EXPECT_FALSE(fs::exists(tmp.path / "KOBALIN.LOG"));

    Offer(Info("A\r\nB\x1b\x7f.TXT", 10, 1000000000));
    EXPECT_EQ(OpenIncoming(), 0);
    EXPECT_EQ(Receiver.FileName, "A__B__.TXT");
    Restart();
    EXPECT_TRUE(fs::exists(tmp.path / "A__B__.TXT"));
}

// ---------------------------------------------------------------------------
// Against lrzsz sz on the far end of a socketpair, in this process.

namespace {

struct SzPeer {
    pid_t pid = -1;
    int fd = -1;  // our end
    bool done = false;
    std::promise<void> finished;
    std::thread watchdog;

    // Starts sz with `args` in `cwd`; its standard input and output are the
    // far end of the line. The watchdog kills it after `limit` seconds so a
    // stuck transfer ends with a carrier loss instead of a hang.
    bool Start(const std::vector<std::string>& args, const std::string& cwd, int limit = 30) {
        pid = StartLrzsz("sz", args, cwd, &fd);
        if (pid < 0) return false;
        watchdog = std::thread([this, limit, end = finished.get_future()] {
            if (end.wait_for(std::chrono::seconds(limit)) != std::future_status::ready)
                kill(pid, SIGKILL);
        });
        return pid > 0;
    }
    // Exit status of sz (-1 when it was killed).
    int Finish() {
        // sz may still wait for the last "OO" to drain; give it a moment.
        const int code = WaitExit(pid, 5);
        done = true;
        finished.set_value();
        if (watchdog.joinable()) watchdog.join();
        return code;
    }
    ~SzPeer() {
        if (pid > 0 && !done) Finish();
        if (fd >= 0) close(fd);
    }
};

class LrzszReceive : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetAll();
        PrepareLine(38400);
        CfgSetByte(CfgResumeReceive, 1);
        fs::create_directory(src.path / "out");
    }
    void TearDown() override {
        ComCloseAll();
        ReceiverReset();
    }
    // Runs sz with `args` from the source directory against ReceiveBatch.
    int Receive(const std::vector<std::string>& args, int* szStatus = nullptr) {
        if (!peer.Start(args, src.path.string())) return -100;
        ComSetLine("FD:" + std::to_string(peer.fd));
        if (!ComOpen(5, 16384, 16384)) return -101;
        int r = ReceiveBatch(Out());
        ComClose(5);
        int s = peer.Finish();
        if (szStatus) *szStatus = s;
        return r;
    }
    std::string Out() const { return (src.path / "out").string(); }
    fs::path Source(const std::string& name) const { return src.path / name; }
    // The record of `name`, matched without regard to case as the lists do.
    const TransferRecord* Record(const std::string& name) const {
        for (const TransferRecord* r = Lists.ReceiveList; r; r = r->next) {
            if (UpperCase(r->name) == UpperCase(name)) return r;
        }
        return nullptr;
    }
    TempDir src{"rx"};
    SzPeer peer;
};

}  // namespace

// The name keeps its case; the time is the sender's UTC seconds to the
// second and the mode its read and write bits, whatever this side's time zone.
TEST_F(LrzszReceive, OneFileWithItsNameDateModeAndRecord) {
    support::TimeZone zone("America/New_York");
    std::string data = RandomBytes(50000, 1);
    WriteFile(Source("Report.Dat"), data);
    fs::permissions(Source("Report.Dat"), fs::perms(04700));
    SetMtime(Source("Report.Dat"), 1000000001);
    int szStatus = 0;
    EXPECT_EQ(Receive({"-q", "Report.Dat"}, &szStatus), 0);
    EXPECT_EQ(szStatus, 0);
    fs::path got = src.path / "out" / "Report.Dat";
    EXPECT_TRUE(SameBytes(ReadFile(got), data));
    EXPECT_EQ(Mtime(got), 1000000001);
    const mode_t mask = umask(0);
    umask(mask);
    // Never execute or set-id: an upload is data.
    EXPECT_EQ(static_cast<mode_t>(fs::status(got).permissions()), 0600 & ~mask);
    zone.Restore();
    uint32_t packed = 0;
    ASSERT_TRUE(DosGetFileDate(got.string(), &packed));
    DosDateTime d = UnpackDosDateTime(packed);
    EXPECT_EQ(d.year, 2001);
    EXPECT_EQ(d.month, 9);
    EXPECT_EQ(d.day, 9);
    EXPECT_EQ(d.hour, 1);
    EXPECT_EQ(d.minute, 46);
    EXPECT_EQ(d.second, 40);
    const TransferRecord* r = Record("REPORT.DAT");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, StatusReceived);
    EXPECT_EQ(r->size, 50000);
    EXPECT_EQ(r->directory, Out() + "\\");
    EXPECT_EQ(Lists.ReceiveCount, 1);
}

TEST_F(LrzszReceive, EightKilobyteSubpacketsAndEveryByteValue) {
    std::string data;
    for (int rep = 0; rep < 200; ++rep) {
        for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    }
    data += RandomBytes(100000, 2);
    WriteFile(Source("all.bin"), data);
    EXPECT_EQ(Receive({"-q", "-8", "all.bin"}), 0);
    EXPECT_TRUE(SameBytes(ReadFile(src.path / "out" / "all.bin"), data));
    EXPECT_FALSE(Shown("Long packet"));
}

TEST_F(LrzszReceive, BatchOfSizesAroundTheBlockLength) {
    std::vector<std::pair<std::string, std::string>> files;
    int sizes[] = {0, 1, 1023, 1024, 1025, 8192, 8193};
    std::vector<std::string> args = {"-q"};
    for (int i = 0; i < 7; ++i) {
        std::string name = "f" + std::to_string(sizes[i]) + ".bin";
        files.push_back({name, RandomBytes(sizes[i], 10 + i)});
        WriteFile(Source(name), files.back().second);
        args.push_back(name);
    }
    EXPECT_EQ(Receive(args), 0);
    for (auto& [name, bytes] : files) {
        std::string up = SafeReceivedName(name);
        EXPECT_TRUE(SameBytes(ReadFile(src.path / "out" / up), bytes)) << name;
        const TransferRecord* r = Record(up);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->status, StatusReceived) << name;
    }
}

TEST_F(LrzszReceive, PartialFileIsResumedAtItsSize) {
    std::string data = RandomBytes(200000, 3);
    WriteFile(Source("big.bin"), data);
    WriteFile(src.path / "out" / "BIG.BIN", data.substr(0, 77777));
    EXPECT_EQ(Receive({"-q", "-r", "big.bin"}), 0);
    EXPECT_TRUE(Shown("Recovering"));
    EXPECT_TRUE(SameBytes(ReadFile(src.path / "out" / "BIG.BIN"), data));
    const TransferRecord* r = Record("BIG.BIN");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, StatusReceived);
}

TEST_F(LrzszReceive, CompleteFileIsSkippedAndTheBatchGoesOn) {
    std::string a = RandomBytes(3000, 4), b = RandomBytes(4000, 5);
    WriteFile(Source("a.bin"), a);
    WriteFile(Source("b.bin"), b);
    WriteFile(src.path / "out" / "A.BIN", a);
    EXPECT_EQ(Receive({"-q", "-r", "a.bin", "b.bin"}), 0);
    EXPECT_TRUE(Shown("File is already complete"));
    EXPECT_TRUE(SameBytes(ReadFile(src.path / "out" / "b.bin"), b));
    ASSERT_NE(Record("A.BIN"), nullptr);
    EXPECT_EQ(Record("A.BIN")->status, StatusSkippedHere);
    ASSERT_NE(Record("b.bin"), nullptr);
    EXPECT_EQ(Record("b.bin")->status, StatusReceived);
}

TEST_F(LrzszReceive, SenderKilledMidFileLeavesDatedPartialFile) {
    std::string data = RandomBytes(8 << 20, 6);
    WriteFile(Source("cut.bin"), data);
    SetMtime(Source("cut.bin"), 1000000000);
    ASSERT_TRUE(peer.Start({"-q", "cut.bin"}, src.path.string()));
    ComSetLine("FD:" + std::to_string(peer.fd));
    ASSERT_TRUE(ComOpen(5, 16384, 16384));
    std::thread killer([this] {
        // Hang up once some of the file has arrived.
        const fs::path part = src.path / "out" / "cut.bin";
        WaitUntil(
            [&] {
                std::error_code ec;
                return fs::exists(part, ec) && fs::file_size(part, ec) > 100000;
            },
            3.0, 10);
        kill(peer.pid, SIGKILL);
    });
    int r = ReceiveBatch(Out());
    killer.join();
    ComClose(5);
    peer.Finish();
    // What came before the hang-up is read to its end: then the carrier is gone.
    EXPECT_EQ(r, RCDO);
    const TransferRecord* rec = Record("cut.bin");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->status, StatusCarrierLost);
    fs::path part = src.path / "out" / "cut.bin";
    std::string got = ReadFile(part);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(SameBytes(got, data.substr(0, got.size())));
    uint32_t packed = 0;
    ASSERT_TRUE(DosGetFileDate(part.string(), &packed));
    EXPECT_EQ(UnpackDosDateTime(packed).year, 2001);
}

// ---------------------------------------------------------------------------
// Against a scripted sender on a socketpair: the cases lrzsz never produces.

namespace {

// Long enough for any wait of the receiver: what the script reads "until
// the end" ends when the receiver's port closes, which the fixture tells it
// by shutting the line down; an absence is then certain, not a guess.
constexpr int kUntilClosed = 20000;

// The sender's side of the wire, written by hand.
struct ScriptPeer {
    int fd = -1;
    LineBuffer in;
    std::string trouble;  // the first thing that went wrong

    int Byte(int ms) { return in.Byte(fd, ms); }
    void Fail(const std::string& why) {
        if (trouble.empty()) trouble = why;
    }
    struct Header {
        int type = -1;  // -1: none within the time
        uint8_t bytes[4] = {};
        int32_t Pos() const { return HeaderPos(bytes); }
    };
    // The receiver's next hex header (all it ever sends); other bytes are skipped.
    Header Next(int ms = 5000) {
        Header h;
        int state = 0;
        for (;;) {
            int c = Byte(ms);
            if (c < 0) return h;
            if (c == '*') {
                state = 1;
            } else if (state == 1 && c == ZDLE) {
                state = 2;
            } else if (state == 2 && c == 'B') {
                break;
            } else {
                state = 0;
            }
        }
        uint8_t v[7];
        for (uint8_t& b : v) {
            char hex[3] = {static_cast<char>(Byte(ms)), static_cast<char>(Byte(ms)), 0};
            b = static_cast<uint8_t>(strtol(hex, nullptr, 16));
        }
        h.type = v[0];
        memcpy(h.bytes, v + 1, 4);
        return h;
    }
    Header Expect(int type, const char* what) {
        Header h = Next();
        if (h.type != type) Fail(std::string(what) + ": got type " + std::to_string(h.type));
        return h;
    }
    void Send(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += n;
        }
    }
};

std::string Escaped(const std::string& raw) {
    std::string out;
    for (unsigned char c : raw) {
        unsigned char low = c & 0x7F;
        if (low == 0x0D || low == 0x0E || low == 0x10 || low == 0x11 || low == 0x13 ||
            low == ZDLE) {
            out += static_cast<char>(ZDLE);
            out += static_cast<char>(c ^ 0x40);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string HexHeader(int type, int32_t pos = 0) {
    const uint8_t b[4] = {static_cast<uint8_t>(pos), static_cast<uint8_t>(pos >> 8),
                          static_cast<uint8_t>(pos >> 16), static_cast<uint8_t>(pos >> 24)};
    return HexHeaderOf(static_cast<uint8_t>(type), b);
}

std::string Crc32Bytes(uint32_t crc) {
    crc = ~crc;
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(crc >> (8 * i));
    return s;
}

// A binary CRC-32 header; flags or a position in its four bytes.
std::string BinHeader(int type, int32_t pos = 0) {
    std::string raw = {static_cast<char>(type), static_cast<char>(pos), static_cast<char>(pos >> 8),
                       static_cast<char>(pos >> 16), static_cast<char>(pos >> 24)};
    uint32_t crc = Crc32Block(kCrc32Start, reinterpret_cast<const uint8_t*>(raw.data()), 5);
    return std::string(
               "*\x18"
               "C") +
           Escaped(raw + Crc32Bytes(crc));
}

// A CRC-32 data subpacket ended by `end` (ZCRCE, ZCRCG, ZCRCQ or ZCRCW).
std::string Subpacket(const std::string& data, uint8_t end) {
    uint32_t crc =
        Crc32Block(kCrc32Start, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    crc = Crc32Update(crc, end);
    return Escaped(data) + static_cast<char>(ZDLE) + static_cast<char>(end) +
           Escaped(Crc32Bytes(crc));
}

std::string FileOffer(const std::string& name, size_t length) {
    std::string info = name + '\0' + std::to_string(length) + " 7346545000 100644 0 1 " +
                       std::to_string(length) + '\0';
    return BinHeader(ZFILE, ZCBIN << 24) + Subpacket(info, ZCRCW);
}

class ScriptedSender : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetAll();
        PrepareLine(38400);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ourFd = sv[0];
        peer.fd = sv[1];
        ComSetLine("FD:" + std::to_string(ourFd));
        ASSERT_TRUE(ComOpen(5, 16384, 16384));
    }
    void TearDown() override {
        ComCloseAll();
        if (script.joinable()) script.join();
        close(ourFd);
        close(peer.fd);
        ReceiverReset();
    }
    // Runs `play` as the sender while `receive` runs here; returns its result.
    int Play(std::function<void(ScriptPeer&)> play, std::function<int()> receive) {
        script = std::thread([this, play] {
            play(peer);
            while (peer.Byte(kUntilClosed) >= 0) {
            }
        });
        int r = receive();
        ComClose(5);  // all the receiver sent is in the socket now
        shutdown(ourFd, SHUT_WR);
        script.join();
        EXPECT_EQ(peer.trouble, "");
        return r;
    }
    int PlayBatch(std::function<void(ScriptPeer&)> play) {
        return Play(play, [this] { return ReceiveBatch(tmp.path.string()); });
    }
    // The closing exchange of a sender: ZFIN, the receiver's ZFIN, "OO".
    static void Finish(ScriptPeer& p) {
        p.Send(HexHeader(ZFIN));
        p.Expect(ZFIN, "closing");
        p.Send("OO");
    }
    TempDir tmp{"rx"};
    ScriptPeer peer;
    int ourFd = -1;
    std::thread script;
};

// More stale frames than the receiver has tries.
constexpr int kTailFrames = 12;

int CountCans(ScriptPeer& p) {
    int cans = 0;
    for (int c; (c = p.Byte(kUntilClosed)) >= 0;) cans += c == 0x18;
    return cans;
}

}  // namespace

TEST_F(ScriptedSender, EmptyBatchGetsNoFinBack) {
    int r = PlayBatch([](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(HexHeader(ZFIN));
        if (p.Next(kUntilClosed).type != -1) p.Fail("the receiver answered an empty batch");
    });
    EXPECT_EQ(r, ZCOMPL);
}

TEST_F(ScriptedSender, ReceiverOffersFullDuplexCrc32AndNoBufferLimit) {
    PlayBatch([](ScriptPeer& p) {
        ScriptPeer::Header h = p.Expect(ZRINIT, "offer");
        if (h.bytes[ZF0] != (CANFDX | CANOVIO | CANBRK | CANFC32)) p.Fail("flags");
        if (h.bytes[ZP0] != 0 || h.bytes[ZP1] != 0) p.Fail("a buffer limit was announced");
        p.Send(HexHeader(ZFIN));
    });
}

TEST_F(ScriptedSender, CommandIsAnsweredButNeverRun) {
    fs::path marker = tmp.path / "marker";
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(BinHeader(ZCOMMAND) + Subpacket("touch " + marker.string() + '\0', ZCRCW));
        p.Expect(ZCOMPL, "command answer");
        Finish(p);
    });
    EXPECT_EQ(r, ZCOMPL);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ScriptedSender, EarlyEofIsIgnoredAndBadPositionAsksAgain) {
    std::string data = RandomBytes(3000, 30);
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("pos.bin", data.size()));
        if (p.Expect(ZRPOS, "start").Pos() != 0) p.Fail("start position");
        // Data announced at the wrong place: asked for again from 0.
        p.Send(BinHeader(ZDATA, 500) + Subpacket(data.substr(500, 100), ZCRCE));
        if (p.Expect(ZRPOS, "after a bad position").Pos() != 0) p.Fail("bad position answer");
        p.Send(BinHeader(ZDATA, 0) + Subpacket(data.substr(0, 1000), ZCRCG) +
               Subpacket(data.substr(1000, 1000), ZCRCQ));
        if (p.Expect(ZACK, "ZCRCQ").Pos() != 2000) p.Fail("ZACK position");
        p.Send(Subpacket(data.substr(2000), ZCRCE));
        // Early: ignored, no answer; so the first answer is the right
        // ZEOF's, and the closing exchange finds nothing else in between.
        p.Send(BinHeader(ZEOF, 2999) + BinHeader(ZEOF, 3000));
        p.Expect(ZRINIT, "next file");
        Finish(p);
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(Shown("Bad position"));
    EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "pos.bin"), data));
    ASSERT_NE(Lists.ReceiveList, nullptr);
    EXPECT_EQ(Lists.ReceiveList->status, StatusReceived);
    EXPECT_EQ(Lists.ReceiveList->errors, 1);
}

// One byte off: a frame announced at rx + 1 would leave a gap and is asked
// for again at rx; one at rx - 1 (begun before the sender saw a request) is
// read from rx on, its first byte being one we have. A ZEOF a byte off
// either way ends nothing; the one beyond rx is answered with a request at
// once, as the sender waits for an answer to it.
TEST_F(ScriptedSender, PositionsOneByteOff) {
    std::string data = RandomBytes(3000, 33);
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("near.bin", data.size()));
        p.Expect(ZRPOS, "start");
        p.Send(BinHeader(ZDATA, 0) + Subpacket(data.substr(0, 1000), ZCRCE));
        p.Send(BinHeader(ZDATA, 1000 + 1) + Subpacket(data.substr(1000 + 1, 100), ZCRCE));
        if (p.Expect(ZRPOS, "after a frame one byte ahead").Pos() != 1000)
            p.Fail("asked again at the wrong place");
        p.Send(BinHeader(ZDATA, 1000 - 1) + Subpacket(data.substr(1000 - 1, 2000), ZCRCE));
        // 2999 bytes are in: neither of these ends the file.
        p.Send(BinHeader(ZEOF, 2999 - 1) + BinHeader(ZEOF, 2999 + 1));
        if (p.Expect(ZRPOS, "after a ZEOF beyond the data").Pos() != 2999)
            p.Fail("asked again at the wrong place");
        p.Send(BinHeader(ZDATA, 2999) + Subpacket(data.substr(2999), ZCRCE) +
               BinHeader(ZEOF, 3000));
        p.Expect(ZRINIT, "next file");
        Finish(p);
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "near.bin"), data));
    ASSERT_NE(Lists.ReceiveList, nullptr);
    EXPECT_EQ(Lists.ReceiveList->errors, 1);
}

TEST_F(ScriptedSender, DamagedSubpacketIsAskedForAgainAtItsStart) {
    std::string data = RandomBytes(2048, 31);
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("crc.bin", data.size()));
        p.Expect(ZRPOS, "start");
        std::string bad = Subpacket(data.substr(1024), ZCRCE);
        bad[10] ^= 0x01;
        p.Send(BinHeader(ZDATA, 0) + Subpacket(data.substr(0, 1024), ZCRCG) + bad);
        if (p.Expect(ZRPOS, "after a CRC error").Pos() != 1024) p.Fail("reposition");
        p.Send(BinHeader(ZDATA, 1024) + Subpacket(data.substr(1024), ZCRCE) +
               BinHeader(ZEOF, 2048));
        p.Expect(ZRINIT, "next file");
        Finish(p);
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "crc.bin"), data));
}

// What the sender queued before it read a request still arrives after it:
// frames begun for earlier requests, taken from where the receiver stands,
// and damaged on the way (in the part it skips, in a header). That damage
// is already asked about: one request, no try used, and the frame it asks
// for takes the file on. Asked about again, every request started one more
// stale frame whose damage drew more, until the tries ran out.
TEST_F(ScriptedSender, DamageInTheTailAfterARequestDrawsNoMoreRequests) {
    const std::string data = RandomBytes(4096, 33);
    std::vector<int32_t> asked;
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("tail.bin", data.size()));
        p.Expect(ZRPOS, "start");
        std::string bad = Subpacket(data.substr(1024, 1024), ZCRCG);
        bad[10] ^= 0x01;
        p.Send(BinHeader(ZDATA, 0) + Subpacket(data.substr(0, 1024), ZCRCG) + bad);
        if (p.Expect(ZRPOS, "after a CRC error").Pos() != 1024) p.Fail("reposition");
        std::string tail;
        for (int i = 0; i < kTailFrames; ++i) {
            std::string skipped = Subpacket(data.substr(0, 1024), ZCRCG);
            skipped[20 + i] ^= 0x04;
            std::string header = BinHeader(ZDATA, 0);
            header[4] ^= 0x01;
            tail += BinHeader(ZDATA, 0) + skipped + header + Subpacket(data.substr(0, 512), ZCRCG);
        }
        p.Send(tail + BinHeader(ZDATA, 1024) + Subpacket(data.substr(1024), ZCRCE) +
               BinHeader(ZEOF, static_cast<int32_t>(data.size())));
        ScriptPeer::Header h;
        while ((h = p.Next()).type == ZRPOS) asked.push_back(h.Pos());
        if (h.type != ZRINIT) p.Fail("no next offer");
        Finish(p);
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(asked, std::vector<int32_t>{}) << "requests for the tail's damage";
    EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "tail.bin"), data));
}

// A sender answers every ZRPOS it reads with a new frame. A request sent
// while a frame was still arriving answers that frame's ZCRCW, and asking again
// when the ZCRCW shows up made the sender start a stale frame per extra
// request (each drawing two more), until the receiver ran out of tries. A
// ZCRCW of a frame that has had no answer yet is still answered.
namespace {

struct ZcrcwCase {
    const char* name;
    std::string now, later;  // sent after the first ZRPOS; `later` once `now` is answered
    int requests;            // ZRPOS for 0 that the receiver sends after them
};

const std::string& ZcrcwData() {
    static const std::string data = RandomBytes(1500, 32);
    return data;
}

std::vector<ZcrcwCase> ZcrcwCases() {
    const std::string& data = ZcrcwData();
    std::string crcBroken = Subpacket(data.substr(0, 600), ZCRCW);
    crcBroken[crcBroken.size() - 2] ^= 0x01;  // a check byte
    // Noise where the header was: nothing left of it to see.
    const std::string lostHeader = "xxxxxxxxxxxxxx";
    return {
        {"StalePosition", BinHeader(ZDATA, 600), Subpacket(data.substr(600, 600), ZCRCW), 1},
        {"EscapeBrokenBeforeTheEnd",
         BinHeader(ZDATA, 0) + Escaped(data.substr(0, 300)) + "\x18\x01",
         Escaped(data.substr(300, 300)) + Subpacket("", ZCRCW), 1},
        {"CheckBrokenAfterTheEndThenHeaderLost", BinHeader(ZDATA, 0) + crcBroken,
         lostHeader + Subpacket(data.substr(0, 600), ZCRCW), 2},
        {"HeaderLost", lostHeader + Subpacket(data.substr(0, 600), ZCRCW), "", 1},
    };
}

class ZcrcwAnswers : public ScriptedSender, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(ZcrcwAnswers, EveryZcrcwGetsOneRequestNoMore) {
    const ZcrcwCase c = ZcrcwCases()[GetParam()];
    const std::string& data = ZcrcwData();
    std::vector<int32_t> asked;
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("again.bin", data.size()));
        p.Expect(ZRPOS, "start");
        p.Send(c.now);
        // The rest of the frame was on its way when the request came.
        ScriptPeer::Header h = p.Next();
        if (h.type == ZRPOS) asked.push_back(h.Pos());
        p.Send(c.later);
        while ((h = p.Next(1000)).type == ZRPOS) asked.push_back(h.Pos());
        p.Send(BinHeader(ZDATA, 0) + Subpacket(data, ZCRCE) +
               BinHeader(ZEOF, static_cast<int32_t>(data.size())));
        p.Expect(ZRINIT, "next file");
        Finish(p);
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(asked, std::vector<int32_t>(c.requests, 0));
    EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "again.bin"), data));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZcrcwAnswers, ::testing::Range<size_t>(0, ZcrcwCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return std::string(ZcrcwCases()[i.param].name);
                         });

TEST_F(ScriptedSender, AttentionStringIsTakenFromZsinit) {
    PlayBatch([](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(BinHeader(ZSINIT) + Subpacket(std::string("\x03\x04", 2) + '\0', ZCRCW));
        p.Expect(ZACK, "ZSINIT answer");
        p.Send(HexHeader(ZFIN));
    });
    EXPECT_EQ(Frame.Attn[0], 3);
    EXPECT_EQ(Frame.Attn[1], 4);
    EXPECT_EQ(Frame.Attn[2], 0);
}

TEST_F(ScriptedSender, CancelInsideTheDataEndsWithCancel) {
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("cancel.bin", 5000));
        p.Expect(ZRPOS, "start");
        p.Send(BinHeader(ZDATA, 0) + Subpacket(std::string(1000, 'a'), ZCRCG) + "abc" +
               std::string(8, '\x18'));
        if (CountCans(p) < 5) p.Fail("no cancel sequence");
    });
    EXPECT_EQ(r, ZCAN);
    EXPECT_TRUE(Shown("Remote cancel"));
    EXPECT_TRUE(Shown("Sending CAN"));
    ASSERT_NE(Lists.ReceiveList, nullptr);
    EXPECT_EQ(Lists.ReceiveList->status, StatusFailed);
    EXPECT_EQ(fs::file_size(tmp.path / "cancel.bin"), 1000u) << "the partial file stays";
}

TEST_F(ScriptedSender, DiskFullAtTheEndOfTheFileEndsTheBatch) {
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {1500, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("full.bin", 4000));
        p.Expect(ZRPOS, "start");
        p.Send(BinHeader(ZDATA, 0) + Subpacket(std::string(1000, 'a'), ZCRCG) +
               Subpacket(std::string(1000, 'b'), ZCRCE) + BinHeader(ZEOF, 2000));
        if (CountCans(p) < 5) p.Fail("no cancel sequence");
    });
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(Shown("Receiving...") && Lists.ReceiveList &&
                 Lists.ReceiveList->status == StatusReceived)
        << "a file the disk refused is not received";
    EXPECT_EQ(r, ERROR);
    EXPECT_TRUE(Shown("Disk write error: File too large"));
    ASSERT_NE(Lists.ReceiveList, nullptr);
    EXPECT_EQ(Lists.ReceiveList->status, StatusFailed);
}

TEST_F(ScriptedSender, SilentSenderTimesOutAfterElevenOffers) {
    int offers = 0;
    int r = Play(
        [&](ScriptPeer& p) {
            while (p.Next(kUntilClosed).type == ZRINIT) ++offers;
        },
        [] {
            Frame.RxTimeout = 1;  // a tenth of a second per wait, so the test is quick
            return OfferReceive();
        });
    EXPECT_EQ(r, ERROR);
    EXPECT_EQ(offers, 11);
    EXPECT_TRUE(Shown("Timeout while initializing"));
}

TEST_F(ScriptedSender, SkippedFileMakesTheNextOfferZskip) {
    WriteFile(tmp.path / "HAVE.BIN", std::string(100, 'h'));
    CfgSetByte(CfgResumeReceive, 1);
    int r = PlayBatch([](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("have.bin", 100));
        p.Expect(ZSKIP, "skip");
        p.Send(HexHeader(ZRQINIT));  // the sender asks again: ZRINIT this time
        p.Expect(ZRINIT, "offer after the skip");
        Finish(p);
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(Shown("File is already complete"));
    ASSERT_NE(Lists.ReceiveList, nullptr);
    EXPECT_EQ(Lists.ReceiveList->status, StatusSkippedHere);
}

TEST_F(ScriptedSender, HangUpBetweenFramesIsACarrierLoss) {
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZRINIT, "offer");
        p.Send(FileOffer("gone.bin", 5000));
        p.Expect(ZRPOS, "start");
        p.Send(BinHeader(ZDATA, 0) + Subpacket(std::string(1000, 'g'), ZCRCE));
        // The frame is in the driver, ahead of the hang-up: the line drops
        // while the next header is awaited.
        if (!WaitUntilTaken(ourFd)) p.Fail("the frame stayed on the line");
        shutdown(p.fd, SHUT_RDWR);
    });
    EXPECT_EQ(r, RCDO);
    ASSERT_NE(Lists.ReceiveList, nullptr);
    EXPECT_EQ(Lists.ReceiveList->status, StatusCarrierLost);
    EXPECT_EQ(fs::file_size(tmp.path / "gone.bin"), 1000u);
}

TEST_F(ScriptedSender, VersionExchangeComesFirstAndAnEchoMeansPlainZmodem) {
    Peer.ExchangeStage = 1;
    int r = PlayBatch([](ScriptPeer& p) {
        ScriptPeer::Header h = p.Expect(ZCHALLENGE, "challenge");
        // A plain Zmodem sender echoes the challenge.
        uint8_t* b = h.bytes;
        p.Send(HexHeader(ZACK, b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24));
        p.Expect(ZRINIT, "offer after one challenge");
        p.Send(HexHeader(ZFIN));
    });
    EXPECT_EQ(r, ZCOMPL);
    EXPECT_TRUE(Shown("Remote is a normal Zmodem"));
    EXPECT_EQ(Peer.PeerMajor, 0);
    EXPECT_FALSE(Intake.PeerCopy);
}

TEST_F(LrzszReceive, VersionExchangeWithLrzszThenTheFile) {
    Peer.ExchangeStage = 1;
    std::string data = RandomBytes(20000, 50);
    WriteFile(Source("x.bin"), data);
    EXPECT_EQ(Receive({"-q", "x.bin"}), 0);
    EXPECT_TRUE(Shown("Remote is a normal Zmodem"));
    EXPECT_FALSE(Intake.PeerCopy);
    EXPECT_TRUE(SameBytes(ReadFile(src.path / "out" / "x.bin"), data));
}

// A copy that starts after the receiver's challenges were over reads them
// all and answers: its answers come once the receiver already offers ZRINIT.
// That copy takes this end for a copy, so this end must take it for one too,
// or the side channel and the transfer list would reach a plain receiver.
TEST_F(ScriptedSender, LateAnswerOfACopyStillMakesItAPeer) {
    Peer.ExchangeStage = 1;
    std::string data = RandomBytes(100, 34);
    int r = PlayBatch([&](ScriptPeer& p) {
        // Silent through the four challenges.
        for (int i = 0; i < 4; i++) p.Expect(ZCHALLENGE, "challenge");
        p.Expect(ZRINIT, "offer");
        const std::string answer =
            HexHeader(ZACK, static_cast<int32_t>(kPeerSignature[2] | kPeerSignature[1] << 8 |
                                                 kPeerSignature[0] << 16 | 1u << 24));
        p.Send(answer + answer);
        p.Send(FileOffer("late.bin", data.size()));
        p.Expect(ZRPOS, "start");
        p.Send(BinHeader(ZDATA, 0) + Subpacket(data, ZCRCE) +
               BinHeader(ZEOF, static_cast<int32_t>(data.size())));
        p.Expect(ZRINIT, "next file");
        Finish(p);
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(Intake.PeerCopy);
    EXPECT_EQ(Peer.PeerMajor, 1);
    EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "late.bin"), data));
}

// The same for stage 2: a copy that answers it late has put the agreed
// options in force as it answered, so the receiver takes them too.
TEST_F(ScriptedSender, LateStageTwoAnswerStillAgrees) {
    Peer.ExchangeStage = 1;
    std::string data = RandomBytes(100, 35);
    int r = PlayBatch([&](ScriptPeer& p) {
        p.Expect(ZCHALLENGE, "stage 1");
        p.Send(HexHeader(ZACK, static_cast<int32_t>(kPeerSignature[2] | kPeerSignature[1] << 8 |
                                                    kPeerSignature[0] << 16 | 1u << 24)));
        for (int i = 0; i < 4; i++) p.Expect(ZCHALLENGE, "stage 2");
        p.Expect(ZRINIT, "offer");
        p.Send(HexHeader(ZACK, static_cast<int32_t>('z' | Peer.OwnMajor << 8 | Peer.OwnMinor << 16 |
                                                    0x40u << 24)));
        p.Send(FileOffer("late2.bin", data.size()));
        p.Expect(ZRPOS, "start");
        p.Send(BinHeader(ZDATA, 0) + Subpacket(data, ZCRCE) +
               BinHeader(ZEOF, static_cast<int32_t>(data.size())));
        p.Expect(ZRINIT, "next file");
        Finish(p);
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(Intake.PeerCopy);
    EXPECT_EQ(Peer.PeerMinor, Peer.OwnMinor);
    EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "late2.bin"), data));
}
