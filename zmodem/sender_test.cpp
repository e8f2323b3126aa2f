#include "zmodem/sender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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
#include <string>
#include <thread>
#include <vector>

#include "config/config_block.h"
#include "config/run.h"
#include "console/status_window.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "tests/support/engine.h"
#include "tests/support/far_end.h"
#include "tests/support/line.h"
#include "tests/support/time_zone.h"
#include "zmodem/crc.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

void ResetAll() {
    ResetEngine(SenderReset);
}

// The message history, for a failing check to show.
std::string Messages() {
    std::string all;
    for (int i = 0; i < Status.MessageHistoryCount; ++i) all += Status.MessageHistory[i] + " | ";
    return all;
}

}  // namespace

TEST(MaxBlockLength, LineSpeedMaxBlockAndReceiverBuffer) {
    struct Case {
        uint32_t speed;
        uint16_t maxBlock;
        int16_t rxBufLen;
        uint16_t want;
    } cases[] = {
        {0, 1024, 0, 128},
        {299, 1024, 0, 128},
        {300, 1024, 0, 256},
        {1200, 1024, 0, 1024},
        {2400, 1024, 0, 1024},
        {2400, 4096, 0, 2048},
        {9600, 1024, 0, 1024},
        {9600, 4096, 0, 4096},
        {9600, 1024, 512, 512},
        {9600, 1024, 2048, 1024},
        // A buffer of 40000 bytes is no limit, though it does not fit 15 bits.
        {9600, 4096, static_cast<int16_t>(40000), 4096},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaxBlockLength(c.speed, c.maxBlock, c.rxBufLen), c.want)
            << c.speed << " " << c.maxBlock << " " << c.rxBufLen;
}

TEST(BlockLength, HalvesOnRepositionAndGrowsBack) {
    struct Case {
        uint16_t before, after, threshold;
    } cases[] = {{1024, 512, 4}, {132, 66, 17}, {131, 32, 34}, {100, 32, 34}, {32, 32, 34}};
    for (const Case& c : cases) {
        SenderReset();
        Sender.BlockLength = c.before;
        ShrinkBlock();
        EXPECT_EQ(Sender.BlockLength, c.after) << c.before;
        EXPECT_EQ(Sender.GrowthThreshold, c.threshold) << c.before;
    }
    // From 256 under a maximum of 1024: 7 good blocks, then 512; 9 more, then 1024.
    SenderReset();
    Sender.MaxLength = 1024;
    Sender.BlockLength = 512;
    ShrinkBlock();
    std::vector<uint16_t> lengths;
    for (int i = 0; i < 20; i++) {
        lengths.push_back(Sender.BlockLength);
        CountGoodBlock();
    }
    std::vector<uint16_t> want(7, 256);
    want.insert(want.end(), 9, 512);
    want.insert(want.end(), 4, 1024);
    EXPECT_EQ(lengths, want);
}

TEST(FileInfo, DosDateAsSecondsByTheJulianDayRule) {
    // 1 January 1980 19:30:00: 3652 days and 70200 seconds after 1970.
    EXPECT_EQ(DosDateToZmodemTime(PackDosDateTime({1980, 1, 1, 19, 30, 0})), 315603000u);
    EXPECT_EQ(DosDateToZmodemTime(PackDosDateTime({2000, 2, 29, 12, 0, 0})), 951825600u);
}

// The name as on disk, the length, the UTC seconds and the mode in octal, as
// lrzsz writes and reads them.
TEST(FileInfo, NameLengthOctalTimeAndMode) {
    struct Case {
        const char* name;
        int64_t length, mtime;
        uint32_t mode;
        std::string text;
    } cases[] = {
        {"My Notes.txt", 1234, 315603000, 0100644,
         std::string("My Notes.txt") + '\0' + "1234 02263734070 100644"},
        {"FOO.TXT", 7, 315603000, 0, std::string("FOO.TXT") + '\0' + "7 02263734070"},
        // A time of 0 is just "0".
        {"Mixed\xC4.Z", 0, 0, 0100600, std::string("Mixed\xC4.Z") + '\0' + "0 0 100600"},
        // Past 2106 the seconds no longer fit 32 bits and go out whole.
        {"F", 1, int64_t{1} << 33, 0, std::string("F") + '\0' + "1 0100000000000"},
    };
    for (const Case& c : cases) {
        uint8_t buf[kMaxBlock];
        memset(buf, 0xAA, sizeof buf);
        ASSERT_EQ(BuildFileInfo(c.name, c.length, c.mtime, c.mode, buf), kFileInfoSize);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.text.size()), c.text) << c.name;
        for (size_t i = c.text.size(); i < sizeof buf; i++) ASSERT_EQ(buf[i], 0) << i;
    }
}

TEST(FileInfo, LongNameGoesOutWhole) {
    const std::string name(60, 'A');
    uint8_t buf[kMaxBlock];
    int n = BuildFileInfo(name, 7, 315603000, 0, buf);
    const std::string want = name + '\0' + "7 02263734070";
    ASSERT_EQ(n, static_cast<int>(want.size()) + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), want.size()), want);
    EXPECT_EQ(buf[want.size()], 0);
}

// --- The sender on a socketpair ---

namespace {

// The receiving end of the line, played by a test thread byte by byte: it
// reads what the sender writes (headers and subpackets, checking every CRC)
// and answers with hex headers.
struct WirePeer {
    int fd = -1;
    LineBuffer in;
    bool failed = false;
    std::string log;  // what went wrong, for the test's message

