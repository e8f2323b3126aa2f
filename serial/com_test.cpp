#include "serial/com.h"
#include "serial/line_pace.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/config_block.h"
#include "platform/line.h"
#include "tests/support/far_end.h"
#include "tests/support/process.h"

namespace {

class ComTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ConfigRestoreDefaults();
        ComInitTables();
        ComSetLine("");
    }
    void TearDown() override {
        ComInitTables();
        LineInstallTestModem(nullptr);
        ComSetLine("");
        ConfigRestoreDefaults();
    }
    // Port 5 on a socketpair with kernel queues of a few kilobytes, as a
    // modem behind a socket has (ring 256 in, 512 out).
    bool OpenSmallSocket() {
        if (!OpenLink(LinkKind::SocketPair, 256, 512, &far_)) return false;
        const int size = 4096;
        setsockopt(far_.nearFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(far_.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        return true;
    }
    // Queues `data` on port 5 in ring-sized blocks, a millisecond apart,
    // until `ms` after `start` or its end; the bytes queued.
    static size_t Feed(const std::vector<uint8_t>& data, uint64_t start, uint64_t ms) {
        size_t queued = 0;
        while (MonotonicMs() - start < ms && queued < data.size()) {
            queued += static_cast<size_t>(
                ComWriteBlock(5, data.data() + queued,
                              static_cast<int>(std::min<size_t>(512, data.size() - queued))));
            ComMakeRoom(5);
            DelayMs(1);
        }
        return queued;
    }
    FarEnd far_;
};

TEST_F(ComTest, DivisorFollowsTheSpeedWithClamping) {
    struct Case {
        int32_t speed;
        uint16_t divisor;
    };
    const Case cases[] = {{2400, 48},  {9600, 12},   {19200, 6}, {38400, 3},
                          {57600, 2},  {65535, 2},   {30, 2304}, {50, 2304},
                          {115200, 1}, {1000000, 1}, {300, 384}, {-5, 2304}};
    for (const Case& c : cases) EXPECT_EQ(ComDivisor(c.speed), c.divisor) << c.speed;
}

TEST_F(ComTest, LineControlValue) {
    struct Case {
        int data;
        char parity;
        int stop;
        uint8_t value;
    };
    const Case cases[] = {{8, 'N', 1, 0x03}, {8, 'E', 1, 0x1B}, {8, 'e', 1, 0x1B},
                          {7, 'O', 2, 0x0E}, {5, 'M', 1, 0x28}, {6, 'S', 1, 0x39},
                          {9, 'N', 1, 0x03}, {8, 'X', 3, 0x03}, {4, 'n', 2, 0x07}};
    for (const Case& c : cases)
        EXPECT_EQ(ComLineControl(c.data, c.parity, c.stop), c.value)
            << c.data << c.parity << c.stop;
}

TEST_F(ComTest, InitTablesGivesEmptyClosedPorts) {
    for (int port = 1; port <= kMaxPorts; ++port) {
        EXPECT_FALSE(ComIsOpen(port));
        EXPECT_EQ(C_Status(port), IBEM | OBEM);
        EXPECT_EQ(C_Ctrl(port), 0);
        EXPECT_EQ(ComOutCount(port), 0);
    }
    EXPECT_EQ(Ports.PortCount, 5);
    EXPECT_EQ(Ports.PortBase[1], 0x3F8);
    EXPECT_EQ(Ports.PortIrq[2], 3);
}

TEST_F(ComTest, OpenRefusesBadPortsRingSizeZeroAndASecondOpen) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    far_.fd = sv[0];
    far_.nearFd = sv[1];
    ComSetLine("FD:" + std::to_string(sv[1]));
    EXPECT_FALSE(ComOpen(0, 64, 64));
    EXPECT_FALSE(ComOpen(6, 64, 64));
    EXPECT_FALSE(ComOpen(5, 0, 64));
    EXPECT_FALSE(ComOpen(5, 64, 0));
    EXPECT_FALSE(ComIsOpen(5));
    EXPECT_TRUE(ComOpen(5, 64, 64));
    EXPECT_FALSE(ComOpen(5, 64, 64));
    ComClose(5);
    EXPECT_FALSE(ComIsOpen(5));
}

TEST_F(ComTest, LineThatCannotBeOpenedIsRefusedWithAReason) {
    const char* const words[] = {"/nonexistent/tty", "FD:999",          "FD:x",
                                 "TCP:127.0.0.1",    "TCP:127.0.0.1:1", "LISTEN:99999"};
    for (const char* word : words) {
        ComSetLine(word);
        EXPECT_FALSE(ComOpen(5, 64, 64)) << word;
        EXPECT_FALSE(ComOpenError().empty()) << word;
    }
}

TEST_F(ComTest, PortsOneToFourAreTtySAndPortFiveIsTheLineOrACopy) {
    EXPECT_EQ(ComPortLine(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortLine(4), "/dev/ttyS3");
    EXPECT_EQ(ComPortLine(5), "/dev/ttyS0");
    Ports.PortBase[5] = 0x2E8;
    EXPECT_EQ(ComPortLine(5), "/dev/ttyS3");
    Ports.PortBase[5] = 0x1234;
    EXPECT_EQ(ComPortLine(5), "/dev/ttyS0");
    Ports.PortBase[5] = 0x3F8;
    ComSetLine("TCP:example:23");
    EXPECT_EQ(ComPortLine(5), "TCP:example:23");
    EXPECT_EQ(ComLineSpec(), "TCP:example:23");
}

TEST_F(ComTest, StartPortUsesTheConfiguredRingSizes) {
    CfgSetWord(CfgInBufSize, 100);
    CfgSetWord(CfgOutBufSize, 50);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    far_.fd = sv[0];
    far_.nearFd = sv[1];
    ComSetLine("FD:" + std::to_string(sv[1]));
    ASSERT_TRUE(ComStartPort(5, 2400));
    EXPECT_EQ(ComRings(5).inSize, 100);
    EXPECT_EQ(ComRings(5).outSize, 50);
    CfgSetWord(CfgInBufSize, 0);
    EXPECT_FALSE(ComStartPort(5, 2400));
    EXPECT_FALSE(ComIsOpen(5));
}

// Every byte value, both ways at once, bursts far larger than both rings and
// the kernel's buffers, with a reader that starts late and pauses.
class ComLoopbackTest : public ComTest, public ::testing::WithParamInterface<LinkKind> {};

std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * seed + i / 256);
    return v;
}

