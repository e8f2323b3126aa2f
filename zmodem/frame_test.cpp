#include "zmodem/frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_block.h"
#include "console/status_window.h"
#include "driver/program.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "tests/support/far_end.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "zmodem/crc.h"

namespace {

using Bytes = std::string;

std::string FixturePath(const char* name) {
    return support::DataPath(std::string("frames/") + name);
}

Bytes ReadFixture(const char* name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// --- A far end that writes frames by itself (independent of the encoder under test) ---

Bytes Escape(const Bytes& data) {
    Bytes out;
    for (unsigned char c : data) {
        switch (c & 0x7F) {
            case 0x0E:
            case 0x10:
            case 0x11:
            case 0x13:
            case 0x18:
                out += '\x18';
                out += static_cast<char>(c ^ 0x40);
                break;
            default:
                out += static_cast<char>(c);
        }
    }
    return out;
}

Bytes Crc16Bytes(const Bytes& data) {
    uint16_t crc =
        Crc16Finish(Crc16Block(0, reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    return Bytes{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

Bytes Crc32Bytes(const Bytes& data) {
    uint32_t crc =
        ~Crc32Block(kCrc32Start, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    Bytes out;
    for (int i = 0; i < 4; i++) out += static_cast<char>(crc >> (8 * i));
    return out;
}

Bytes HeaderBody(uint8_t type, uint32_t pos) {
    Bytes body(1, static_cast<char>(type));
    for (int i = 0; i < 4; i++) body += static_cast<char>(pos >> (8 * i));
    return body;
}

Bytes HexHeader(uint8_t type, uint32_t pos) {
    Bytes body = HeaderBody(type, pos);
    body += Crc16Bytes(body);
    Bytes out =
        "**\x18"
        "B";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : body) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out + "\r\n";
}

Bytes BinHeader(uint8_t type, uint32_t pos, bool crc32) {
    Bytes body = HeaderBody(type, pos);
    return Bytes("*\x18") + (crc32 ? 'C' : 'A') +
           Escape(body + (crc32 ? Crc32Bytes(body) : Crc16Bytes(body)));
}

Bytes Subpacket(const Bytes& data, char end, bool crc32) {
    Bytes covered = data + end;
    return Escape(data) + '\x18' + end + Escape(crc32 ? Crc32Bytes(covered) : Crc16Bytes(covered));
}

// What a decoded stream held, element by element.
struct Element {
    bool header = false;
    int result = 0;  // frame type or frame-end code
    uint8_t kind = 0;
    uint8_t hdr[4] = {};
    int32_t pos = 0;
    Bytes data;
    bool operator==(const Element& o) const {
        return header == o.header && result == o.result && kind == o.kind &&
               std::memcmp(hdr, o.hdr, 4) == 0 && pos == o.pos && data == o.data;
    }
};

bool HasSubpackets(int type) {
    return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND;
}

// Reads headers and their subpackets until the line goes quiet.
std::vector<Element> DecodeAll() {
    std::vector<Element> out;
    static uint8_t buf[kMaxSubpacket];
    for (;;) {
        int type = GetHeader(Frame.RxHeader);
        if (type < 0) break;
        Element h;
        h.header = true;
        h.result = type;
        h.kind = Frame.RxFrameKind;
        std::memcpy(h.hdr, Frame.RxHeader, 4);
        h.pos = Frame.RxPos;
        out.push_back(h);
        if (!HasSubpackets(type)) continue;
        for (;;) {
            Element d;
            d.result = ReadData(buf, kMaxSubpacket);
            d.data.assign(reinterpret_cast<char*>(buf), Frame.RxCount);
            out.push_back(d);
            if (d.result != GOTCRCG && d.result != GOTCRCQ) break;
        }
    }
    return out;
}

class FrameTest : public ::testing::Test {
   protected:
    FarEnd far;
    LineTestModem modem;

    void SetUp() override { Open(false); }
    void Open(bool withModem) {
        ConfigRestoreDefaults();
        ComInitTables();
        ResetProgram();
        SetLinkSpeed(2400);
        if (withModem) LineInstallTestModem(&modem);
        ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 16384, 16384, &far));
        if (withModem) LineInstallTestModem(nullptr);
        // Reads that find nothing give up after 0.3 s, not the run's 10 s.
        Frame.RxTimeout = 3;
    }
    void TearDown() override {
        ComCloseAll();
        far.Close();
        ComSetLine("");
    }

    void Feed(const Bytes& bytes) { ASSERT_TRUE(WriteAll(far.fd, bytes)); }
    // Feeds the bytes and waits until they are all in the intake ring (up to 512).
    void FeedStaged(const Bytes& bytes) {
        Feed(bytes);
        ASSERT_TRUE(WaitUntil(
            [&] {
                LineByteWaiting();
                return Intake.count >= bytes.size();
            },
            2000));
    }
    // Writes one byte per write, each once the driver has read the one
    // before, as a slow line delivers them.
    std::thread FeedSlowly(Bytes bytes) {
        return std::thread([fd = far.fd, nearFd = far.nearFd, bytes] {
            for (char c : bytes) {
                if (!WriteAll(fd, &c, 1) || !WaitUntilTaken(nearFd)) return;
            }
        });
    }
    // Reads while the driver drains: a socketpair holds only so many small
    // writes, so waiting for the ring to empty first could wait for ever.
    Bytes Sent() {
        Bytes got;
        for (;;) {
            const bool drained = ComOutCount(ComPort()) == 0;
            Bytes more = ReadFor(far.fd, 1 << 20, 50);
            got += more;
            if (drained && more.empty()) return got;
        }
    }
    void HangUp() {
        close(far.fd);
        far.fd = -1;
        ASSERT_TRUE(WaitUntil([] { return !ComCarrier(); }, 2000));
    }
    static std::string LastMessage() {
        return Status.MessageHistoryCount ? Status.MessageHistory[Status.MessageHistoryCount - 1]
                                          : "";
    }
};

// --- Byte output ---

struct EscapeCase {
    uint8_t byte;
    const char* standard;  // wire bytes in standard mode
    const char* turbo;     // wire bytes in KOTURBO mode
};

const EscapeCase kEscapeCases[] = {
    {0x0E, "\x18N", "\x18N"},   {0x10, "\x18P", "\x10"},    {0x11, "\x18Q", "\x11"},
    {0x13, "\x18S", "\x13"},    {0x18, "\x18X", "\x18X"},   {0x8E, "\x18\xce", "\x8e"},
    {0x90, "\x18\xd0", "\x90"}, {0x91, "\x18\xd1", "\x91"}, {0x93, "\x18\xd3", "\x93"},
    {0x98, "\x18\xd8", "\x98"}, {0x0D, "\x0d", "\x0d"},     {0x8D, "\x8d", "\x8d"},
    {0x7F, "\x7f", "\x7f"},     {0xFF, "\xff", "\xff"},     {0x12, "\x12", "\x12"},
    {0x0F, "\x0f", "\x0f"},     {0x2A, "*", "*"},           {0x40, "@", "@"},
};

TEST_F(FrameTest, SendEscapedEscapesTheTableOfEachMode) {
    Bytes standard, turbo;
    for (const auto& c : kEscapeCases) {
        Frame.LastSent = 0;
        SendEscaped(c.byte);
        standard += c.standard;
    }
    EXPECT_EQ(Sent(), standard);
    SetEscapeMode(EscapeTurbo);
    for (const auto& c : kEscapeCases) {
        SendEscaped(c.byte);
        turbo += c.turbo;
    }
    EXPECT_EQ(Sent(), turbo);
}

TEST_F(FrameTest, SendEscapedLeavesEveryOtherByteAlone) {
    for (int mode : {EscapeStandard, EscapeTurbo}) {
        SetEscapeMode(static_cast<uint8_t>(mode));
        Bytes expect;
        for (int c = 0; c < 256; c++) {
            bool listed = false;
            for (const auto& e : kEscapeCases) listed |= e.byte == c;
            if (listed) continue;
            Frame.LastSent = 0;
            SendEscaped(static_cast<uint8_t>(c));
            expect += static_cast<char>(c);
        }
        EXPECT_EQ(Sent(), expect) << "mode " << mode;
    }
}

// With every control character escaped (ESCCTL, /ESCALL) no byte of the
// subpacket but ZDLE is a control character, in either mode, 7Fh and FFh go
// as ZRUB0 and ZRUB1, and the receiver reads the data back.
TEST_F(FrameTest, EscapingEveryControlLeavesNoneRaw) {
    static uint8_t buf[kMaxSubpacket];
    Bytes data;
    for (int c = 0; c < 256; c++) data += static_cast<char>(c);
    data += "@\r~\r\n~";
    Frame.EscapeControls = true;
    for (uint8_t mode : {EscapeStandard, EscapeTurbo}) {
        SetEscapeMode(mode);
        Frame.UseCrc32 = true;
        SendData(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()),
                 ZCRCE);
        const Bytes wire = Sent();
        for (size_t i = 0; i < wire.size(); i++) {
            const uint8_t c = static_cast<uint8_t>(wire[i]);
            EXPECT_TRUE(c == ZDLE || ((c & 0x7F) >= 0x20 && (c & 0x7F) != 0x7F))
                << "mode " << int(mode) << " raw " << int(c) << " at " << i;
        }
        EXPECT_NE(wire.find("\x18l"), std::string::npos);
        EXPECT_NE(wire.find("\x18m"), std::string::npos);
        Frame.RxFrameKind = 'C';
        Feed(wire);
        EXPECT_EQ(ReadData(buf, kMaxSubpacket), GOTCRCE);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), Frame.RxCount), data);
    }
    // The encoder of the send path gives the same bytes.
    static uint8_t out[EncodedSubpacketMax(300)];
    SetEscapeMode(EscapeStandard);
    SendData(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()), ZCRCG);
    const int n = EncodeSubpacket(reinterpret_cast<const uint8_t*>(data.data()),
                                  static_cast<int>(data.size()), ZCRCG, out);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n)), Sent());
}