    int Byte(int ms = 15000) { return in.Byte(fd, ms); }
    // Waits until the line holds `bytes` of the sender's that this end has
    // not yet taken: the sender is that far ahead however busy the machine.
    bool Held(int bytes) {
        return WaitUntil(
            [&] {
                int unread = 0;
                return ioctl(fd, FIONREAD, &unread) == 0 && unread + in.have - in.at >= bytes;
            },
            10000);
    }
    void Fail(const std::string& why) {
        if (!failed) log = why;
        failed = true;
    }
    // One escaped byte: 0-255, 0x100 | frame end, or -1.
    int Escaped() {
        for (;;) {
            int c = Byte();
            if (c < 0) return -1;
            if ((c & 0x7F) == 0x11 || (c & 0x7F) == 0x13) continue;  // flow control
            if (c != ZDLE) return c;
            c = Byte();
            if (c < 0) return -1;
            if (c >= ZCRCE && c <= ZCRCW) return 0x100 | c;
            if (c == ZRUB0) return 0x7F;
            if (c == ZRUB1) return 0xFF;
            return c ^ 0x40;
        }
    }
    struct Header {
        int type = -1;
        uint8_t form = 0;
        uint8_t bytes[4] = {};
        int32_t Pos() const { return HeaderPos(bytes); }
    };
    // The next header; anything before its lead-in is skipped.
    Header Next() {
        Header h;
        for (;;) {
            int c = Byte();
            if (c < 0) return h;
            if (c != ZPAD) continue;
            while ((c = Byte()) == ZPAD) {
            }
            if (c != ZDLE) continue;
            c = Byte();
            if (c == ZHEX) return ReadHex(h);
            if (c == ZBIN || c == ZBIN32) return ReadBin(h, c == ZBIN32);
        }
    }
    Header ReadHex(Header h) {
        uint8_t v[7];
        for (uint8_t& b : v) {
            char pair[3] = {static_cast<char>(Byte()), static_cast<char>(Byte()), 0};
            b = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
        }
        uint16_t crc = 0;
        for (uint8_t b : v) crc = Crc16Update(crc, b);
        if (crc != 0) Fail("hex header CRC");
        h.form = ZHEX;
        h.type = v[0];
        memcpy(h.bytes, v + 1, 4);
        return h;
    }
    Header ReadBin(Header h, bool crc32) {
        uint8_t v[9];
        int n = crc32 ? 9 : 7;
        for (int i = 0; i < n; i++) {
            int c = Escaped();
            if (c < 0 || c > 0xFF) {
                Fail("binary header broken");
                return h;
            }
            v[i] = static_cast<uint8_t>(c);
        }
        bool good =
            crc32 ? Crc32Block(kCrc32Start, v, 9) == kCrc32Residue : Crc16Block(0, v, 7) == 0;
        if (!good) Fail("binary header CRC");
        h.form = crc32 ? ZBIN32 : ZBIN;
        h.type = v[0];
        memcpy(h.bytes, v + 1, 4);
        return h;
    }
    // One subpacket after a binary header of `form`; returns its frame end or -1.
    int Subpacket(uint8_t form, std::string* data) {
        data->clear();
        for (;;) {
            int c = Escaped();
            if (c < 0) return -1;
            if (c < 0x100) {
                data->push_back(static_cast<char>(c));
                continue;
            }
            const uint8_t end = static_cast<uint8_t>(c);
            std::string check = *data + static_cast<char>(end);
            for (int i = 0; i < (form == ZBIN32 ? 4 : 2); i++) {
                int b = Escaped();
                if (b < 0 || b > 0xFF) return -1;
                check.push_back(static_cast<char>(b));
            }
            auto p = reinterpret_cast<const uint8_t*>(check.data());
            bool good = form == ZBIN32 ? Crc32Block(kCrc32Start, p, check.size()) == kCrc32Residue
                                       : Crc16Block(0, p, check.size()) == 0;
            if (!good) Fail("subpacket CRC");
            return end;
        }
    }
    void Send(uint8_t type, const uint8_t bytes[4]) {
        const std::string text = HexHeaderOf(type, bytes) + "\x11";
        (void)!write(fd, text.data(), text.size());
    }
    void SendPos(uint8_t type, int32_t pos) {
        uint8_t b[4];
        for (int i = 0; i < 4; i++)
            b[i] = static_cast<uint8_t>(static_cast<uint32_t>(pos) >> (8 * i));
        Send(type, b);
    }
    void SendInit(uint16_t bufLen) {
        uint8_t b[4] = {static_cast<uint8_t>(bufLen), static_cast<uint8_t>(bufLen >> 8), 0,
                        CANFC32 | CANFDX | CANOVIO};
        Send(ZRINIT, b);
    }
    // Expects a header of `type`; false (and the test fails) otherwise.
    bool Expect(int type, Header* out = nullptr) {
        Header h = Next();
        if (out) *out = h;
        if (h.type != type) {
            Fail("expected header " + std::to_string(type) + ", got " + std::to_string(h.type));
            return false;
        }
        return true;
    }
    // Answers the handshake before a file, and then the closing ZFIN.
    bool Handshake(uint16_t bufLen = 0) { return Expect(ZRQINIT) && (SendInit(bufLen), true); }
    // Takes the next offer and asks for the data from 0: true at the ZDATA header.
    bool StartFile(Header* h) {
        std::string info;
        if (!Expect(ZFILE, h)) return false;
        Subpacket(h->form, &info);
        SendPos(ZRPOS, 0);
        return Expect(ZDATA, h);
    }
    // After the receiver's ZRINIT to the last ZEOF: ZFIN at once, and "OO".
    void Finish() {
        if (!Expect(ZFIN)) return;
        SendPos(ZFIN, 0);
        if (Byte() != 'O' || Byte() != 'O') Fail("no OO");
    }
};

// A data frame as the peer saw it: subpacket lengths and their frame ends.
struct DataFrame {
    int32_t pos = 0;
    std::vector<int> lengths;
    std::vector<int> ends;
    std::string data;
};

// Reads subpackets of a ZDATA frame until one that ends it (ZCRCE or ZCRCW).
bool ReadFrame(WirePeer& peer, uint8_t form, int32_t pos, DataFrame* f) {
    f->pos = pos;
    std::string sub;
    for (;;) {
        int end = peer.Subpacket(form, &sub);
        if (end < 0) return false;
        f->lengths.push_back(static_cast<int>(sub.size()));
        f->ends.push_back(end & 0xFF);
        f->data += sub;
        if ((end & 0xFF) == ZCRCE || (end & 0xFF) == ZCRCW) return true;
    }
}

class SenderLine : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetAll();
        PrepareLine(2400);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer.fd = sv[1];
        ourFd = sv[0];
        // Little in flight, as on a modem line: the sender meets an answer
        // within a few subpackets.
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ComSetLine("FD:" + std::to_string(ourFd));
        ASSERT_TRUE(ComOpen(5, 4096, 1024));
        SetTxHighWater(900);
    }
    void TearDown() override {
        ComCloseAll();
        if (script.joinable()) script.join();
        close(ourFd);
        if (peer.fd >= 0) close(peer.fd);
        SenderReset();
    }
    // Runs `play` as the receiver while SendBatch sends `spec`.
    void Play(const std::string& spec, std::function<void(WirePeer&)> play) {
        std::promise<void> batchDone;
        script = std::thread([this, play, done = batchDone.get_future()] {
            play(peer);
            // Whatever the script left unread must not block the sender, for
            // as long as the batch runs: a sender held up by a loaded machine
            // must still see what the script sent, not a silent line. A line
            // the script closed has nothing to read: then the end is awaited.
            using std::chrono::milliseconds;
            while (done.wait_for(milliseconds(0)) != std::future_status::ready)
                if (peer.Byte(100) < 0) done.wait_for(milliseconds(100));
        });
        SendBatch(spec);
        batchDone.set_value();
        ComClose(5);
        script.join();
        EXPECT_FALSE(peer.failed) << peer.log;
    }
    // A fresh line and engine for the next case of a table.
    void Reopen() {
        TearDown();
        SetUp();
    }
    fs::path Put(const std::string& name, const std::string& bytes) {
        WriteFile(dir.path / name, bytes);
        return dir.path / name;
    }
    std::string Spec(const std::string& name) const { return (dir.path / name).string(); }

    TempDir dir{"tx"};
    WirePeer peer;
    int ourFd = -1;
    std::thread script;
};

}  // namespace