TEST_P(ComLoopbackTest, EveryByteBothWaysNothingLostNothingReordered) {
    ASSERT_TRUE(OpenLink(GetParam(), 64, 48, &far_)) << ComOpenError();
    ComSetParams(5, 19200, 8, 'N', 1);
    constexpr size_t kBytes = 300000;
    // Only a link where nothing moves for this long fails: with rings this
    // small every few dozen bytes wait for a thread, and on a loaded machine
    // the whole run takes many seconds.
    constexpr int kStallMs = 10000;
    const std::vector<uint8_t> toPort = Pattern(kBytes, 7), fromPort = Pattern(kBytes, 13);
    std::thread writer([&] { WriteAll(far_.fd, toPort.data(), toPort.size()); });
    std::string received;
    std::atomic<bool> allSent{false};
    std::thread reader([&] {
        // A slow far reader: small reads, each once the transmit ring is full
        // again and the port's writes wait for room.
        while (received.size() < kBytes) {
            const std::string got =
                ReadFor(far_.fd, std::min<size_t>(2048, kBytes - received.size()), kStallMs);
            if (got.empty()) break;
            received += got;
            WaitUntil([&] { return ComOutCount(5) == 48 || allSent.load(); }, kStallMs);
        }
    });
    // Everything upstream fills before the first byte is taken, and again
    // now and then on the way: a full receive ring must hold the line back.
    auto ringFull = [&](size_t left) {
        WaitUntil([&] { return ComInCount(5) >= std::min<size_t>(64, left); }, kStallMs);
    };
    ringFull(kBytes);
    std::vector<uint8_t> got;
    got.reserve(kBytes);
    size_t sent = 0;
    uint64_t lastMove = MonotonicMs();
    while ((got.size() < kBytes || sent < kBytes) && MonotonicMs() - lastMove < kStallMs) {
        const size_t moved = got.size() + sent;
        for (int i = 0; i < 40 && sent < kBytes; ++i) ComWriteByte(5, fromPort[sent++]);
        if (sent == kBytes) allSent = true;
        for (int i = 0; i < 30 && got.size() < kBytes && !(C_Status(5) & IBEM); ++i)
            got.push_back(ComReadByte(5));
        if (got.size() + sent != moved) lastMove = MonotonicMs();
        if (got.size() % 50000 < 30) ringFull(kBytes - got.size());
    }
    ComWaitDrained();
    writer.join();
    reader.join();
    EXPECT_EQ(C_Status(5) & IBOV, 0);
    ASSERT_EQ(got.size(), kBytes);
    EXPECT_TRUE(got == toPort) << "received data differ";
    ASSERT_EQ(received.size(), kBytes);
    EXPECT_TRUE(std::equal(fromPort.begin(), fromPort.end(),
                           reinterpret_cast<const uint8_t*>(received.data())))
        << "sent data differ";
}

// The far end closes: carrier goes, and a writer blocked on a full transmit
// ring returns.
TEST_P(ComLoopbackTest, HangUpEndsCarrierAndReleasesABlockedWriter) {
    ASSERT_TRUE(OpenLink(GetParam(), 64, 32, &far_)) << ComOpenError();
    EXPECT_TRUE(ComCarrier());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Ends only when a blocked ComWriteByte returns after the hang-up.
        while (!done && ComCarrier()) ComWriteByte(5, 'x');
        done = true;
    });
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & OBFL) != 0; }, 5000)) << "ring never filled";
    EXPECT_FALSE(done.load());
    far_.Close();
    EXPECT_TRUE(WaitUntil([] { return !ComCarrier(); }, 2000));
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 2000));
    done = true;
    writer.join();
    ComWaitDrained();  // returns at once without carrier
    EXPECT_EQ(ComReadByte(5), 0);
}

TEST_P(ComLoopbackTest, BytesReceivedBeforeTheHangUpAreStillDelivered) {
    ASSERT_TRUE(OpenLink(GetParam(), 64, 64, &far_)) << ComOpenError();
    ASSERT_TRUE(WriteAll(far_.fd, "last words"));
    ASSERT_TRUE(WaitInCount(5, 10));
    far_.Close();
    std::string got;
    while (!(C_Status(5) & IBEM)) got.push_back(static_cast<char>(ComReadByte(5)));
    EXPECT_EQ(got, "last words");
    EXPECT_TRUE(WaitUntil([] { return !ComCarrier(); }, 1000));
}

// A receiver's answer comes in while the port streams at full speed to a
// far end that takes everything at once: the port must see it while the
// stream flows, not when the stream stalls or ends (a sender would send a
// whole file past a request to go back). What the port can send after the
// answer is bounded by what the kernel holds in flight.
TEST_P(ComLoopbackTest, AnAnswerDuringAStreamIsSeenWhileItFlows) {
    ASSERT_TRUE(OpenLink(GetParam(), 4096, 4096, &far_)) << ComOpenError();
    constexpr size_t kAnswerAt = 100000;
    const bool tcp = GetParam() == LinkKind::Tcp || GetParam() == LinkKind::Listen;
    const size_t limit = kAnswerAt + (tcp ? 32u << 20 : 1u << 20);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<char> buf(65536);
        size_t taken = 0;
        bool answered = false;
        while (!stop) {
            pollfd pfd{far_.fd, POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0) continue;
            const ssize_t r = read(far_.fd, buf.data(), buf.size());
            if (r <= 0) break;
            taken += static_cast<size_t>(r);
            if (!answered && taken >= kAnswerAt) answered = WriteAll(far_.fd, "*");
        }
    });
    size_t sent = 0;
    const uint64_t deadline = MonotonicMs() + 20000;
    while (sent < limit && (C_Status(5) & IBEM) && MonotonicMs() < deadline) {
        for (int i = 0; i < 256; ++i) ComWriteByte(5, 'x');
        sent += 256;
    }
    stop = true;
    drain.join();
    ASSERT_FALSE(C_Status(5) & IBEM) << "no answer seen in " << sent << " bytes";
    EXPECT_EQ(ComReadByte(5), '*');
}