TEST_F(FrameTest, CarriageReturnAfterAtSignIsEscapedInStandardModeOnly) {
    // "@" CR and its high-bit forms; an escaped byte leaves its escaped form as
    // the last byte sent, so a CR after ZDLE-X goes out plain.
    const Bytes data =
        "@\r"
        "A\r"
        "\xc0\x8d"
        "@\x8d"
        "\x18\r"
        "@@\r";
    for (unsigned char c : data) SendEscaped(c);
    EXPECT_EQ(Sent(),
              "@\x18M"
              "A\r"
              "\xc0\x18\xcd"
              "@\x18\xcd"
              "\x18X\r"
              "@@\x18M");
    SetEscapeMode(EscapeTurbo);
    for (unsigned char c : data) SendEscaped(c);
    EXPECT_EQ(Sent(),
              "@\r"
              "A\r"
              "\xc0\x8d"
              "@\x8d"
              "\x18X\r"
              "@@\r");
}

TEST_F(FrameTest, FlowControlHoldWaitsAndCountsTheByteOnce) {
    TearDown();
    Open(true);
    ComSetFlowControl(false, true);
    modem.cts = false;
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & HARD) != 0; }, 2000));
    // CTS comes back once the byte waits for it.
    std::thread release([&] {
        EXPECT_TRUE(
            WaitUntil([] { return std::atomic_ref<bool>(Frame.OutputWaiting).load(); }, 5000));
        modem.cts = true;
    });
    SendEscaped('a');
    release.join();
    SendEscaped('b');
    EXPECT_EQ(Frame.HeldCount, 1);
    EXPECT_FALSE(Frame.OutputWaiting);
    EXPECT_EQ(Sent(), "ab");
}