TEST_F(SenderLine, ZcrcGetsFileCrcThenTheSameOffer) {
    const std::string data = RandomBytes(10000, 1);
    Put("CRC.BIN", data);
    uint32_t want =
        Crc32Block(kCrc32Start, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    WirePeer::Header crc;
    std::string first, second;
    Play(Spec("CRC.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        if (!p.Handshake() || !p.Expect(ZFILE, &h)) return;
        if (p.Subpacket(h.form, &first) != ZCRCW) p.Fail("offer not ZCRCW");
        p.SendPos(ZCRC, 0);
        if (!p.Expect(ZCRC, &crc) || !p.Expect(ZFILE, &h)) return;
        p.Subpacket(h.form, &second);
        p.SendPos(ZSKIP, 0);
        // A skip is no ZRINIT: the sender wakes the receiver again.
        if (p.Handshake()) p.Finish();
    });
    EXPECT_EQ(static_cast<uint32_t>(crc.Pos()), want);
    EXPECT_EQ(first.size(), static_cast<size_t>(kFileInfoSize));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.substr(0, 14), std::string("CRC.BIN\0"
                                               "10000 ",
                                               14));
    ASSERT_NE(Lists.SendList, nullptr);
    EXPECT_EQ(Lists.SendList->status, StatusSkippedByReceiver);
    EXPECT_EQ(::Run.ExitError, 1);
}

TEST_F(SenderLine, ReceiverBufferGetsZcrcwPerWindowAndHalvedBlocks) {
    const std::string data = RandomBytes(3000, 2);
    Put("WIN.BIN", data);
    std::vector<DataFrame> frames;
    Play(Spec("WIN.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        std::string info;
        if (!p.Handshake(1024) || !p.Expect(ZFILE, &h)) return;
        p.Subpacket(h.form, &info);
        p.SendPos(ZRPOS, 0);
        bool repositioned = false;
        for (;;) {
            h = p.Next();
            if (h.type == ZEOF) break;
            if (h.type != ZDATA) return p.Fail("expected data");
            DataFrame f;
            if (!ReadFrame(p, h.form, h.Pos(), &f)) return p.Fail("frame broken");
            frames.push_back(f);
            if (f.ends.back() == ZCRCE) {
                if (!p.Expect(ZEOF, &h)) return;
                break;
            }
            // The first window is refused: blocks halve from there.
            if (!repositioned) {
                repositioned = true;
                p.SendPos(ZRPOS, 0);
            } else {
                p.SendPos(ZACK, f.pos + static_cast<int32_t>(f.data.size()));
            }
        }
        if (h.Pos() != 3000) p.Fail("ZEOF at " + std::to_string(h.Pos()));
        p.SendInit(1024);
        p.Finish();
    });
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].lengths, (std::vector<int>{1024}));
    EXPECT_EQ(frames[0].ends, (std::vector<int>{ZCRCW}));
    // After the ZRPOS blocks of 512: every second one ends the window.
    EXPECT_EQ(frames[1].pos, 0);
    EXPECT_EQ(frames[1].lengths, (std::vector<int>{512, 512}));
    EXPECT_EQ(frames[1].ends, (std::vector<int>{ZCRCG, ZCRCW}));
    EXPECT_EQ(frames[2].pos, 1024);
    EXPECT_EQ(frames[2].ends, (std::vector<int>{ZCRCG, ZCRCW}));
    EXPECT_EQ(frames[3].pos, 2048);
    EXPECT_EQ(frames[3].lengths, (std::vector<int>{512, 440}));
    EXPECT_EQ(frames[3].ends, (std::vector<int>{ZCRCG, ZCRCE}));
    EXPECT_EQ(frames[1].data + frames[2].data + frames[3].data, data);
    EXPECT_TRUE(Shown("Reposition to 0"));
    EXPECT_EQ(Lists.SendList->status, StatusSent);
    EXPECT_EQ(::Run.ExitError, 0);
}

TEST_F(SenderLine, EmptyFileIsOneEmptySubpacketAndEof) {
    Put("EMPTY", "");
    DataFrame f;
    WirePeer::Header eof;
    Play(Spec("EMPTY"), [&](WirePeer& p) {
        WirePeer::Header h;
        if (!p.Handshake() || !p.StartFile(&h) || !ReadFrame(p, h.form, h.Pos(), &f)) return;
        if (!p.Expect(ZEOF, &eof)) return;
        p.SendInit(0);
        p.Finish();
    });
    EXPECT_EQ(f.lengths, (std::vector<int>{0}));
    EXPECT_EQ(f.ends, (std::vector<int>{ZCRCE}));
    EXPECT_EQ(eof.Pos(), 0);
    EXPECT_TRUE(Shown("Setting start position"));
    EXPECT_EQ(Lists.SendList->status, StatusSent);
}