INSTANTIATE_TEST_SUITE_P(Links, ComLoopbackTest,
                         ::testing::Values(LinkKind::SocketPair, LinkKind::Pty, LinkKind::Tcp,
                                           LinkKind::Listen),
                         [](const auto& param) { return std::string(LinkName(param.param)); });

TEST_F(ComTest, ReceiveRingFlagsAndBackPressure) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 8, 8, &far_));
    ASSERT_TRUE(WriteAll(far_.fd, "0123456789"));
    ASSERT_TRUE(WaitInCount(5, 8));
    DelayMs(20);
    // The ring is full; the rest waits in the receive FIFO behind it (on a
    // serial device: in the kernel). Nothing is dropped.
    EXPECT_EQ(ComInCount(5), 10);
    EXPECT_EQ(C_Status(5) & (IBFL | IBEM | IBOV), IBFL);
    EXPECT_EQ(ComReadByte(5), '0');
    EXPECT_EQ(C_Status(5) & IBFL, 0);
    std::string rest;
    for (int i = 0; i < 9; ++i) rest.push_back(static_cast<char>(ComReadByte(5)));
    EXPECT_EQ(rest, "123456789");
    EXPECT_EQ(C_Status(5) & IBEM, IBEM);
}

TEST_F(ComTest, RingIndicesFollowTheHeadTailDiscipline) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 8, 8, &far_));
    ASSERT_TRUE(WriteAll(far_.fd, "abc"));
    ASSERT_TRUE(WaitInCount(5, 3));
    ComRingView v = ComRings(5);
    EXPECT_EQ(v.inHead, 3);
    EXPECT_EQ(v.inTail, 0);
    ComReadByte(5);
    EXPECT_EQ(ComRings(5).inTail, 1);
    ComFlush(5, 'i');
    v = ComRings(5);
    EXPECT_EQ(v.inHead, 0);
    EXPECT_EQ(v.inTail, 0);
    EXPECT_EQ(C_Status(5) & IBEM, IBEM);
    ComFlush(5, 'Z');  // another letter does nothing
    EXPECT_EQ(C_Status(5), IBEM | OBEM);
}

// The block calls move what the ring holds or has room for now, across the
// ring's wrap, and leave the indices where as many single calls would.
TEST_F(ComTest, BlockCallsWrapTheRingsAndTakeOnlyWhatFits) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 8, 8, &far_));
    ASSERT_TRUE(WriteAll(far_.fd, "abcde"));
    ASSERT_TRUE(WaitInCount(5, 5));
    uint8_t buf[16];
    EXPECT_EQ(ComReadBlock(5, buf, 3), 3);
    EXPECT_EQ(std::string(buf, buf + 3), "abc");
    ASSERT_TRUE(WriteAll(far_.fd, "fghijk"));  // wraps: slots 6-7 then 0-3
    ASSERT_TRUE(WaitInCount(5, 8));
    EXPECT_EQ(ComReadBlock(5, buf, 16), 8);
    EXPECT_EQ(std::string(buf, buf + 8), "defghijk");
    EXPECT_EQ(ComRings(5).inTail, ComRings(5).inHead);
    EXPECT_EQ(ComReadBlock(5, buf, 16), 0);
    EXPECT_EQ(C_Status(5) & IBEM, IBEM);

    // Held by XOFF the ring fills: a block takes only the room left.
    ComSetFlowControl(true, false);
    ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & SOFT) != 0; }, 1000));
    const uint8_t first[] = {'1', '2', '3', '4', '5'};
    EXPECT_EQ(ComWriteBlock(5, first, 5), 5);
    const uint8_t second[] = {'6', '7', '8', '9', '0'};
    EXPECT_EQ(ComWriteBlock(5, second, 5), 3);
    EXPECT_EQ(ComOutCount(5), 8);
    EXPECT_EQ(C_Status(5) & OBFL, OBFL);
    EXPECT_EQ(ComWriteBlock(5, second + 3, 2), 0);
    ASSERT_TRUE(WriteAll(far_.fd, "\x11"));
    EXPECT_EQ(ReadFor(far_.fd, 8, 1000), "12345678");
    ASSERT_TRUE(WaitUntil([] { return ComOutCount(5) == 0; }, 1000));
    EXPECT_EQ(ComWriteBlock(5, second + 3, 2), 2);  // wraps in the transmit ring
    EXPECT_EQ(ReadFor(far_.fd, 2, 1000), "90");
}

TEST_F(ComTest, FlushOutputDropsWhatIsQueued) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    ComSetFlowControl(true, false);
    ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & SOFT) != 0; }, 1000));
    for (char c : std::string("dropped")) ComWriteByte(5, static_cast<uint8_t>(c));
    EXPECT_EQ(ComOutCount(5), 7);
    ComFlushOutput();
    EXPECT_EQ(ComOutCount(5), 0);
    EXPECT_EQ(C_Status(5) & OBEM, OBEM);
    EXPECT_EQ(ComRings(5).outHead, 0);
    // Once the hold ends only what came after the flush goes out; the far
    // end reads up to the last of it, so nothing rests on how soon it comes.
    for (char c : std::string("kept")) ComWriteByte(5, static_cast<uint8_t>(c));
    ASSERT_TRUE(WriteAll(far_.fd, "\x11"));
    std::string got;
    EXPECT_TRUE(WaitUntil(
        [&] {
            got += ReadFor(far_.fd, 64, 10);
            return got.find('t') != std::string::npos;
        },
        10000));
    EXPECT_EQ(got, "kept");
}