TEST_F(FrameTest, CancelAndAttentionSequences) {
    SendCancel();
    EXPECT_EQ(Sent(), Bytes(8, '\x18') + Bytes(10, '\b'));
    // DDh stands for a break and sends nothing; the string ends at its 0 byte.
    std::memcpy(Frame.Attn, "AT\xdd+\0rest", 9);
    SendAttn();
    EXPECT_EQ(Sent(), "AT+");
    std::memset(Frame.Attn, 'x', 33);  // no 0 byte: at most 32 are sent
    SendAttn();
    EXPECT_EQ(Sent(), Bytes(32, 'x'));
}

// --- Byte input ---

// How long the waits take in real time is for bench/frame_bench to show.
TEST_F(FrameTest, ReadByteTimesOutOnASilentLine) {
    EXPECT_EQ(ReadByte(1), TIMEOUT);
    Feed("a");
    EXPECT_EQ(ReadByte(1), 'a') << "a byte that comes ends the wait";
}

// Bytes queued in the driver ahead of a kernel queue of a few kilobytes, as
// they wait before a slow line; n is what the driver took.
size_t QueueBehindASmallKernelQueue(const FarEnd& far, size_t n) {
    const int size = 4096;
    setsockopt(far.nearFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(far.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const Bytes data(n, 'd');
    size_t queued = 0;
    for (int spins = 0; queued < n && spins < 1000; ++spins) {
        queued += ComWriteBlock(ComPort(), reinterpret_cast<const uint8_t*>(data.data()) + queued,
                                static_cast<int>(n - queued));
        if (queued < n) ComWaitRoom(ComPort(), 10);
    }
    return queued;
}

// The answer to a header can only come after the header has left: the wait
// for it starts when our queued bytes are out, not when they were queued.
// A far end that reads slowly answers 3.2 s after the bytes were queued,
// 0.2 s after it read the last one; the wait is 1 s. The time is the fake
// clock's, moved on by the reader, 100 ms a kilobyte, each step once the
// wait has begun a new tenth: a wait that counted from the queueing would
// see its ten tenths go by, however the threads are scheduled.
std::atomic<int> gTenthsBegun{0};

TEST_F(FrameTest, SilenceCountsFromWhenOurBytesHaveGoneOut) {
    const size_t n = 30000;
    ASSERT_EQ(QueueBehindASmallKernelQueue(far, n), n);
    ASSERT_GT(ComUnsent(ComPort()), 16384u);
    ClockFakeMonotonicForTest(true);
    gTenthsBegun = 0;
    FrameWaitRefresh = [] { ++gTenthsBegun; };
    std::atomic<bool> done{false};
    const uint64_t start = MonotonicMs();
    std::thread slowReader([fd = far.fd, &done] {
        // On the real clock: the fake one moves only by the steps below.
        auto nextTenth = [&done](int seen) {
            return support::WaitUntil([&] { return gTenthsBegun.load() > seen || done.load(); },
                                      10.0, 1);
        };
        if (!nextTenth(0)) return;
        for (size_t got = 0; got < n && !done;) {
            const size_t read = ReadFor(fd, std::min<size_t>(1000, n - got), 2000).size();
            if (read == 0) return;
            got += read;
            const int seen = gTenthsBegun.load();
            DelayMs(100);
            if (!nextTenth(seen)) return;
        }
        DelayMs(200);
        WriteAll(fd, "X");
    });
    const int got = ReadByte(10);
    const uint64_t waited = MonotonicMs() - start;
    done = true;
    slowReader.join();
    FrameWaitRefresh = nullptr;
    ClockFakeMonotonicForTest(false);
    EXPECT_EQ(got, 'X');
    EXPECT_EQ(waited, 30 * 100 + 200u);
}

// A far end that reads nothing moves nothing: its silence is a time-out as
// always, whatever waits in the driver.
TEST_F(FrameTest, StuckOutputStillTimesOut) {
    const size_t n = 30000;
    ASSERT_EQ(QueueBehindASmallKernelQueue(far, n), n);
    EXPECT_EQ(ReadByte(3), TIMEOUT);
}

TEST_F(FrameTest, WaitingBytesComeBeforeTheLostCarrier) {
    FeedStaged("ab");
    HangUp();
    EXPECT_EQ(ReadByte(10), 'a');
    EXPECT_EQ(ReadByte(10), 'b');
    EXPECT_EQ(ReadByte(10), RCDO);
    EXPECT_EQ(ReadEscaped(), RCDO);
}

// The end of a subpacket that came before the hang-up is still read whole.
TEST_F(FrameTest, WaitingEscapedBytesComeBeforeTheLostCarrier) {
    FeedStaged("a\x18\x68\x01\x02");
    HangUp();
    EXPECT_EQ(ReadEscaped(), 'a');
    EXPECT_EQ(ReadEscaped(), GOTCRCE);
    EXPECT_EQ(ReadEscaped(), 1);
    EXPECT_EQ(ReadEscaped(), 2);
    EXPECT_EQ(ReadEscaped(), RCDO);
}

TEST_F(FrameTest, DiscardInputDropsWhatIsWaiting) {
    FeedStaged("garbage");
    DiscardInput();
    Feed("z");
    EXPECT_EQ(ReadByte(10), 'z');
}

struct UnescapeCase {
    const char* wire;
    int result;
};

TEST_F(FrameTest, ReadEscapedDecodesEachForm) {
    const UnescapeCase cases[] = {
        {"A", 'A'},
        {"\x18h", GOTCRCE},
        {"\x18i", GOTCRCG},
        {"\x18j", GOTCRCQ},
        {"\x18k", GOTCRCW},
        {"\x18l", 0x7F},
        {"\x18m", 0xFF},
        {"\x18X", 0x18},
        {"\x18\xd8", 0x98},
        {"\x18M", 0x0D},
        {"\x18\x18\x18\x18\x18", GOTCAN},
        {"\x18\x18\x18\x18\x30", ERROR},
        {"\x18\x18"
         "A",
         0x01},
        {"\x18\x18\x18\x18h", GOTCRCE},
        {"\x18\x30", ERROR},
        {"\x18\x60", ERROR},
        {"\x18", TIMEOUT},
    };
    for (const auto& c : cases) {
        FeedStaged(c.wire);
        EXPECT_EQ(ReadEscaped(), c.result) << testing::PrintToString(Bytes(c.wire));
        EXPECT_EQ(Intake.count, 0) << testing::PrintToString(Bytes(c.wire));
    }
}

// --- Headers ---

TEST_F(FrameTest, PositionsAreLittleEndian) {
    PutPos(0x12345678);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(Frame.TxHeader), 4), "\x78\x56\x34\x12");
    EXPECT_EQ(HeaderPos(Frame.TxHeader), 0x12345678);
    PutPos(-2);
    EXPECT_EQ(HeaderPos(Frame.TxHeader), -2);
}