// Around the block length (1024 at 2400 bit/s): a file that fills its last
// block exactly still ends with an empty ZCRCE subpacket, as a short read
// is what marks the end of the file.
TEST_F(SenderLine, FilesOfTheBlockLengthAndOneByteEitherSide) {
    struct Case {
        int size;
        std::vector<int> lengths, ends;
    } cases[] = {
        {1023, {1023}, {ZCRCE}},
        {1024, {1024, 0}, {ZCRCG, ZCRCE}},
        {1025, {1024, 1}, {ZCRCG, ZCRCE}},
    };
    for (const Case& c : cases) {
        const std::string name = "B" + std::to_string(c.size);
        const std::string data = RandomBytes(c.size, c.size);
        Put(name, data);
        DataFrame f;
        WirePeer::Header eof;
        Play(Spec(name), [&](WirePeer& p) {
            WirePeer::Header h;
            if (!p.Handshake() || !p.StartFile(&h) || !ReadFrame(p, h.form, h.Pos(), &f)) return;
            if (!p.Expect(ZEOF, &eof)) return;
            p.SendInit(0);
            p.Finish();
        });
        EXPECT_EQ(f.lengths, c.lengths) << c.size;
        EXPECT_EQ(f.ends, c.ends) << c.size;
        EXPECT_EQ(f.data, data) << c.size;
        EXPECT_EQ(eof.Pos(), c.size);
        Reopen();
    }
}

TEST_F(SenderLine, ResumeAtTheReceiversPosition) {
    // 999 and 1001 beside 1000: a sender one byte off sends the wrong data.
    for (int32_t start : {999, 1000, 1001, 4999, 5000}) {
        CfgSetByte(CfgResumeSend, 1);
        const std::string data = RandomBytes(5000, 3);
        Put("RESUME.BIN", data);
        WirePeer::Header offer;
        std::string got;
        Play(Spec("RESUME.BIN"), [&](WirePeer& p) {
            WirePeer::Header h;
            std::string info;
            if (!p.Handshake() || !p.Expect(ZFILE, &offer)) return;
            p.Subpacket(offer.form, &info);
            p.SendPos(ZRPOS, start);
            for (;;) {
                h = p.Next();
                if (h.type == ZEOF) break;
                if (h.type != ZDATA) return p.Fail("expected data");
                DataFrame f;
                if (!ReadFrame(p, h.form, h.Pos(), &f)) return p.Fail("frame broken");
                got += f.data;
            }
            p.SendInit(0);
            p.Finish();
        });
        EXPECT_EQ(offer.bytes[ZF0], ZCRESUM);
        EXPECT_EQ(got, data.substr(start)) << start;
        EXPECT_TRUE(Shown("Resume transfer at " + std::to_string(start)));
        EXPECT_EQ(Lists.SendList->status, StatusSent);
        Reopen();
    }
}

TEST_F(SenderLine, RepositionHalvesTheStreamAndItGrowsBack) {
    const std::string data = RandomBytes(60000, 4);
    Put("NOISE.BIN", data);
    std::vector<int> after;  // subpacket lengths after the reposition
    std::string tail;
    Play(Spec("NOISE.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        std::string sub;
        if (!p.Handshake() || !p.StartFile(&h)) return;
        for (int i = 0; i < 3; i++) p.Subpacket(h.form, &sub);
        // As a receiver with a bad subpacket: ask again and skip to the new frame.
        p.SendPos(ZRPOS, 2048);
        // Reading nothing holds the sender mid-file until the request has
        // reached it.
        if (!WaitUntilTaken(ourFd)) return p.Fail("the request stayed on the line");
        do h = p.Next();
        while (h.type >= 0 && !(h.type == ZDATA && h.Pos() == 2048));
        if (h.type < 0) return p.Fail("no frame at 2048");
        for (;;) {
            int end = p.Subpacket(h.form, &sub);
            if (end < 0) return p.Fail("frame broken");
            after.push_back(static_cast<int>(sub.size()));
            tail += sub;
            if ((end & 0xFF) == ZCRCE) break;
        }
        if (!p.Expect(ZEOF)) return;
        p.SendInit(0);
        p.Finish();
    });
    EXPECT_EQ(tail, data.substr(2048));
    // Halved at once; grown back only for blocks a round trip behind the
    // stream (what was queued when the request came is not yet taken), so
    // more than the five good blocks of the threshold go out at 512.
    int halves = 0;
    while (halves < static_cast<int>(after.size()) && after[halves] == 512) halves++;
    EXPECT_GT(halves, 5);
    std::vector<int> want(halves, 512);
    int rest = static_cast<int>(data.size()) - 2048 - halves * 512;
    for (; rest >= 1024; rest -= 1024) want.push_back(1024);
    want.push_back(rest);
    EXPECT_EQ(after, want);
    EXPECT_TRUE(Shown("Reposition to 2048"));
    EXPECT_EQ(Lists.SendList->errors, 1);
}

// A request that comes while a subpacket is going out ends that subpacket
// where the line has it: what waits of it in ring and FIFO is taken back and
// it ends with its own check, so the stale frame a receiver still reads is
// sound, the shorter subpacket included, and the new frame follows. Finished
// at full length, the new frame waited behind up to a block on the line.
TEST_F(SenderLine, RequestMidSubpacketEndsItShortAndSound) {
    SetLinkSpeed(19200);
    Peer.MaxBlock = 4096;  // as agreed with a copy: a block outlasts ring and FIFO
    const std::string data = RandomBytes(120000, 11);
    Put("CUT.BIN", data);
    DataFrame stale, fresh;
    Play(Spec("CUT.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        std::string sub;
        if (!p.Handshake() || !p.StartFile(&h)) return;
        p.Subpacket(h.form, &sub);
        stale.data = sub;
        stale.lengths.push_back(static_cast<int>(sub.size()));
        // The request must find the next subpacket begun on the line: a
        // sender held up by a busy machine may not have started it yet.
        if (p.in.Peek(p.fd, 10000) < 0) return p.Fail("no second subpacket");
        p.SendPos(ZRPOS, 4096);
        if (!WaitUntilTaken(ourFd)) return p.Fail("the request stayed on the line");
        if (!ReadFrame(p, h.form, 0, &stale)) return p.Fail("stale frame broken");
        if (!p.Expect(ZDATA, &h)) return;
        if (h.Pos() != 4096) return p.Fail("new frame at " + std::to_string(h.Pos()));
        if (!ReadFrame(p, h.form, 4096, &fresh)) return p.Fail("new frame broken");
        if (!p.Expect(ZEOF)) return;
        p.SendInit(0);
        p.Finish();
    });
    std::string lengths;
    for (int n : stale.lengths) lengths += std::to_string(n) + " ";
    EXPECT_TRUE(SameBytes(stale.data, data.substr(0, stale.data.size()))) << lengths;
    ASSERT_GE(stale.lengths.size(), 3u) << lengths;
    EXPECT_EQ(stale.ends.back(), ZCRCE);
    EXPECT_EQ(stale.lengths.back(), 0);
    const int cut = stale.lengths[stale.lengths.size() - 2];
    EXPECT_GT(cut, 0) << lengths;
    EXPECT_LT(cut, 4096) << lengths;
    EXPECT_TRUE(SameBytes(fresh.data, data.substr(4096)));
    EXPECT_EQ(Lists.SendList->status, StatusSent) << Messages();
}