// The far end's view of our output follows the link speed however fast the
// kernel takes the bytes: 1200 bytes at 9600 bit/s take 1.25 s to arrive.
// On the fake clock, which moves only when the test says, to the byte.
TEST_F(ComTest, WhatCanHaveArrivedFollowsTheLinkSpeed) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 4096, 4096, &far_));
    ComSetLinkSpeed(5, 9600);
    EXPECT_EQ(ComWireQueued(5), 0u);
    EXPECT_EQ(ComWireClearUs(5), 0u);
    const std::string bytes(1200, 'x');
    ClockFakeMonotonicForTest(true);
    EXPECT_EQ(ComWriteBlock(5, reinterpret_cast<const uint8_t*>(bytes.data()), 1200), 1200);
    EXPECT_EQ(ComWireQueued(5), 1200u);
    ASSERT_EQ(ReadFor(far_.fd, 1200, 2000).size(), 1200u);  // the kernel took them at once
    // The thread counts a write just after it; the far end can have read it
    // before. Until then the clock must stand, or the count would start late.
    ASSERT_TRUE(support::WaitUntil([] { return ComUnsent(5) == 0; }, 10.0, 1));
    struct Step {
        uint32_t ms;  // the clock moved on by this much
        uint64_t arrived, clearUs;
    } steps[] = {
        // A byte takes 1041.7 us; each write's line time is kept in whole
        // microseconds, so the sum falls short by less than one a write.
        {0, 0, 1250000},     // nothing yet at the far end, the line busy 1.25 s
        {1, 0, 1249000},     // less than a byte's time: the first is still crossing
        {624, 600, 625000},  // half way
        {624, 1199, 1000},   // the last byte still crossing
        {1, 1200, 0},        // all there, the line clear
    };
    constexpr uint64_t kWritesRounded = 1200 / 256 + 1;  // however the thread cut them
    for (const Step& s : steps) {
        DelayMs(s.ms);
        EXPECT_EQ(ComWireArrived(5), s.arrived) << s.ms;
        EXPECT_LE(ComWireClearUs(5), s.clearUs) << s.ms;
        EXPECT_GE(ComWireClearUs(5) + kWritesRounded, s.clearUs) << s.ms;
    }
    ClockFakeMonotonicForTest(false);
    // Purged bytes never reach the line and leave the count.
    ComSetFlowControl(true, false);
    ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & SOFT) != 0; }, 1000));
    for (char c : std::string("dropped")) ComWriteByte(5, static_cast<uint8_t>(c));
    EXPECT_EQ(ComWireQueued(5), 1207u);
    EXPECT_GT(ComWireClearUs(5), 0u) << "held bytes are still to go";
    ComFlushOutput();
    EXPECT_EQ(ComWireQueued(5), 1200u);
}

// A far end that reads nothing: the kernel's buffer, the FIFO and the ring
// fill. A flush then drops what the port still holds, and the far end gets
// an unbroken start of the stream followed by what came after the flush,
// whether the flush met the thread in a write or between writes. (Loopback
// TCP buffers grow to megabytes; the links with fixed buffers show it.)
class ComFixedBufferTest : public ComTest, public ::testing::WithParamInterface<LinkKind> {};

TEST_P(ComFixedBufferTest, FlushWithAFullFifoDropsItAndLaterBytesFollowUnbroken) {
    ASSERT_TRUE(OpenLink(GetParam(), 256, 512, &far_)) << ComOpenError();
    const std::vector<uint8_t> data = Pattern(4u << 20, 5);
    size_t queued = 0;
    uint64_t lastMove = MonotonicMs();
    while (queued < data.size() && MonotonicMs() - lastMove < 200) {
        const int put = ComWriteBlock(
            5, data.data() + queued, static_cast<int>(std::min<size_t>(700, data.size() - queued)));
        queued += static_cast<size_t>(put);
        if (put > 0 || ComMakeRoom(5))
            lastMove = MonotonicMs();
        else
            DelayMs(1);
    }
    ASSERT_LT(queued, data.size()) << "the far end took everything without reading";
    ComFlushOutput();
    const std::string tail = "after the flush";
    ASSERT_EQ(ComWriteBlock(5, reinterpret_cast<const uint8_t*>(tail.data()),
                            static_cast<int>(tail.size())),
              static_cast<int>(tail.size()));
    std::string got;
    const uint64_t end = MonotonicMs() + 10000;
    while (MonotonicMs() < end &&
           (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail)))
        got += ReadFor(far_.fd, 65536, 200);
    ASSERT_GE(got.size(), tail.size()) << "nothing came after the flush";
    ASSERT_EQ(got.substr(got.size() - tail.size()), tail);
    const size_t before = got.size() - tail.size();
    EXPECT_LT(before, queued) << "the flush dropped nothing";
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<long>(before),
                           reinterpret_cast<const uint8_t*>(got.data())))
        << "the bytes before the flush are not the start of the stream";
}

INSTANTIATE_TEST_SUITE_P(Links, ComFixedBufferTest,
                         ::testing::Values(LinkKind::SocketPair, LinkKind::Pty),
                         [](const auto& param) { return std::string(LinkName(param.param)); });