TEST_F(FrameTest, EachHeaderFormIsRead) {
    struct {
        Bytes wire;
        uint8_t kind;
    } const cases[] = {
        {HexHeader(ZRPOS, 0x01020304), 'B'},
        {BinHeader(ZRPOS, 0x01020304, false), 'A'},
        {BinHeader(ZRPOS, 0x01020304, true), 'C'},
        // Every header byte needs an escape here.
        {BinHeader(ZRPOS, 0x18119318, false), 'A'},
    };
    for (const auto& c : cases) {
        Feed(c.wire);
        EXPECT_EQ(GetHeader(Frame.RxHeader), ZRPOS);
        EXPECT_EQ(Frame.RxFrameKind, c.kind);
        EXPECT_EQ(Frame.RxPos, HeaderPos(Frame.RxHeader));
    }
    EXPECT_EQ(Frame.RxPos, 0x18119318);
    EXPECT_EQ(Frame.ErrorCount, 0);
}

TEST_F(FrameTest, BrokenHeadersAreRejected) {
    Bytes upper = HexHeader(ZRINIT, 0x23000000);
    for (size_t i = 4; i < upper.size(); i++) upper[i] = static_cast<char>(toupper(upper[i]));
    ASSERT_NE(upper, HexHeader(ZRINIT, 0x23000000));  // a letter among the digits

    Bytes badHexCrc = HexHeader(ZRINIT, 0x23000000);
    badHexCrc[6] = badHexCrc[6] == '1' ? '2' : '1';
    Bytes badBin16 = BinHeader(ZDATA, 100, false);
    badBin16[5] ^= 1;
    Bytes badBin32 = BinHeader(ZDATA, 100, true);
    badBin32[5] ^= 1;
    struct {
        Bytes wire;
        int errors;  // ErrorCount after it
    } const cases[] = {{upper, 0}, {badHexCrc, 1}, {badBin16, 2}, {badBin32, 3}};
    for (const auto& c : cases) {
        FeedStaged(c.wire);
        EXPECT_EQ(GetHeader(Frame.RxHeader), ERROR) << testing::PrintToString(c.wire);
        EXPECT_EQ(Frame.ErrorCount, c.errors);
        DiscardInput();
    }
}