// A receiver whose frame header was hit asks for the frame's start at once,
// which looks like a request that crossed the frame and is passed over;
// when it asks again after its own wait, the frame goes again. Passed over
// every time, each request drew only another ZEOF, which a receiver short of
// the end ignores, and a file all but through was given up.
TEST_F(SenderLine, RequestRepeatedAfterTheEofFramesTheTailAgain) {
    const std::string data = RandomBytes(60000, 12);
    Put("TAIL.BIN", data);
    const int32_t tail = 60000 - 600;
    DataFrame again;
    Play(Spec("TAIL.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        std::string sub;
        if (!p.Handshake() || !p.StartFile(&h)) return;
        p.Subpacket(h.form, &sub);
        // Mid-stream, as for a damaged subpacket: the sender learns how much
        // the line holds. Asked once the line holds a probe and the ring is
        // full, the sender is well over the tail's 600 bytes ahead.
        if (!p.Held(1024) || !WaitUntil([] { return ComOutCount(5) >= 850; }, 10000))
            return p.Fail("the sender never got ahead");
        p.SendPos(ZRPOS, 1024);
        if (!WaitUntilTaken(ourFd)) return p.Fail("the request stayed on the line");
        do h = p.Next();
        while (h.type >= 0 && !(h.type == ZDATA && h.Pos() == 1024));
        DataFrame rest;
        if (h.type < 0 || !ReadFrame(p, h.form, 1024, &rest)) return p.Fail("no frame at 1024");
        if (!p.Expect(ZEOF)) return;
        // The last 600 bytes were hit: asked for, and the header of their
        // frame hit too, so asked for again as it comes.
        p.SendPos(ZRPOS, tail);
        if (!p.Expect(ZDATA, &h) || h.Pos() != tail) return p.Fail("no frame at the tail");
        // The request made again as the hit header came reaches the sender
        // behind the frame and its ZEOF, as on a quick line. (Met during the
        // frame, on a slow line or a busy machine, it starts the frame again.)
        DataFrame hit;
        if (!ReadFrame(p, h.form, tail, &hit) || !p.Expect(ZEOF)) return p.Fail("tail frame broken");
        p.SendPos(ZRPOS, tail);
        // The frame and its ZEOF are ignored, as lrzsz ignores a ZEOF short of
        // what it has; after the sender's time-out comes its ZEOF again, and
        // after the receiver's own wait the request again.
        if (!p.Expect(ZEOF)) return;
        p.SendPos(ZRPOS, tail);
        do h = p.Next();
        while (h.type >= 0 && !(h.type == ZDATA && h.Pos() == tail));
        if (h.type < 0 || !ReadFrame(p, h.form, tail, &again))
            return p.Fail("tail never sent again");
        if (!p.Expect(ZEOF)) return;
        p.SendInit(0);
        p.Finish();
    });
    EXPECT_TRUE(SameBytes(again.data, data.substr(tail)));
    EXPECT_EQ(Lists.SendList->status, StatusSent) << Messages();
}

TEST_F(SenderLine, ReceiverCancelEndsTheBatch) {
    Put("A.BIN", RandomBytes(200000, 5));
    Put("B.BIN", "second");
    Play(Spec("?.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        std::string sub;
        if (!p.Handshake() || !p.StartFile(&h)) return;
        p.Subpacket(h.form, &sub);
        (void)!write(p.fd, "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08", 10);
        // Reading nothing holds the sender mid-file until the cancel has
        // reached it.
        if (!WaitUntilTaken(ourFd)) p.Fail("the cancel stayed on the line");
    });
    ASSERT_NE(Lists.SendList, nullptr);
    ASSERT_NE(Lists.SendList->next, nullptr);
    EXPECT_EQ(Lists.SendList->status, StatusCancelledByReceiver) << Messages();
    EXPECT_EQ(Lists.SendList->next->status, StatusWaiting);
    EXPECT_EQ(::Run.ExitError, 1);
}

TEST_F(SenderLine, CancelAtTheEndOfTheFile) {
    Put("A.BIN", "short");
    Put("B.BIN", "second");
    Play(Spec("?.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        DataFrame f;
        if (!p.Handshake() || !p.StartFile(&h) || !ReadFrame(p, h.form, 0, &f)) return;
        if (!p.Expect(ZEOF)) return;
        (void)!write(p.fd, "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08", 10);
    });
    EXPECT_EQ(Lists.SendList->status, StatusCancelledByReceiver) << Messages();
    EXPECT_EQ(Lists.SendList->next->status, StatusWaiting);
    EXPECT_EQ(::Run.ExitError, 1);
}

TEST_F(SenderLine, CarrierLostMidFile) {
    Put("BIG.BIN", RandomBytes(300000, 6));
    Play(Spec("BIG.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        std::string sub;
        if (!p.Handshake() || !p.StartFile(&h)) return;
        p.Subpacket(h.form, &sub);
        close(p.fd);
        p.fd = -1;
    });
    EXPECT_EQ(Lists.SendList->status, StatusCarrierLost);
    EXPECT_EQ(::Run.ExitError, 1);
}