// A slow line behind a socket (a far end that reads 5 KB a second through
// a kernel queue of a few kilobytes): once it has shown that it is slow and
// what it took on probation has gone out, the driver keeps no more than a
// ring's worth in the FIFO and writes no more at a time, so that a flush
// still reaches most of what is not yet on the line; the bytes go out whole
// and in order.
TEST_F(ComTest, ASlowLineGetsNoMoreThanARingAhead) {
    ASSERT_TRUE(OpenSmallSocket()) << ComOpenError();
    const std::vector<uint8_t> data = Pattern(64u << 10, 9);
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
        while (!done) {
            got += ReadFor(far_.fd, 256, 1);
            DelayMs(50);
        }
    });
    size_t queued = 0;
    uint32_t mostAhead = 0;
    const uint64_t start = MonotonicMs();
    // Judged within a few hundred milliseconds, and what went on probation
    // (a few kilobytes) gone a second or two later.
    constexpr uint64_t kSettledMs = 3000;
    for (uint64_t now = start; now - start < kSettledMs + 1000 && queued < data.size();
         now = MonotonicMs()) {
        queued += static_cast<size_t>(
            ComWriteBlock(5, data.data() + queued,
                          static_cast<int>(std::min<size_t>(512, data.size() - queued))));
        ComMakeRoom(5);
        if (now - start >= kSettledMs) mostAhead = std::max(mostAhead, ComUnsent(5));
        DelayMs(1);
    }
    EXPECT_GT(mostAhead, 0u) << "the line kept up: no test";
    EXPECT_LE(mostAhead, 2u * 512) << "a fast line's FIFO on a slow line";
    done = true;
    reader.join();
    got += ReadFor(far_.fd, 1 << 20, 200);
    EXPECT_TRUE(std::equal(reinterpret_cast<const uint8_t*>(got.data()),
                           reinterpret_cast<const uint8_t*>(got.data()) + got.size(), data.begin()))
        << "what came is not the start of the stream";
}

// The same slow line, once it has shown that it is slow: what the kernel
// holds of ours (beyond any flush) stays at a few hundred bytes, the rest
// waits where a flush reaches it, and after a flush no more than that
// arrives.
TEST_F(ComTest, ASlowSocketHoldsLittleThatAFlushCannotReach) {
    ASSERT_TRUE(OpenSmallSocket()) << ComOpenError();
    const std::vector<uint8_t> data = Pattern(16u << 10, 10);
    std::atomic<bool> reading{true};
    std::atomic<int> mostParked{0};
    std::string got;
    const uint64_t start = MonotonicMs();
    std::thread reader([&] {  // 1.6 KB a second
        while (reading) {
            int parked = 0;
            ioctl(far_.fd, FIONREAD, &parked);
            if (parked > mostParked && MonotonicMs() - start >= 1500) mostParked = parked;
            got += ReadFor(far_.fd, 32, 1);
            DelayMs(20);
        }
    });
    const size_t queued = Feed(data, start, 2500);
    reading = false;
    reader.join();
    int parked = 0;
    ioctl(far_.fd, FIONREAD, &parked);
    ComFlushOutput();
    const size_t before = got.size();
    got += ReadFor(far_.fd, 1 << 20, 300);
    EXPECT_GE(queued, got.size() + 512) << "the flush dropped less than the FIFO held";
    EXPECT_LE(mostParked, 600) << "parked in the kernel";
    EXPECT_LE(got.size() - before, static_cast<size_t>(parked) + 256) << "came after the flush";
    EXPECT_TRUE(std::equal(reinterpret_cast<const uint8_t*>(got.data()),
                           reinterpret_cast<const uint8_t*>(got.data()) + got.size(),
                           data.begin()));
}

// A slow line behind a socket with the kernel's usual buffers, which take a
// few hundred kilobytes before a write comes back short: before the line
// has shown its pace it is written at full speed, but the kernel never holds
// more than two probes of ours (LinePace), a few seconds of such a line
// rather than minutes; once it is known to be slow, little more than one.
TEST_F(ComTest, ASlowSocketNotYetJudgedParksAFewKilobytesAtMost) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 256, 512, &far_)) << ComOpenError();
    const std::vector<uint8_t> data = Pattern(256u << 10, 12);
    std::atomic<bool> reading{true};
    std::atomic<int> mostParked{0}, mostParkedLater{0};
    std::string got;
    const uint64_t start = MonotonicMs();
    std::thread reader([&] {  // 3.2 KB a second
        while (reading) {
            int parked = 0;
            ioctl(far_.fd, FIONREAD, &parked);
            mostParked = std::max<int>(mostParked, parked);
            if (MonotonicMs() - start >= 1000)
                mostParkedLater = std::max<int>(mostParkedLater, parked);
            got += ReadFor(far_.fd, 64, 1);
            DelayMs(20);
        }
    });
    Feed(data, start, 2000);
    reading = false;
    reader.join();
    EXPECT_GT(mostParked, 512) << "never more than the slow-line rules allow: no probation";
    EXPECT_LE(mostParked, static_cast<int>(2 * LinePace::kProbeChunk + 256))
        << "parked in the kernel before the line was judged";
    EXPECT_LE(mostParkedLater, static_cast<int>(LinePace::kProbeChunk))
        << "parked after it was judged slow";
    ComFlushOutput();
    EXPECT_TRUE(std::equal(reinterpret_cast<const uint8_t*>(got.data()),
                           reinterpret_cast<const uint8_t*>(got.data()) + got.size(),
                           data.begin()));
}

// Waiting for the output to leave hands the kernel all of it, as a slow line
// otherwise gets it only a little at a time: a far end that reads only later
// still gets every byte, and the wait does not last until it reads.
TEST_F(ComTest, DrainingOnASlowSocketHandsTheKernelEverything) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 256, 4096, &far_)) << ComOpenError();
    const std::vector<uint8_t> data = Pattern(3000, 11);
    ASSERT_EQ(ComWriteBlock(5, data.data(), static_cast<int>(data.size())), 3000);
    auto drained = std::async(std::launch::async, [] { ComWaitDrained(); });
    const bool inTime = drained.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!inTime) ComFlushOutput();  // ends the wait
    ASSERT_TRUE(inTime) << "the wait lasts until the far end reads";
    const std::string got = ReadFor(far_.fd, 3000, 1000);
    EXPECT_TRUE(got.size() == 3000 &&
                std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(got.data())));
}