TEST_F(FrameTest, GarbageBudgetIsTwiceTheLinkSpeed) {
    SetLinkSpeed(150);
    Feed(Bytes(300, 'x') + HexHeader(ZRINIT, 0));
    EXPECT_EQ(GetHeader(Frame.RxHeader), ZRINIT);
    EXPECT_EQ(Status.MessageHistoryCount, 0);

    Feed(Bytes(301, 'x') + HexHeader(ZRINIT, 0));
    EXPECT_EQ(GetHeader(Frame.RxHeader), ERROR);
    EXPECT_EQ(LastMessage(), "Header is FUBAR ");
    EXPECT_EQ(Frame.ErrorCount, 1);
}

TEST_F(FrameTest, CanRulesOfTheHeaderSearch) {
    // With no garbage allowed at all, only the CAN rules decide.
    SetLinkSpeed(0);
    struct {
        Bytes wire;
        int result;
    } const cases[] = {
        // A CAN and an ordinary byte start a header, as if ZPAD had come.
        {"\x18x" + HexHeader(ZACK, 7).substr(1), ZACK},
        {"x" + HexHeader(ZACK, 7), ERROR},
        // CAN then ZCRCW: the far end is still ending a data frame.
        {"\x18k" + HexHeader(ZACK, 7), ERROR},
        {Bytes(6, '\x18'), ZCAN},
        // CANs between the lead-in and the form byte count the same way.
        {"*\x18\x18\x18\x18\x18\x18\x18", ZCAN},
        // CAN CAN "B": the "B" is taken as a lead-in, so the digits after it are garbage.
        {"**\x18\x18"
         "B" +
             HexHeader(ZACK, 7).substr(4),
         ERROR},
    };
    for (const auto& c : cases) {
        FeedStaged(c.wire);
        EXPECT_EQ(GetHeader(Frame.RxHeader), c.result) << testing::PrintToString(c.wire);
        DiscardInput();
    }
}

TEST_F(FrameTest, HeaderReadsPassTimeoutAndCarrierLoss) {
    Feed(HexHeader(ZRINIT, 0).substr(0, 9));
    EXPECT_EQ(GetHeader(Frame.RxHeader), TIMEOUT);
    Feed(BinHeader(ZDATA, 0, true).substr(0, 6));
    EXPECT_EQ(GetHeader(Frame.RxHeader), TIMEOUT);
    Feed("**\x18");
    HangUp();
    EXPECT_EQ(GetHeader(Frame.RxHeader), RCDO);
}

TEST_F(FrameTest, CancelInsideABinaryHeaderIsZcan) {
    Feed(
        "*\x18"
        "A\x09\x18\x18\x18\x18\x18");
    EXPECT_EQ(GetHeader(Frame.RxHeader), ZCAN);
    Feed(
        "*\x18"
        "C\x09\x18h");
    EXPECT_EQ(GetHeader(Frame.RxHeader), ERROR);
}

// --- Data subpackets ---

TEST_F(FrameTest, SubpacketsEndEachWayInBothCrcForms) {
    static uint8_t buf[kMaxSubpacket];
    const Bytes data = "hello\x18\x11\x93 world\x7f\xff";
    for (bool crc32 : {false, true}) {
        Frame.RxFrameKind = crc32 ? 'C' : 'A';
        for (char end : {'h', 'i', 'j', 'k'}) {
            Feed(Subpacket(data, end, crc32));
            EXPECT_EQ(ReadData(buf, kMaxSubpacket), GOTOR | end);
            EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), Frame.RxCount), data);
        }
        Feed(Subpacket("", 'k', crc32));
        EXPECT_EQ(ReadData(buf, kMaxSubpacket), GOTCRCW);
        EXPECT_EQ(Frame.RxCount, 0);
    }
    // ZRUB0 and ZRUB1 are accepted although never sent, whether the pair is
    // read on its own or among bytes already waiting in the intake ring.
    for (bool staged : {false, true}) {
        Frame.RxFrameKind = 'A';
        Bytes rub = "\x18l\x18m";
        Bytes covered = Bytes("\x7f\xff") + 'h';
        const Bytes wire = rub + "\x18h" + Escape(Crc16Bytes(covered));
        if (staged)
            FeedStaged(wire);
        else
            Feed(wire);
        EXPECT_EQ(ReadData(buf, kMaxSubpacket), GOTCRCE);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), Frame.RxCount), "\x7f\xff");
    }
}