TEST_F(SenderLine, MissingFileFailsAndTheNextIsSent) {
    Put("GOOD.TXT", "hello");
    AddSendFiles(Spec("GOOD.TXT"));
    Lists.SendList->name = "GONE.TXT";  // listed, then deleted before the batch
    AddSendFiles(Spec("GOOD.TXT"));
    std::string got;
    Play("", [&](WirePeer& p) {
        WirePeer::Header h;
        if (!p.Handshake()) return;  // before the missing file
        if (!p.Handshake() || !p.StartFile(&h)) return;
        DataFrame f;
        ReadFrame(p, h.form, 0, &f);
        got = f.data;
        if (!p.Expect(ZEOF)) return;
        p.SendInit(0);
        p.Finish();
    });
    // The history keeps 40 characters of the reason.
    // The history keeps 40 characters of the reason.
    EXPECT_TRUE(
        Shown(std::string("Unable to find/open file: No such file or directory").substr(0, 40)));
    EXPECT_EQ(Lists.SendList->status, StatusFailed);
    EXPECT_EQ(Lists.SendList->next->status, StatusSent);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(::Run.ExitError, 1) << "a failed file makes the send fail";
}

// The ZRINIT after a ZEOF is the receiver asking for the next file: the
// next offer follows it without "rz" and ZRQINIT, which some receivers
// (zmodem.js) take for a protocol error.
TEST_F(SenderLine, NextOfferFollowsTheZrinitAfterEofWithoutAWakeUp) {
    Put("A.TXT", "first");
    Put("B.TXT", "second");
    std::vector<std::string> got;
    std::string between;
    Play(Spec("?.TXT"), [&](WirePeer& p) {
        if (!p.Handshake()) return;
        for (int i = 0; i < 2; i++) {
            WirePeer::Header h;
            DataFrame f;
            if (!p.StartFile(&h) || !ReadFrame(p, h.form, 0, &f) || !p.Expect(ZEOF)) return;
            got.push_back(f.data);
            p.SendInit(0);
            // Everything up to the next header's lead-in.
            for (int c; (c = p.in.Peek(p.fd, 15000)) >= 0 && c != ZPAD; p.Byte())
                between.push_back(static_cast<char>(c));
        }
        p.Finish();
    });
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(between.find("rz"), std::string::npos) << between;
    EXPECT_EQ(Lists.SendList->next->status, StatusSent);
    EXPECT_EQ(::Run.ExitError, 0);
}

TEST_F(SenderLine, ALaterBatchOffersOnlyWhatIsNotSentYet) {
    Put("FIRST.TXT", "first");
    std::vector<std::string> offered;
    auto takeAll = [&](WirePeer& p, int files) {
        for (int i = 0; i < files; i++) {
            WirePeer::Header h;
            std::string info;
            DataFrame f;
            if (!p.Handshake() || !p.Expect(ZFILE, &h)) return;
            p.Subpacket(h.form, &info);
            offered.push_back(info.c_str());
            p.SendPos(ZRPOS, 0);
            if (!p.Expect(ZDATA, &h) || !ReadFrame(p, h.form, 0, &f) || !p.Expect(ZEOF)) return;
            p.SendInit(0);
        }
        p.Finish();
    };
    script = std::thread([&] {
        takeAll(peer, 1);
        takeAll(peer, 1);
    });
    SendBatch(Spec("FIRST.TXT"));
    EXPECT_FALSE(Sender.LateUploads);
    // An upload the operator adds after the batch: the next batch walks the
    // list from its head but offers only what is still waiting.
    Put("SECOND.TXT", "second");
    AddSendFiles(Spec("SECOND.TXT"));
    SendBatch("");
    ComClose(5);
    script.join();
    EXPECT_FALSE(peer.failed) << peer.log;
    EXPECT_EQ(offered, (std::vector<std::string>{"FIRST.TXT", "SECOND.TXT"}));
    EXPECT_EQ(Lists.SendList->status, StatusSent);
    EXPECT_EQ(Lists.SendList->next->status, StatusSent);
    EXPECT_EQ(::Run.ExitError, 0);
}

TEST_F(SenderLine, NoReceiverGivesUpAfterTwelveErrors) {
    // The receiver answers the ZRQINIT with garbage, and each ZNAK that
    // the sender sends for it: the twelfth counted error ends the wait.
    SetLinkSpeed(1);  // a garbage budget of 2 bytes per search
    Play("", [&](WirePeer& p) {
        for (int answers = 0; answers < 13; answers++) {
            const int want = answers == 0 ? ZRQINIT : ZNAK;
            if (!p.Expect(want)) return;
            (void)!write(p.fd, "xyzxyz", 6);
        }
    });
    EXPECT_TRUE(Shown("Maximum error count exceeded."));
    EXPECT_EQ(::Run.ExitError, 1);
}

// --- Against lrzsz rz on a socketpair, in this process ---

namespace {

struct RzPeer {
    pid_t pid = -1;
    int fd = -1;

    bool Start(const std::vector<std::string>& args, const std::string& cwd) {
        // The alarm ends a stuck transfer: it never hangs the suite.
        pid = StartLrzsz("rz", args, cwd, &fd, getenv("SENDER_TEST_RZ_LOG"), 30);
        return pid > 0;
    }
    int Finish() { return WaitExit(pid, 10); }
    ~RzPeer() {
        if (fd >= 0) close(fd);
    }
};

class LrzszSend : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetAll();
        PrepareLine(38400);
        setenv("TZ", "UTC", 1);
        tzset();
        fs::create_directory(dir.path / "in");
        fs::create_directory(dir.path / "out");
    }
    void TearDown() override {
        ComCloseAll();
        SenderReset();
    }
    int Send(const std::vector<std::string>& rzArgs, const std::string& spec) {
        if (!rz.Start(rzArgs, (dir.path / "out").string())) return -100;
        ComSetLine("FD:" + std::to_string(rz.fd));
        if (!ComOpen(5, 16384, 16384)) return -101;
        SendBatch(spec);
        ComClose(5);
        return rz.Finish();
    }
    fs::path In(const std::string& name) const { return dir.path / "in" / name; }
    fs::path Out(const std::string& name) const { return dir.path / "out" / name; }
    TempDir dir{"tx"};
    RzPeer rz;
};

}  // namespace