// Pieces that the foreground moves into the FIFO itself while the thread
// sleeps with nothing to do: each must go out on its own, not wait for the
// next piece or for something received.
TEST_P(ComLoopbackTest, PiecesTheForegroundMovesOnGoOutWhileTheThreadIdles) {
    ASSERT_TRUE(OpenLink(GetParam(), 256, 64, &far_)) << ComOpenError();
    for (int piece = 0; piece < 30; ++piece) {
        const std::vector<uint8_t> bytes = Pattern(64, static_cast<unsigned>(piece + 1));
        ASSERT_EQ(ComWriteBlock(5, bytes.data(), 64), 64);
        ComMakeRoom(5);  // the thread may have taken the ring already
        const std::string got = ReadFor(far_.fd, 64, 2000);
        ASSERT_EQ(got.size(), 64u) << "piece " << piece << " stuck";
        EXPECT_TRUE(
            std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(got.data())));
        DelayMs(piece % 3);  // let the thread fall asleep, or not
    }
}

// Urgent bytes (side-channel pairs) on a link with a FIFO and on a serial
// device, which writes from the ring (the test modem gives the socket modem
// lines).
class ComUrgentTest : public ComTest, public ::testing::WithParamInterface<bool> {
   protected:
    void SetUp() override {
        ComTest::SetUp();
        if (GetParam()) LineInstallTestModem(&modem_);
        ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 16, &far_)) << ComOpenError();
    }
    // XOFF from the far end, seen by the driver.
    void Hold() {
        ComSetFlowControl(true, false);
        ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
        ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & SOFT) != 0; }, 1000));
    }
    // Fills the transmit ring; what it took.
    static std::string FillRing() {
        std::string data;
        for (uint8_t d = '0'; ComWriteBlock(5, &d, 1) == 1; ++d) data.push_back(static_cast<char>(d));
        return data;
    }
    static bool Urgent(const std::string& bytes) {
        return ComWriteUrgent(5, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int>(bytes.size()));
    }
    LineTestModem modem_;
};

// A ZDLE on the line is followed by its partner, whatever waits to go
// ahead of the data: a pair between them would split the escape.
TEST_P(ComUrgentTest, NeverRightAfterAnEscape) {
    ASSERT_EQ(ComWriteBlock(5, reinterpret_cast<const uint8_t*>("ab\x18"), 3), 3);
    ASSERT_EQ(ReadFor(far_.fd, 3, 1000), "ab\x18");
    ASSERT_TRUE(Urgent("\x0Ek"));
    EXPECT_EQ(ReadFor(far_.fd, 1, 150), "") << "a pair went inside the escape";
    EXPECT_GT(ComUnsent(5), 0u);
    ComWriteByte(5, 'X');
    EXPECT_EQ(ReadFor(far_.fd, 3, 1000), "X\x0Ek");
    // Queued together, the partner still goes first.
    ASSERT_EQ(ComWriteBlock(5, reinterpret_cast<const uint8_t*>("c\x18"), 2), 2);
    ASSERT_EQ(ReadFor(far_.fd, 2, 1000), "c\x18");
    Hold();
    ComWriteByte(5, 'Y');
    ComWriteByte(5, 'z');
    ASSERT_TRUE(Urgent("\x0Em"));
    ASSERT_TRUE(WriteAll(far_.fd, "\x11"));
    EXPECT_EQ(ReadFor(far_.fd, 4, 1000), "Y\x0Emz");
}

// Held by flow control behind a full ring, urgent bytes wait (all or
// nothing once their queue is full) and then go before that data; a flush
// takes the data back but not them.
TEST_P(ComUrgentTest, AheadOfTheQueuedDataAndBeyondAFlush) {
    Hold();
    const std::string data = FillRing();
    ASSERT_TRUE(Urgent("\x0E" "a"));
    ASSERT_TRUE(Urgent("\x0E" "b"));
    EXPECT_FALSE(Urgent(std::string(255, 'x'))) << "more than the queue holds";
    EXPECT_EQ(ComUnsent(5), data.size() + 4);
    EXPECT_EQ(ReadFor(far_.fd, 1, 100), "") << "a held line sent something";
    ASSERT_TRUE(WriteAll(far_.fd, "\x11"));
    EXPECT_EQ(ReadFor(far_.fd, data.size() + 4, 1000), "\x0E" "a\x0E" "b" + data);

    Hold();
    FillRing();
    ASSERT_TRUE(Urgent("\x0E" "c"));
    ComFlushOutput();
    ComWriteByte(5, '!');
    ASSERT_TRUE(WriteAll(far_.fd, "\x11"));
    ComWaitDrained();
    EXPECT_EQ(ComUnsent(5), 0u);
    EXPECT_EQ(ReadFor(far_.fd, 4, 300), "\x0E" "c!");
}

INSTANTIATE_TEST_SUITE_P(Links, ComUrgentTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "SerialDevice" : "Fifo"; });

TEST_F(ComTest, XoffHoldsTransmissionUntilXonAndNeitherIsStored) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    ComSetFlowControl(true, false);
    EXPECT_EQ(C_Ctrl(5), SWHS);
    ASSERT_TRUE(WriteAll(far_.fd, std::string("ab\x13"
                                              "cd")));
    ASSERT_TRUE(WaitInCount(5, 4));
    EXPECT_EQ(C_Status(5) & SOFT, SOFT);
    ComWriteByte(5, 'x');
    ComWriteByte(5, 'y');
    EXPECT_EQ(ReadFor(far_.fd, 1, 150), "");
    ASSERT_TRUE(WriteAll(far_.fd, std::string("e\x11"
                                              "f")));
    EXPECT_EQ(ReadFor(far_.fd, 2, 1000), "xy");
    ASSERT_TRUE(WaitInCount(5, 6));
    EXPECT_EQ(C_Status(5) & SOFT, 0);
    std::string got;
    while (!(C_Status(5) & IBEM)) got.push_back(static_cast<char>(ComReadByte(5)));
    EXPECT_EQ(got, "abcdef");
    ComWaitDrained();
}