// One byte under the limit, at it and over it; the last byte plain (taken in
// a run of plain bytes) or escaped (taken one at a time).
TEST_F(FrameTest, SubpacketLimitIsExact) {
    static uint8_t buf[kMaxSubpacket + 16];
    Frame.RxFrameKind = 'A';
    for (int limit : {16, kMaxSubpacket}) {
        for (char last : {'d', '\x18'}) {
            for (int size : {limit - 1, limit}) {
                Bytes data = Bytes(static_cast<size_t>(size - 1), 'd') + last;
                Feed(Subpacket(data, 'k', false));
                EXPECT_EQ(ReadData(buf, limit), GOTCRCW) << size << " of " << limit;
                EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf), Frame.RxCount), data);
            }
            std::memset(buf, 0xEE, sizeof buf);
            Feed(Subpacket(Bytes(static_cast<size_t>(limit), 'd') + last, 'k', false));
            EXPECT_EQ(ReadData(buf, limit), ERROR) << limit;
            EXPECT_EQ(LastMessage(), "Long packet");
            EXPECT_EQ(Frame.RxCount, limit);
            EXPECT_EQ(buf[limit], 0xEE) << "stored past the limit of " << limit;
            // The rest of the refused subpacket is still on its way.
            while (ReadByte(2) >= 0) {
            }
        }
    }
}

TEST_F(FrameTest, SubpacketFailures) {
    static uint8_t buf[64];
    Bytes bad = Subpacket("data", 'k', false);
    bad[0] ^= 1;
    Bytes bad32 = Subpacket("data", 'k', true);
    bad32[0] ^= 1;
    struct {
        uint8_t kind;
        Bytes wire;
        int result;
        const char* message;
    } const cases[] = {
        {'A', bad, ERROR, "CRC Error"},
        {'C', bad32, ERROR, "CRC Error"},
        {'A', "dat\x18\x18\x18\x18\x18", ZCAN, "Got CANned"},
        {'C', "dat\x18\x18\x18\x18\x18", ZCAN, ""},
        {'A', "dat\x18\x18\x18\x18\x30more", ERROR, "Debris"},
        {'C', "dat\x18\x18\x18\x18\x30more", ERROR, "-1 Debris"},
        // What breaks into the check bytes is taken in place of the frame end.
        {'A', "dat\x18k\x18\x18\x18\x18\x18", ZCAN, "Got CANned"},
        {'C', "dat\x18k\x12", TIMEOUT, ""},
        {'A', "dat", TIMEOUT, ""},
    };
    for (const auto& c : cases) {
        StatusWindowReset();
        Frame.RxFrameKind = c.kind;
        FeedStaged(c.wire);
        EXPECT_EQ(ReadData(buf, sizeof buf), c.result) << testing::PrintToString(c.wire);
        EXPECT_EQ(LastMessage(), c.message) << testing::PrintToString(c.wire);
        // A debris purge leaves nothing behind; the others read no further than they must.
        EXPECT_EQ(Intake.count, 0) << testing::PrintToString(c.wire);
    }
    FeedStaged("da");
    HangUp();
    EXPECT_EQ(ReadData(buf, sizeof buf), RCDO);
    EXPECT_EQ(LastMessage(), "Lost carrier");
}

TEST_F(FrameTest, SendDataCountsBlocksAndEndsWithTheCheck) {
    const Bytes data = "abc\x18";
    SendData(reinterpret_cast<const uint8_t*>(data.data()), 4, ZCRCG);
    EXPECT_EQ(Sent(), Subpacket(data, 'i', false));
    Frame.UseCrc32 = true;
    SendData(nullptr, 0, ZCRCE);
    EXPECT_EQ(Sent(), Subpacket("", 'h', true));
    EXPECT_EQ(Frame.BlocksSent, 2);
    // ZCRCW is followed by XON in standard mode only.
    SendData(reinterpret_cast<const uint8_t*>(data.data()), 4, ZCRCW);
    EXPECT_EQ(Sent(), Subpacket(data, 'k', true) + "\x11");
    SetEscapeMode(EscapeTurbo);
    SendData(reinterpret_cast<const uint8_t*>(data.data()), 4, ZCRCW);
    Bytes turbo;
    for (char c : data + Crc32Bytes(data + 'k')) {
        if (c == '\x18' || c == '\x0e') turbo += '\x18';
        turbo += c == '\x18' || c == '\x0e' ? static_cast<char>(c ^ 0x40) : c;
    }
    turbo.insert(5, "\x18k");
    EXPECT_EQ(Sent(), turbo);
}