// Names keep their case, times are UTC seconds to the second and the mode
// goes along, whatever this side's time zone.
TEST_F(LrzszSend, FilesArriveWholeWithTheirNamesDatesAndModes) {
    support::TimeZone zone("America/New_York");
    const std::string big = RandomBytes(300000, 7);
    std::string every;
    for (int i = 0; i < 256 * 4; i++) every.push_back(static_cast<char>(i));
    WriteFile(In("BIG.BIN"), big);
    WriteFile(In("Every Byte.Dat"), every);
    WriteFile(In("ReadOnly.txt"), "read only\r\n@\r\n");
    fs::permissions(In("BIG.BIN"), fs::perms(0640));
    fs::permissions(In("Every Byte.Dat"), fs::perms(0604));
    fs::permissions(In("ReadOnly.txt"), fs::perms::owner_read);
    const time_t date = 1700000001;  // odd: more than a DOS time can hold
    for (const char* n : {"BIG.BIN", "Every Byte.Dat", "ReadOnly.txt"}) SetMtime(In(n), date);

    EXPECT_EQ(Send({"-q"}, (dir.path / "in" / "*.*").string()), 0);
    zone.Restore();
    EXPECT_EQ(ReadFile(Out("BIG.BIN")), big);
    EXPECT_EQ(ReadFile(Out("Every Byte.Dat")), every);
    EXPECT_EQ(ReadFile(Out("ReadOnly.txt")), "read only\r\n@\r\n");
    for (const char* n : {"BIG.BIN", "Every Byte.Dat", "ReadOnly.txt"})
        EXPECT_EQ(Mtime(Out(n)), date) << n;
    EXPECT_EQ(fs::status(Out("BIG.BIN")).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(Out("Every Byte.Dat")).permissions(), fs::perms(0604));
    EXPECT_EQ(fs::status(Out("ReadOnly.txt")).permissions(), fs::perms(0400));
    int n = 0;
    for (const TransferRecord* r = Lists.SendList; r; r = r->next, n++)
        EXPECT_EQ(r->status, StatusSent) << r->name;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(::Run.ExitError, 0);
}

TEST_F(LrzszSend, ReceiverThatRefusesCancels) {
    // In restricted mode rz cancels the batch rather than overwrite a file.
    WriteFile(In("HAVE.TXT"), "new contents");
    WriteFile(In("NEXT.TXT"), "next");
    WriteFile(Out("HAVE.TXT"), "old");
    Send({"-q", "-R"}, (dir.path / "in" / "*.TXT").string());
    EXPECT_EQ(ReadFile(Out("HAVE.TXT")), "old");
    const TransferRecord* have = Lists.SendList;
    if (have->name != "HAVE.TXT") have = have->next;
    EXPECT_EQ(have->status, StatusCancelledByReceiver);
    EXPECT_EQ(::Run.ExitError, 1);
}

TEST_F(LrzszSend, ResumesAPartialFile) {
    const std::string data = RandomBytes(100000, 8);
    WriteFile(In("PART.BIN"), data);
    WriteFile(Out("PART.BIN"), data.substr(0, 40000));
    EXPECT_EQ(Send({"-q", "-r"}, In("PART.BIN").string()), 0);
    EXPECT_EQ(ReadFile(Out("PART.BIN")), data);
    // rz resumes from the last whole kilobyte it holds.
    EXPECT_TRUE(Shown("Resume transfer at 39936"));
    EXPECT_EQ(Lists.SendList->status, StatusSent);
}

// --- The fast path of the file data against the frame layer's SendData ---

namespace {

class FileDataBytes : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetAll();
        ComInitTables();
        CfgSetWord(CfgComPort, 5);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ours = sv[0];
        far = sv[1];
        ComSetLine("FD:" + std::to_string(ours));
        ASSERT_TRUE(ComOpen(5, 4096, 512));  // smaller than a subpacket: the ring refills
        SetTxHighWater(461);
    }
    void TearDown() override {
        ComCloseAll();
        close(ours);
        close(far);
    }
    // What `send` put on the line, and LastSent after it.
    std::string Capture(const std::function<void()>& send, uint8_t* lastSent) {
        std::string got;
        std::thread reader([&] {
            char buf[4096];
            for (;;) {
                pollfd p{far, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) return;
                long n = read(far, buf, sizeof buf);
                if (n <= 0) return;
                got.append(buf, n);
            }
        });
        send();
        ComWaitDrained();
        reader.join();
        *lastSent = Frame.LastSent;
        return got;
    }
    int ours = -1, far = -1;
};

}  // namespace

TEST_F(FileDataBytes, SameBytesAsSendData) {
    std::string block;
    for (int i = 0; i < 4; i++)
        for (int b = 0; b < 256; b++) block.push_back(static_cast<char>(i & 1 ? 255 - b : b));
    block += "@\r\xC0\x8D@\x0D\x18\x8E";  // CR and its high-bit form after "@", ZDLE, SO
    struct Case {
        bool crc32;
        uint8_t mode;
        uint8_t end;
        uint8_t lastSent;  // before the subpacket: "@" makes a leading CR an escape
    } cases[] = {
        {true, EscapeStandard, ZCRCG, '@'},
        {false, EscapeStandard, ZCRCE, 0},
        {true, EscapeTurbo, ZCRCG, 0},
        {false, EscapeTurbo, ZCRCE, '@'},
    };
    for (const Case& c : cases) {
        for (std::string start : {std::string(), std::string("\r")}) {
            std::string bytes = start + block;
            auto p = reinterpret_cast<const uint8_t*>(bytes.data());
            Frame.UseCrc32 = c.crc32;
            SetEscapeMode(c.mode);
            uint8_t lastA = 0, lastB = 0;
            Frame.LastSent = c.lastSent;
            std::string a =
                Capture([&] { SendData(p, static_cast<int>(bytes.size()), c.end); }, &lastA);
            Frame.LastSent = c.lastSent;
            std::string b =
                Capture([&] { SendFileData(p, static_cast<int>(bytes.size()), c.end); }, &lastB);
            EXPECT_EQ(a, b) << "crc32 " << c.crc32 << " mode " << int(c.mode);
            EXPECT_EQ(lastA, lastB);
            EXPECT_GT(a.size(), bytes.size());
        }
    }
    SetEscapeMode(EscapeStandard);
}