// On a tty the kernel's own XON/XOFF stops the output, so that what it
// holds stops too; switched off, the line goes on.
TEST_F(ComTest, XoffOnAPtyHoldsInTheKernelUntilXon) {
    ASSERT_TRUE(OpenLink(LinkKind::Pty, 64, 64, &far_)) << ComOpenError();
    ComSetFlowControl(true, false);
    termios t{};
    ASSERT_EQ(tcgetattr(far_.fd, &t), 0);  // a master reads its slave's settings
    EXPECT_NE(t.c_iflag & IXON, 0u);
    ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
    // The XOFF is the kernel's: the program gets no byte of it.
    ComWriteByte(5, 'a');
    EXPECT_EQ(ReadFor(far_.fd, 1, 200), "");
    ASSERT_TRUE(WriteAll(far_.fd, "\x11"));
    EXPECT_EQ(ReadFor(far_.fd, 1, 1000), "a");
    EXPECT_NE(C_Status(5) & IBEM, 0) << "XON or XOFF reached the ring";

    ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
    ASSERT_TRUE(WaitUntil([&] { return ReadFor(far_.fd, 1, 1).empty(); }, 1000));
    ComWriteByte(5, 'b');
    EXPECT_EQ(ReadFor(far_.fd, 1, 200), "");
    ComSetFlowControl(false, false);
    EXPECT_EQ(ReadFor(far_.fd, 1, 1000), "b") << "a hold outlived its flow control";
    ASSERT_EQ(tcgetattr(far_.fd, &t), 0);
    EXPECT_EQ(t.c_iflag & IXON, 0u);
}

TEST_F(ComTest, WithoutSoftFlowXonAndXoffAreData) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    ASSERT_TRUE(WriteAll(far_.fd, std::string("\x13\x11")));
    ASSERT_TRUE(WaitInCount(5, 2));
    EXPECT_EQ(C_Status(5) & SOFT, 0);
    EXPECT_EQ(ComReadByte(5), 0x13);
    EXPECT_EQ(ComReadByte(5), 0x11);
}

TEST_F(ComTest, SwitchingSoftFlowOffEndsAHold) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    ComSetFlowControl(true, false);
    ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & SOFT) != 0; }, 1000));
    ComWriteByte(5, 'q');
    ComSetFlowControl(false, false);
    EXPECT_EQ(ReadFor(far_.fd, 1, 1000), "q");
}

TEST_F(ComTest, CtsDropHoldsTransmissionAndItsReturnResumesIt) {
    LineTestModem modem;
    LineInstallTestModem(&modem);
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    ComSetFlowControl(false, true);
    EXPECT_EQ(C_Ctrl(5), CTHS);
    EXPECT_EQ(C_Status(5) & HARD, 0);
    modem.cts = false;
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & HARD) != 0; }, 1000));
    ComWriteByte(5, 'h');
    EXPECT_EQ(ReadFor(far_.fd, 1, 150), "");
    modem.cts = true;
    EXPECT_EQ(ReadFor(far_.fd, 1, 1000), "h");
    EXPECT_EQ(C_Status(5) & HARD, 0);
}

TEST_F(ComTest, CtsIsIgnoredWithoutHardFlow) {
    LineTestModem modem;
    modem.cts = false;
    LineInstallTestModem(&modem);
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    ComWriteByte(5, 'n');
    EXPECT_EQ(ReadFor(far_.fd, 1, 1000), "n");
    EXPECT_EQ(C_Status(5) & HARD, 0);
}

TEST_F(ComTest, DcdDropIsCarrierLoss) {
    LineTestModem modem;
    LineInstallTestModem(&modem);
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    DelayMs(30);
    EXPECT_TRUE(ComCarrier());
    modem.dcd = false;
    EXPECT_TRUE(WaitUntil([] { return !ComCarrier(); }, 100));
    modem.dcd = true;
    EXPECT_TRUE(WaitUntil([] { return ComCarrier(); }, 100));
}

TEST_F(ComTest, ReadWaitsForAByteThatComesLater) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    std::thread late([&] {
        DelayMs(50);
        WriteAll(far_.fd, "L");
    });
    EXPECT_EQ(ComReadByte(5), 'L');
    late.join();
}

TEST_F(ComTest, CloseSendsWhatIsStillQueued) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    for (char c : std::string("OO")) ComWriteByte(5, static_cast<uint8_t>(c));
    ComClose(5);
    EXPECT_EQ(ReadFor(far_.fd, 2, 1000), "OO");
}

// STDIO: standard input and output are the line. The test puts pipes in
// their place for the time of the test and checks that the program's own
// descriptors keep their file flags (the line uses descriptors of its own).
TEST_F(ComTest, StdioIsTheLineAndTheInheritedDescriptorsStayBlocking) {
    int toUs[2], fromUs[2];
    ASSERT_EQ(pipe(toUs), 0);
    ASSERT_EQ(pipe(fromUs), 0);
    fflush(stdout);
    const int savedIn = dup(0), savedOut = dup(1);
    dup2(toUs[0], 0);
    dup2(fromUs[1], 1);
    close(toUs[0]);
    close(fromUs[1]);
    ComSetLine("STDIO");
    const bool opened = ComOpen(5, 64, 64);
    std::string got, sent;
    bool lost = false;
    if (opened) {
        WriteAll(toUs[1], "ping");
        if (WaitInCount(5, 4))
            for (int i = 0; i < 4; ++i) got.push_back(static_cast<char>(ComReadByte(5)));
        for (char c : std::string("pong")) ComWriteByte(5, static_cast<uint8_t>(c));
        sent = ReadFor(fromUs[0], 4, 1000);
        close(toUs[1]);  // the far end goes away: end of file on standard input
        lost = WaitUntil([] { return !ComCarrier(); }, 1000);
        ComClose(5);
    }
    const int inFlags = fcntl(0, F_GETFL), outFlags = fcntl(1, F_GETFL);
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);
    close(fromUs[0]);
    ASSERT_TRUE(opened) << ComOpenError();
    EXPECT_EQ(got, "ping");
    EXPECT_EQ(sent, "pong");
    EXPECT_TRUE(lost);
    EXPECT_EQ(inFlags & O_NONBLOCK, 0);
    EXPECT_EQ(outFlags & O_NONBLOCK, 0);
}