TEST_F(FrameTest, EncodedSubpacketIsWhatSendDataSends) {
    Bytes data;
    for (int c = 0; c < 256; c++) data += static_cast<char>(c);
    // The encoder looks at eight bytes at a time: "@" then CR across and
    // inside those groups, at every offset.
    for (int fill = 8; fill < 24; fill++) data += std::string(fill, 'z') + "@\r";
    const char mix[] = {'@', '\r', '\x8d', '\xc0', 'a', '\x18', '\x11', 'b'};
    for (unsigned i = 0, x = 1; i < 600; i++, x = x * 1103515245u + 12345u)
        data += mix[(x >> 16) % sizeof mix];
    data += "@\r@";  // LastSent carries over into the next subpacket
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    static uint8_t out[EncodedSubpacketMax(1000)];
    for (uint8_t mode : {EscapeStandard, EscapeTurbo}) {
        SetEscapeMode(mode);
        for (bool crc32 : {false, true}) {
            Frame.UseCrc32 = crc32;
            for (uint8_t end : {ZCRCG, ZCRCE}) {
                const uint8_t last = Frame.LastSent;
                SendData(bytes, static_cast<int>(data.size()), end);
                const uint8_t lastAfterSend = Frame.LastSent;
                Frame.LastSent = last;
                int n = EncodeSubpacket(bytes, static_cast<int>(data.size()), end, out);
                EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n)), Sent());
                EXPECT_EQ(Frame.LastSent, lastAfterSend);
            }
        }
    }
}

TEST_F(FrameTest, HexHeaderEndsWithXonExceptAfterZfinAndZack) {
    PutPos(0x23000000);
    SendHexHeader(ZRINIT);
    SendHexHeader(ZACK);
    SendHexHeader(ZFIN);
    SetEscapeMode(EscapeTurbo);
    SendHexHeader(ZRINIT);
    Bytes rinit = HexHeader(ZRINIT, 0x23000000);
    EXPECT_EQ(Sent(),
              rinit + "\x11" + HexHeader(ZACK, 0x23000000) + HexHeader(ZFIN, 0x23000000) + rinit);
}

TEST_F(FrameTest, BinaryHeadersInBothCrcForms) {
    PutPos(0x11181318);
    SendBinHeader(ZDATA);
    Frame.UseCrc32 = true;
    SendBinHeader(ZDATA);
    EXPECT_EQ(Sent(), BinHeader(ZDATA, 0x11181318, false) + BinHeader(ZDATA, 0x11181318, true));
}

// A receiving copy gets half a second after a binary header other than ZDATA
// and after a ZCRCW subpacket; another Zmodem program gets no such gap.
TEST_F(FrameTest, PausesAfterHeadersAndZcrcwOnlyForACopy) {
    const uint8_t data[4] = {1, 2, 3, 4};
    // On the fake clock a pause is exactly what it waited.
    auto waited = [](auto send) {
        ClockFakeMonotonicForTest(true);
        const uint64_t start = MonotonicMs();
        send();
        const uint64_t ms = MonotonicMs() - start;
        ClockFakeMonotonicForTest(false);
        return ms;
    };
    for (bool copy : {false, true}) {
        Intake.PeerCopy = copy;
        EXPECT_EQ(waited([] { SendBinHeader(ZFILE); }), copy ? 500u : 0u) << "copy " << copy;
        EXPECT_EQ(waited([&] { SendData(data, 4, ZCRCW); }), copy ? 500u : 0u) << "copy " << copy;
        EXPECT_EQ(waited([&] { SendData(data, 4, ZCRCG); }), 0u) << "copy " << copy;
        EXPECT_EQ(waited([] { SendBinHeader(ZDATA); }), 0u) << "copy " << copy;
        Sent();
    }
}

// --- lrzsz on the line ---

// Decodes a captured session, then encodes the same elements and compares the
// bytes with lrzsz's: only the LF after a hex header differs (lrzsz sends 8Ah).
struct SessionCase {
    const char* fixture;
    const char* prefix;  // bytes outside any frame, at the start and the end
    const char* suffix;
};

class LrzszSessionTest : public FrameTest, public ::testing::WithParamInterface<SessionCase> {
   protected:
    Bytes Encode(const std::vector<Element>& elements) {
        for (unsigned char c : Bytes(GetParam().prefix)) SendRawByte(c);
        for (const Element& e : elements) {
            if (e.header) {
                std::memcpy(Frame.TxHeader, e.hdr, 4);
                Frame.UseCrc32 = e.kind == 'C';
                if (e.kind == 'B')
                    SendHexHeader(static_cast<uint8_t>(e.result));
                else
                    SendBinHeader(static_cast<uint8_t>(e.result));
            } else {
                SendData(reinterpret_cast<const uint8_t*>(e.data.data()),
                         static_cast<int>(e.data.size()), static_cast<uint8_t>(e.result));
            }
        }
        for (unsigned char c : Bytes(GetParam().suffix)) SendRawByte(c);
        return Sent();
    }
};

Bytes LrzszLineEnds(Bytes wire) {
    for (size_t i = 0; (i = wire.find("\r\x8a", i)) != Bytes::npos; i += 2) wire[i + 1] = '\n';
    return wire;
}

// lrzsz leaves SO (and its high-bit form) and CAN|80h unescaped; we escape
// them. Undoes exactly those escapes in our bytes.
Bytes AsLrzszEscapes(const Bytes& ours) {
    Bytes out;
    for (size_t i = 0; i < ours.size(); i++) {
        if (ours[i] == '\x18' && i + 1 < ours.size()) {
            char c = ours[++i];
            if (c == 'N' || c == '\xce' || c == '\xd8')
                out += static_cast<char>(c ^ 0x40);
            else
                out += Bytes("\x18") + c;
        } else {
            out += ours[i];
        }
    }
    return out;
}