// A subpacket that waits for room on a full line while the receiver has
// begun a header is cut short: the look after it takes the header for
// trouble and purges the line, so queueing the rest as the line drains
// would only keep the header unread. Any other byte waiting changes nothing.
// The same holds facing a copy, whose side channel is taken in meanwhile.
TEST_F(FileDataBytes, AHeaderArrivingWhileTheLineIsFullCutsTheSubpacketShort) {
    struct Case {
        const char* waiting;
        bool cut;
    } cases[] = {
        {"**\x18"
         "B0900000000a87c\r\x8a\x11",
         true},
        {"\x18\x18\x18\x18\x18", true},
        {"x", false},
    };
    const int small = 4096;
    setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string block(1024, 'b');
    constexpr int kCases = sizeof cases / sizeof cases[0];
    for (int i = 0; i < 2 * kCases; i++) {  // each case plain, then facing a copy
        const Case& c = cases[i % kCases];
        const bool copy = i >= kCases;
        Intake.PeerCopy = copy;
        // Nothing more fits anywhere: ring, FIFO and kernel are full.
        const std::string filler(512, 'f');
        for (uint64_t last = MonotonicMs(); MonotonicMs() - last < 200;) {
            if (ComWriteBlock(5, reinterpret_cast<const uint8_t*>(filler.data()), 512) > 0 ||
                ComMakeRoom(5))
                last = MonotonicMs();
            else
                DelayMs(1);
        }
        ASSERT_EQ(write(far, c.waiting, strlen(c.waiting)), static_cast<long>(strlen(c.waiting)));
        const int first = static_cast<uint8_t>(c.waiting[0]);
        const uint64_t until = MonotonicMs() + 2000;
        while (LinePeekByte() != first && MonotonicMs() < until) DelayMs(1);
        ASSERT_EQ(LinePeekByte(), first);
        auto sent = std::async(std::launch::async, [&] {
            SendFileData(reinterpret_cast<const uint8_t*>(block.data()), 1024, ZCRCG);
        });
        if (c.cut) {
            EXPECT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready)
                << "a subpacket waited for room with a header arriving"
                << (copy ? " facing a copy" : "");
        }
        // The far end reads again; whatever waits goes out. Uncut, the
        // whole subpacket and its end come, however long the wait took.
        std::string wire;
        const std::string whole = block + "\x18" + static_cast<char>(ZCRCG);
        auto readSome = [&] { wire += ReadFor(far, 1 << 16, 10); };
        while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) readSome();
        if (!c.cut) {
            EXPECT_TRUE(WaitUntil(
                [&] {
                    readSome();
                    return wire.find(whole) != std::string::npos;
                },
                10.0))
                << "the subpacket was cut short with no header waiting"
                << (copy ? " facing a copy" : "");
        }
        ComFlushOutput();
        IntakeDiscard();
        char buf[65536];
        while (!ReadFor(far, sizeof buf, 100).empty()) {
        }
    }
}

// A serial line whose DCD is low (a three-wire cable; a pty with the test
// modem): with /NOCARRIER the file goes through; without it the run sees no
// carrier and sends nothing.
TEST_F(LrzszSend, LowCarrierIsIgnoredOnlyWhenAsked) {
    const std::string data = RandomBytes(50000, 9);
    WriteFile(In("WIRE.BIN"), data);
    for (bool ignore : {true, false}) {
        SCOPED_TRACE(ignore ? "/NOCARRIER" : "carrier watched");
        ResetAll();
        PrepareLine(38400);
        fs::remove_all(dir.path / "out");
        fs::create_directory(dir.path / "out");
        int master = -1, slave = -1;
        char name[128];
        ASSERT_EQ(OpenRawPty(&master, &slave, name), 0);
        const int null = open("/dev/null", O_WRONLY);
        const pid_t rzPid = Spawn({"rz", "-q"}, (dir.path / "out").string(), slave, slave, null);
        close(null);
        close(slave);
        LineTestModem modem;
        modem.dcd = false;
        LineInstallTestModem(&modem);
        ComSetIgnoreCarrier(ignore);
        ComSetLine("FD:" + std::to_string(master));
        ASSERT_TRUE(ComOpen(5, 16384, 16384));
        SendBatch(In("WIRE.BIN").string());
        ComClose(5);
        LineInstallTestModem(nullptr);
        ComSetIgnoreCarrier(false);
        close(master);  // rz sees the line hang up
        const int rzExit = WaitExit(rzPid, 10);
        if (ignore) {
            EXPECT_EQ(rzExit, 0);
            // rz keeps the name's case on a pty: the one file that arrived.
            std::string got;
            for (const auto& e : fs::directory_iterator(dir.path / "out")) got = ReadFile(e.path());
            EXPECT_TRUE(SameBytes(got, data));
            EXPECT_EQ(::Run.ExitError, 0);
        } else {
            EXPECT_TRUE(fs::is_empty(dir.path / "out"));
            EXPECT_EQ(::Run.ExitError, 1);
        }
    }
}

// A file the sender gives up inside its data (here: a receiver that asks for
// two places by turns, never for more) ends with the cancel sequence, so the
// receiver stops at once; a wake-up there was answered with ZNAK to every
// ZRPOS until the receiver gave up by itself. The batch ends with it.
TEST_F(SenderLine, FileGivenUpInsideItsDataCancelsTheReceiver) {
    Put("A.BIN", RandomBytes(200000, 7));
    Put("B.BIN", "second");
    std::string after;
    Play(Spec("?.BIN"), [&](WirePeer& p) {
        WirePeer::Header h;
        if (!p.Handshake() || !p.StartFile(&h)) return;
        // Each request draws a new frame (its binary ZDATA header) until the
        // sender gives up; what comes after the last one is kept.
        const std::string frame =
            "*\x18"
            "C\x0a";
        for (int i = 0; i < 30; i++) {
            p.SendPos(ZRPOS, i % 2 == 0 ? 1024 : 0);
            std::string seen;
            for (int c; (c = p.Byte(3000)) >= 0;) {
                seen.push_back(static_cast<char>(c));
                if (seen.size() >= frame.size() &&
                    seen.compare(seen.size() - frame.size(), frame.size(), frame) == 0)
                    break;
            }
            after = seen;
            if (seen.size() < frame.size() ||
                seen.compare(seen.size() - frame.size(), frame.size(), frame) != 0)
                break;  // no new frame: the sender gave up
        }
    });
    ASSERT_NE(Lists.SendList, nullptr);
    EXPECT_EQ(Lists.SendList->status, StatusFailed);
    EXPECT_EQ(Lists.SendList->next->status, StatusWaiting);
    EXPECT_NE(after.find(std::string(5, '\x18')), std::string::npos) << "no cancel";
    EXPECT_EQ(after.find("B00"), std::string::npos) << "a wake-up after the cancel";
    EXPECT_EQ(::Run.ExitError, 1);
}
