/*
 * Feeds terminal byte strings to the keyboard decoder and compares the key bytes that come out
 * with fixed lists. The decoder and its buffer are shared by the whole process, so the fixture
 * empties them around each test. Bytes enter through KeyFeedTerminalBytes or KeyPush, and
 * DrainKeys takes them out until KeyPressed reports none. Where input ends inside a sequence,
 * KeyResolveTimeout or a delay has to come before the drain, or the unfinished bytes stay in the
 * decoder.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

// Every key waiting, as ReadKey gives the bytes ("0 59" for F1).
std::vector<int> DrainKeys() {
    std::vector<int> keys;
    while (KeyPressed()) keys.push_back(ReadKey());
    return keys;
}

struct DecodeCase {
    const char* name;
    // A std::string rather than a C string, because a case may hold a NUL byte, which is then
    // given with an explicit length.
    std::string bytes;
    std::vector<int> keys;
};

// No timeout is resolved for these cases, so each must end with its last sequence settled. An
// octal escape takes at most three digits: "\0331" is ESC followed by '1', which gives 0, 120.
const DecodeCase kDecodeCases[] = {
    {"xterm F1-F4", "\033OP\033OQ\033OR\033OS", {0, 59, 0, 60, 0, 61, 0, 62}},
    {"vt220 F1-F4", "\033[11~\033[12~\033[13~\033[14~", {0, 59, 0, 60, 0, 61, 0, 62}},
    {"F5-F10",
     "\033[15~\033[17~\033[18~\033[19~\033[20~\033[21~",
     {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
    {"Linux console F1-F5",
     "\033[[A\033[[B\033[[C\033[[D\033[[E",
     {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
    {"arrows", "\033[A\033[B\033[D\033[C", {0, 72, 0, 80, 0, 75, 0, 77}},
    {"application arrows", "\033OA\033OB\033OD\033OC", {0, 72, 0, 80, 0, 75, 0, 77}},
    {"pages", "\033[5~\033[6~", {0, 73, 0, 81}},
    {"keypad 5", "\033[E\033[G\033OE\033Ou", {0, 76, 0, 76, 0, 76, 0, 76}},
    {"home end ins del",
     "\033[1~\033[H\033[4~\033OF\033[2~\033[3~",
     {0, 71, 0, 71, 0, 79, 0, 79, 0, 82, 0, 83}},
    {"alt letters",
     "\033t\033d\033q\033p\033a\033l\033z\033m\033T",
     {0, 20, 0, 32, 0, 16, 0, 25, 0, 30, 0, 38, 0, 44, 0, 50, 0, 20}},
    {"alt digits", "\0331\0330", {0, 120, 0, 129}},
    {"raw control keys", std::string("\003\r\177\b\t\0", 6), {3, 13, 8, 8, 9, 0, 3}},
    {"plain text", "Ab 9~", {'A', 'b', ' ', '9', '~'}},
    {"escape then escape key", "\033\033[A", {27, 0, 72}},
    {"escape then control", "\033\r", {27, 13}},
    {"unknown sequences dropped", "\033[1;5A\033[200~x\033[?1;2c\033OZy", {'x', 'y'}},
    {"sequence broken by a control", "\033[1\r", {13}},
    {"utf-8 as code page 437", "\xc3\xa9\xe2\x95\x94\xc2\xbd", {0x82, 0xC9, 0xAB}},
    {"unmapped and broken utf-8 dropped", "\xe2\x82\xac\xc3z\x80", {'z'}},
};

class KeyboardTest : public ::testing::Test {
   protected:
    void SetUp() override { KeyboardReset(); }
    void TearDown() override { KeyboardReset(); }
};

TEST_F(KeyboardTest, DecodesWholeAndByteByByteAlike) {
    for (const DecodeCase& c : kDecodeCases) {
        KeyboardReset();
        KeyFeedTerminalBytes(c.bytes);
        EXPECT_EQ(DrainKeys(), c.keys) << c.name << " (whole)";
        KeyboardReset();
        // The view points at the loop variable, so the decoder has to keep what it needs of a
        // partial sequence before the call returns.
        for (char b : c.bytes) KeyFeedTerminalBytes(std::string_view(&b, 1));
        EXPECT_EQ(DrainKeys(), c.keys) << c.name << " (byte by byte)";
    }
}

TEST_F(KeyboardTest, EverySplitOfAMixedStreamGivesTheSameKeys) {
    const std::string stream = "a\033OP\033[21~\033t\033[[E\033[1;5Bz\xc3\xa9\033[G";
    const std::vector<int> want = {'a', 0, 59, 0, 68, 0, 20, 0, 63, 'z', 0x82, 0, 76};
    // The cut runs from 0 to the full size inclusive, so an empty first or second piece is tried
    // too.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        KeyboardReset();
        KeyFeedTerminalBytes(std::string_view(stream).substr(0, cut));
        KeyFeedTerminalBytes(std::string_view(stream).substr(cut));
        EXPECT_EQ(DrainKeys(), want) << "cut at " << cut;
    }
}

TEST_F(KeyboardTest, LoneEscapeIsTheEscapeKeyOnceTheWaitRunsOut) {
    KeyFeedTerminalBytes("\033");
    EXPECT_FALSE(KeyPressed());  // it may still become a sequence
    KeyResolveTimeout();
    EXPECT_EQ(DrainKeys(), std::vector<int>{27});

    KeyFeedTerminalBytes("\033O");  // ESC O alone is Alt-O
    KeyResolveTimeout();
    EXPECT_EQ(DrainKeys(), (std::vector<int>{0, 24}));

    KeyFeedTerminalBytes("\033[");  // ESC [ alone is Escape and '['
    KeyResolveTimeout();
    EXPECT_EQ(DrainKeys(), (std::vector<int>{27, '['}));

    KeyFeedTerminalBytes("\033[1");  // a fragment of a key is dropped
    KeyResolveTimeout();
    EXPECT_TRUE(DrainKeys().empty());
}

// A lone escape is the Escape key once 50 ms have passed without more.
TEST_F(KeyboardTest, KeyPressedResolvesTheEscapeByItself) {
    ClockFakeMonotonicForTest(true);
    KeyFeedTerminalBytes("\033");
    // 49 ms and then 1 ms add up to exactly the 50 ms wait, which pins the limit from both sides.
    DelayMs(49);
    EXPECT_FALSE(KeyPressed()) << "resolved before the wait was over";
    DelayMs(1);
    ASSERT_TRUE(KeyPressed());
    ClockFakeMonotonicForTest(false);
    EXPECT_EQ(ReadKey(), 27);
}

TEST_F(KeyboardTest, OverlongControlSequenceIsSkippedToItsEnd) {
    KeyFeedTerminalBytes("\033[" + std::string(200, '1') + "~k");
    EXPECT_EQ(DrainKeys(), std::vector<int>{'k'});
}

TEST_F(KeyboardTest, PushedKeysAndAFullBuffer) {
    KeyPush('x');
    KeyPush(0, ScanF10);
    KeyPush('y', 21);  // a character with its scan code reads as the character
    EXPECT_EQ(DrainKeys(), (std::vector<int>{'x', 0, 68, 'y'}));
    for (int i = 0; i < 100; ++i) KeyPush('k');
    // 100 keys were pushed and the buffer keeps 64; a plain character reads as one byte, so keys
    // and bytes count the same here.
    EXPECT_EQ(DrainKeys().size(), 64u);
    KeyPush(0, ScanUp);
    // Takes only the leading 0, leaving scan code 72 owed to the next read when the reset comes.
    EXPECT_EQ(ReadKey(), 0);
    KeyboardReset();  // drops a half-read extended key too
    EXPECT_FALSE(KeyPressed());
}

TEST_F(KeyboardTest, ArbitraryBytesNeverCrashTheDecoder) {
    uint32_t seed = 12345;
    std::string junk;
    for (int i = 0; i < 20000; ++i) {
        // The fixed seed and wrapping 32-bit arithmetic give the same junk on every run, so a
        // failure can be repeated.
        seed = seed * 1103515245 + 12345;
        const uint8_t b = static_cast<uint8_t>(seed >> 16);
        // Every seventh byte is forced to ESC; left to chance, about one in 256 would be, and few
        // sequences would start.
        junk += static_cast<char>(i % 7 == 0 ? 0x1B : b);
    }
    KeyFeedTerminalBytes(junk);
    KeyResolveTimeout();
    // An extended key reads as two bytes, so 64 buffered keys give at most 128.
    EXPECT_LE(DrainKeys().size(), 2u * 64u);
}

}  // namespace