TEST_F(ComTest, InheritedSocketKeepsItsFileFlags) {
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 64, 64, &far_));
    EXPECT_EQ(fcntl(far_.nearFd, F_GETFL) & O_NONBLOCK, 0);
    ComWriteByte(5, 's');
    EXPECT_EQ(ReadFor(far_.fd, 1, 1000), "s");
}

TEST_F(ComTest, ClosedPortsIgnoreEveryOperation) {
    ComWriteByte(3, 'x');
    EXPECT_EQ(ComReadByte(3), 0);
    ComFlush(3, 'B');
    ComSetParams(3, 2400, 8, 'N', 1);
    ComClose(3);
    ComWaitDrained();
    EXPECT_FALSE(ComCarrier());
    EXPECT_EQ(C_Status(9), IBEM | OBEM);
}

}  // namespace

// --- Telnet lines (/TELNET) ---

class TelnetLineTest : public ComTest, public ::testing::WithParamInterface<LinkKind> {
   protected:
    void SetUp() override {
        ComTest::SetUp();
        ComSetPortTelnet(5, true);
    }
    void TearDown() override {
        ComSetPortTelnet(5, false);
        ComTest::TearDown();
    }
    // Everything the driver takes in within `ms`, as the transfer sees it.
    static std::string Received(size_t n, int ms) {
        std::string got;
        while (got.size() < n && WaitUntil([] { return !(C_Status(5) & IBEM); }, ms))
            got += static_cast<char>(ComReadByte(5));
        return got;
    }
};

const std::string kWillBinary("\xff\xfb\x00", 3), kDoBinary("\xff\xfd\x00", 3);
const std::string kWillSga = "\xff\xfb\x03", kDoSga = "\xff\xfd\x03";

// The opening requests go out unasked; answers go out with no data to carry
// them; data comes in without any of the negotiation, 0xFF undoubled; once
// binary is agreed a CR goes out as it is and 0xFF doubled.
TEST_P(TelnetLineTest, NegotiationStaysOnTheLine) {
    ASSERT_TRUE(OpenLink(GetParam(), 1024, 1024, &far_));
    EXPECT_TRUE(ComTelnet(5));
    const std::string opening = kWillBinary + kDoBinary + kWillSga + kDoSga;
    EXPECT_EQ(ReadFor(far_.fd, opening.size(), 2000), opening);
    ASSERT_TRUE(WriteAll(far_.fd, std::string("ab\xff\xff", 4) + "\xff\xfd\x01" + "c" + kDoBinary +
                                      kWillBinary + std::string("\xff\xfa\x1f\x00\x50\xff\xf0", 7) +
                                      std::string("d\xff\xff\xff\xff\r\0", 7)));
    const std::string data = std::string(
        "ab\xff"
        "cd\xff\xff\r\0",
        9);
    EXPECT_EQ(Received(data.size(), 2000), data);
    EXPECT_EQ(ReadFor(far_.fd, 3, 2000), "\xff\xfc\x01");  // WONT ECHO
    EXPECT_TRUE(ComTelnetBinary(5, true));
    EXPECT_TRUE(ComTelnetBinary(5, false));
    for (uint8_t b : {uint8_t{0xFF}, uint8_t{'\r'}, uint8_t{0}, uint8_t{'z'}}) ComWriteByte(5, b);
    EXPECT_EQ(ReadFor(far_.fd, 5, 2000), std::string("\xff\xff\r\0z", 5));
}

INSTANTIATE_TEST_SUITE_P(Lines, TelnetLineTest,
                         ::testing::Values(LinkKind::SocketPair, LinkKind::Tcp, LinkKind::Listen),
                         [](const auto& p) { return std::string(LinkName(p.param)); });

// Outside binary mode CR goes out as CR NUL; a write the kernel takes only
// part of loses no half of a doubled byte: a slow far end with small queues
// still reads every 0xFF twice (a NOP may follow a NUL that ends a write).
TEST_F(TelnetLineTest, EveryDoubledByteArrivesWholeThroughSmallQueues) {
    ASSERT_TRUE(OpenSmallSocket());
    EXPECT_EQ(ReadFor(far_.fd, 12, 2000).size(), 12u);  // the opening requests
    std::string data;
    for (int i = 0; i < 60000; ++i) data += i % 7 == 3 ? '\r' : '\xff';
    std::string want;
    for (char c : data) want += c == '\r' ? std::string("\r\0", 2) : std::string("\xff\xff", 2);
    std::thread writer([&] {
        for (char c : data) ComWriteByte(5, static_cast<uint8_t>(c));
    });
    std::string got;
    bool iac = false;
    while (got.size() < want.size()) {
        // Never more than the wire still holds, which the NOPs only lengthen.
        const std::string more = ReadFor(far_.fd, want.size() - got.size(), 2000);
        if (more.empty()) break;
        for (char c : more) {
            const bool nop = iac && c == '\xf1';
            iac = !iac && c == '\xff';
            if (nop)
                got.pop_back();
            else
                got += c;
        }
    }
    writer.join();
    EXPECT_TRUE(got == want) << "got " << got.size() << " of " << want.size() << " bytes";
}

// A peer that floods option requests and never reads the answers: the data
// behind the flood still comes through, and the answers stop piling up.
TEST_F(TelnetLineTest, AFloodOfRequestsDoesNotStopTheData) {
    ASSERT_TRUE(OpenSmallSocket());
    std::string flood;
    for (int i = 0; i < 100000; ++i) flood += "\xff\xfd\x05";  // DO STATUS, refused each time
    std::thread sender([&] { WriteAll(far_.fd, flood + "data"); });
    EXPECT_EQ(Received(4, 10000), "data");
    sender.join();
    // What the answers left on the line is bounded, whatever the flood's length.
    const std::string answers = ReadFor(far_.fd, 1 << 20, 300);
    EXPECT_LE(answers.size(), 100000u);
    EXPECT_EQ(answers.substr(0, 12).size(), 12u);
}