TEST_P(LrzszSessionTest, OurEncodingMatchesLrzsz) {
    const Bytes wire = ReadFixture(GetParam().fixture);
    ASSERT_FALSE(wire.empty());
    Feed(wire);
    std::vector<Element> elements = DecodeAll();
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(AsLrzszEscapes(Encode(elements)), LrzszLineEnds(wire));
}

TEST_P(LrzszSessionTest, DecodingIsTheSameOneByteAtATime) {
    const Bytes wire = ReadFixture(GetParam().fixture);
    Feed(wire);
    std::vector<Element> whole = DecodeAll();
    std::thread slow = FeedSlowly(wire);
    std::vector<Element> bytewise = DecodeAll();
    slow.join();
    EXPECT_EQ(bytewise, whole);
}

TEST_P(LrzszSessionTest, SideChannelPairsChangeNothing) {
    const Bytes wire = ReadFixture(GetParam().fixture);
    Feed(wire);
    std::vector<Element> plain = DecodeAll();

    // Pairs after every ZDLE (inside escapes and frame ends) and every 97 bytes.
    Intake.PeerCopy = true;
    Bytes mixed, chat;
    for (size_t i = 0; i < wire.size(); i++) {
        mixed += wire[i];
        if (wire[i] == '\x18' || i % 97 == 0) {
            char ch = static_cast<char>('a' + chat.size() % 26);
            mixed += Bytes("\x0e") + ch;
            chat += ch;
        }
    }
    Feed(mixed);
    EXPECT_EQ(DecodeAll(), plain);
    EXPECT_EQ(Intake.ChatRemoteHistory, chat.substr(chat.size() > 127 ? chat.size() - 127 : 0));
}

INSTANTIATE_TEST_SUITE_P(Captures, LrzszSessionTest,
                         ::testing::Values(SessionCase{"sz_crc32.bin", "rz\r", "OO"},
                                           SessionCase{"sz_crc16_pos1000.bin", "rz\r", "OO"},
                                           SessionCase{"rz_session.bin", "", ""},
                                           SessionCase{"rz_resume2048.bin", "", ""}),
                         [](const auto& p) {
                             Bytes name = p.param.fixture;
                             return name.substr(0, name.find('.'));
                         });

// The captured sessions hold what lrzsz meant to send.
TEST_F(FrameTest, LrzszSenderFramesDecodeToTheFile) {
    const Bytes file = ReadFixture("mixed.bin");
    struct {
        const char* fixture;
        uint8_t kind;
        int32_t start;
    } const cases[] = {{"sz_crc32.bin", 'C', 0}, {"sz_crc16_pos1000.bin", 'A', 1000}};
    for (const auto& c : cases) {
        Feed(ReadFixture(c.fixture));
        std::vector<Element> e = DecodeAll();
        ASSERT_GE(e.size(), 6u) << c.fixture;
        EXPECT_EQ(e[0].result, ZRQINIT);
        EXPECT_EQ(e[0].kind, 'B');
        EXPECT_EQ(e[1].result, ZFILE);
        EXPECT_EQ(e[1].kind, c.kind);
        EXPECT_EQ(e[2].result, GOTCRCW);
        EXPECT_EQ(e[2].data.substr(0, 15), Bytes("mixed.bin\0"
                                                 "4354 ",
                                                 15));
        EXPECT_EQ(e[3].result, ZDATA);
        EXPECT_EQ(e[3].pos, c.start);
        Bytes data;
        size_t i = 4;
        for (; i < e.size() && !e[i].header; i++) data += e[i].data;
        EXPECT_EQ(e[i - 1].result, GOTCRCE);
        EXPECT_EQ(data, file.substr(static_cast<size_t>(c.start)));
        ASSERT_EQ(e.size(), i + 2);
        EXPECT_EQ(e[i].result, ZEOF);
        EXPECT_EQ(e[i].pos, static_cast<int32_t>(file.size()));
        EXPECT_EQ(e[i + 1].result, ZFIN);
    }
}

TEST_F(FrameTest, LrzszReceiverFramesDecode) {
    struct {
        const char* fixture;
        int32_t start;
    } const cases[] = {{"rz_session.bin", 0}, {"rz_resume2048.bin", 2048}};
    for (const auto& c : cases) {
        Feed(ReadFixture(c.fixture));
        std::vector<Element> e = DecodeAll();
        ASSERT_EQ(e.size(), 4u);
        const int types[] = {ZRINIT, ZRPOS, ZRINIT, ZFIN};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(e[i].result, types[i]);
            EXPECT_EQ(e[i].kind, 'B');
        }
        EXPECT_EQ(e[0].hdr[ZF0], CANFDX | CANOVIO | CANFC32);
        EXPECT_EQ(e[1].pos, c.start);
    }
    EXPECT_EQ(Frame.ErrorCount, 0);
}

}  // namespace
