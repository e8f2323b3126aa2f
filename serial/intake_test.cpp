#include "serial/intake.h"

#include <gtest/gtest.h>

#include <string>

#include "config/run.h"
#include "driver/program.h"
#include "serial/com.h"
#include "tests/support/far_end.h"

namespace {

constexpr uint8_t ZDLE = 0x18;

// Port 5 over a socketpair; the test plays the peer at the far end.
class IntakeTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ConfigRestoreDefaults();
        ResetProgram();
        ComInitTables();
        ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 2048, 2048, &far_));
    }
    void TearDown() override {
        ComInitTables();
        ComSetLine("");
        IntakeReset();
        ConfigRestoreDefaults();
    }
    // Delivers bytes into the driver's receive ring, all of them before returning.
    void Arrive(const std::string& bytes) {
        const uint16_t before = ComInCount(5);
        ASSERT_TRUE(WriteAll(far_.fd, bytes));
        ASSERT_TRUE(WaitInCount(5, static_cast<uint16_t>(before + bytes.size())));
    }
    std::string Staged() {
        std::string s;
        for (int b = LineTakeByte(); b >= 0; b = LineTakeByte()) s.push_back(static_cast<char>(b));
        return s;
    }
    FarEnd far_;
};

TEST_F(IntakeTest, StartValues) {
    EXPECT_FALSE(Intake.PeerCopy);
    EXPECT_FALSE(Intake.SidePending);
    EXPECT_EQ(Intake.EscapeMode, 1);
    EXPECT_EQ(Intake.count, 0);
    EXPECT_EQ(Intake.writeIndex, 1);
    EXPECT_EQ(Intake.readIndex, 1);
    EXPECT_EQ(Intake.PeerActivity, 255);
    EXPECT_EQ(LineTakeByte(), -2);
    EXPECT_FALSE(LineByteWaiting());
}

TEST_F(IntakeTest, CharacterPayloadGoesToTheChatAndStagesNothing) {
    Intake.PeerCopy = true;
    // The literal is split because a hex escape takes in every hex digit that follows: "\x0EA"
    // would be one escape, not SO and 'A'.
    Arrive(
        "\x0E"
        "A");
    PumpInput();
    EXPECT_EQ(Intake.count, 0);
    EXPECT_EQ(Intake.ChatRemoteText, "A");
    EXPECT_EQ(Intake.ChatRemoteHistory, "A");
    EXPECT_TRUE(Intake.NewRemoteText);
    EXPECT_FALSE(Intake.SidePending);
}

TEST_F(IntakeTest, ActivityCodes) {
    struct Case {
        uint8_t code;
        uint8_t initiatorBefore, initiatorAfter;
        bool page;
    };
    // 200 and 219 are the ends of the range that sets GameInitiator to 2, and 220 lies just past
    // it. 230 raises the page request but is above 219, so the initiator stays 0. An initiator
    // already at 1 is kept.
    const Case cases[] = {
        {230, 0, 0, true},  {205, 0, 2, false}, {200, 0, 2, false}, {219, 0, 2, false},
        {220, 0, 0, false}, {205, 1, 1, false}, {255, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Needed in each round: the intake never clears PageAlertRequest, so the first case would
        // leak into the next. It also clears PeerCopy, which is why that is set afterwards.
        IntakeReset();
        Intake.PeerCopy = true;
        Intake.GameInitiator = c.initiatorBefore;
        Arrive(std::string("\x0E") + static_cast<char>(c.code));
        PumpInput();
        EXPECT_EQ(Intake.PeerActivity, c.code);
        EXPECT_EQ(Intake.GameInitiator, c.initiatorAfter) << int(c.code);
        EXPECT_EQ(Intake.PageAlertRequest, c.page) << int(c.code);
        EXPECT_TRUE(Intake.ChatRemoteText.empty());
        EXPECT_FALSE(Intake.NewRemoteText);
        EXPECT_EQ(Intake.count, 0);
    }
}

TEST_F(IntakeTest, SoAsPayloadIsAChatCharacterAndTheNextByteIsData) {
    Intake.PeerCopy = true;
    // Pump looks at SidePending before it looks for SO, so the second SO is payload and does not
    // open another pair.
    Arrive(
        "\x0E\x0E"
        "B");
    PumpInput();
    EXPECT_EQ(Intake.ChatRemoteText, "\x0E");
    EXPECT_EQ(Staged(), "B");
}

TEST_F(IntakeTest, WithoutAPeerCopySoIsData) {
    Arrive(
        "\x0E"
        "A");
    PumpInput();
    EXPECT_EQ(Staged(),
              "\x0E"
              "A");
    EXPECT_TRUE(Intake.ChatRemoteText.empty());
}

// With a peer copy or without: the bytes take different paths through the intake.
TEST_F(IntakeTest, XonXoffDroppedInStandardModeKeptInTurboMode) {
    // 0x91 and 0x93 are XON and XOFF with the high bit set. The intake compares whole bytes, so
    // they stay in both modes.
    const std::string line =
        "a\x11"
        "b\x13"
        "c\x91"
        "d\x93";
    for (bool copy : {false, true}) {
        Intake.PeerCopy = copy;
        Intake.EscapeMode = 1;
        Arrive(line);
        PumpInput();
        EXPECT_EQ(Staged(),
                  "ab"
                  "c\x91"
                  "d\x93")
            << "copy " << copy;
        Intake.EscapeMode = 2;
        Arrive(line);
        PumpInput();
        EXPECT_EQ(Staged(), line) << "copy " << copy;
    }
}

TEST_F(IntakeTest, PairsAreTakenOutBetweenZdleAndTheEscapedByte) {
    Intake.PeerCopy = true;
    Arrive(std::string{static_cast<char>(ZDLE), '\x0E', 'A', 'M'});
    PumpInput();
    // The pair vanishes without trace, so whoever reads the ring finds the escaped byte directly
    // behind its ZDLE.
    EXPECT_EQ(Staged(), std::string({static_cast<char>(ZDLE), 'M'}));
    EXPECT_EQ(Intake.ChatRemoteText, "A");
}

TEST_F(IntakeTest, FullIntakeRingLeavesTheDriverRingUntouched) {
    Arrive(std::string(kIntakeSize, 'x'));
    PumpInput();
    EXPECT_EQ(Intake.count, kIntakeSize);
    Arrive("yz");
    PumpInput();
    // With count at 512 the loop in Pump never starts, so the driver is not read at all.
    EXPECT_EQ(ComInCount(5), 2);
    EXPECT_EQ(LineTakeByte(), 'x');
    PumpInput();
    // One byte taken makes room for one, and the block read asks for no more than that: 'y' moves
    // over and 'z' waits.
    EXPECT_EQ(ComInCount(5), 1);
    EXPECT_EQ(Intake.count, kIntakeSize);
}

TEST_F(IntakeTest, RingWrapsFrom512ToOneInOrder) {
    std::string first(500, 'a'), second;
    for (int i = 0; i < 100; ++i) second.push_back(static_cast<char>('0' + i % 10));
    Arrive(first);
    PumpInput();
    // Draining empties the ring but leaves both indices at 501, so the next 100 bytes must wrap:
    // 12 fill 501 to 512 and 88 go to 1 to 88.
    EXPECT_EQ(Staged(), first);
    Arrive(second);
    PumpInput();
    EXPECT_EQ(Intake.writeIndex, 89);  // 500 + 100 - 512 + 1
    EXPECT_EQ(Staged(), second);
    EXPECT_EQ(Intake.readIndex, 89);
}

// The frame layer reads the ring in runs: each span ends at the ring's end
// or at the last byte, and consuming it goes on where LineTakeByte would.
TEST_F(IntakeTest, SpansReadTheRingInOrderAcrossItsWrap) {
    std::string first(500, 'a'), second;
    for (int i = 0; i < 100; ++i) second.push_back(static_cast<char>('0' + i % 10));
    Arrive(first);
    PumpInput();
    Staged();  // the read index now stands at 501
    Arrive(second);
    PumpInput();
    struct Step {
        int take;    // bytes consumed of the span
        int span;    // span length before
        int readAt;  // read index after
    } steps[] = {{7, 12, 508}, {5, 5, 1}, {80, 88, 81}, {8, 8, 89}};
    std::string got;
    for (const Step& st : steps) {
        const uint8_t* bytes = nullptr;
        EXPECT_EQ(IntakeSpan(&bytes), st.span) << st.take;
        got.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(st.take));
        IntakeConsume(st.take);
        EXPECT_EQ(Intake.readIndex, st.readAt) << st.take;
    }
    EXPECT_EQ(got, second);
    const uint8_t* bytes = nullptr;
    EXPECT_EQ(IntakeSpan(&bytes), 0);
    EXPECT_EQ(LineTakeByte(), -2);
}

TEST_F(IntakeTest, DiscardEmptiesTheRing) {
    Arrive("abc");
    PumpInput();
    IntakeDiscard();
    EXPECT_EQ(Intake.count, 0);
    EXPECT_EQ(LineTakeByte(), -2);
}

// The side channel decoder gives the same result however the bytes are split.
TEST_F(IntakeTest, SplitAnywhereGivesTheSameResult) {
    const std::string stream = {'a',    'b', '\x0E', 'H', '\x18', '\x0E', '\xE6', 'c',    '\x0E',
                                '\x0E', 'd', '\x11', 'e', '\x0E', '\xC8', 'f',    '\x0E', 'i'};
    Intake.PeerCopy = true;
    Arrive(stream);
    PumpInput();
    // Copied because the resets in the loop below wipe Intake.
    const IntakeState whole = Intake;
    const std::string wholeStaged = Staged();
    // A cut at 3 falls between SO and 'H', so SidePending has to carry the open pair from one pump
    // to the next.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        IntakeReset();
        Intake.PeerCopy = true;
        Arrive(stream.substr(0, cut));
        PumpInput();
        std::string staged = Staged();
        Arrive(stream.substr(cut));
        PumpInput();
        staged += Staged();
        EXPECT_EQ(staged, wholeStaged) << cut;
        EXPECT_EQ(Intake.ChatRemoteHistory, whole.ChatRemoteHistory) << cut;
        EXPECT_EQ(Intake.PeerActivity, whole.PeerActivity) << cut;
        EXPECT_EQ(Intake.GameInitiator, whole.GameInitiator) << cut;
        EXPECT_EQ(Intake.PageAlertRequest, whole.PageAlertRequest) << cut;
    }
    EXPECT_EQ(wholeStaged,
              "ab\x18"
              "cdef");
    EXPECT_EQ(whole.ChatRemoteHistory,
              "H\x0E"
              "i");
    // The stream carries 230 and then 200. PeerActivity keeps the latest code, while the page
    // request from the first stays set.
    EXPECT_EQ(whole.PeerActivity, 200);
    EXPECT_TRUE(whole.PageAlertRequest);
}

TEST_F(IntakeTest, OnlyTheActiveEntryRestartsTheInactivityTimeout) {
    Intake.PeerCopy = true;
    ::Run.LastActivity = -100000;
    Arrive(
        "\x0E"
        "A");
    PumpInput();
    // The leading :: is needed: inside a fixture, plain Run would name the member function of
    // testing::Test.
    EXPECT_EQ(::Run.LastActivity, -100000);
    Arrive(
        "\x0E"
        "B");
    // LineByteWaiting pumps with the active flag, so it stamps the activity though the chat
    // character leaves nothing staged and the answer is false.
    EXPECT_FALSE(LineByteWaiting());
    EXPECT_NE(::Run.LastActivity, -100000);
    ::Run.LastActivity = -100000;
    Arrive("\x0E\xE6");  // activity codes are not chat characters
    PumpInputActive();
    EXPECT_EQ(::Run.LastActivity, -100000);
}

TEST_F(IntakeTest, RemoteHistoryKeepsTheLast127Characters) {
    Intake.PeerCopy = true;
    std::string pairs, expected;
    for (int i = 0; i < 130; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        pairs += '\x0E';
        pairs += c;
        expected += c;
    }
    Arrive(pairs);
    PumpInput();
    // Each append that brings the history to 128 drops its oldest character, so after 130 the
    // first three are gone. The text is replaced each time and holds just the last one.
    EXPECT_EQ(Intake.ChatRemoteHistory, expected.substr(expected.size() - 127));
    EXPECT_EQ(Intake.ChatRemoteText, std::string(1, expected.back()));
}

TEST_F(IntakeTest, SendSideCharSendsPairsAndCrGetsLf) {
    SendSideChar('h');
    SendSideChar('\r');
    SendSideChar(230);
    ComWaitDrained();
    EXPECT_EQ(ReadFor(far_.fd, 8, 1000), "\x0Eh\x0E\r\x0E\n\x0E\xE6");
    // 230 goes out as a pair but is not below 128, so neither local string takes it.
    EXPECT_EQ(Intake.ChatLocalText, "h\r\n");
    EXPECT_EQ(Intake.ChatLocalHistory, "h\r\n");
}

// 127 is the last character; 128 and up are codes, which no text keeps.
TEST_F(IntakeTest, OnlyPayloadsBelow128AreLocalText) {
    for (int byte : {127, 128, 200, 255}) SendSideChar(static_cast<uint8_t>(byte));
    ComWaitDrained();
    EXPECT_EQ(ReadFor(far_.fd, 8, 1000), "\x0E\x7F\x0E\x80\x0E\xC8\x0E\xFF");
    EXPECT_EQ(Intake.ChatLocalText, "\x7F");
    EXPECT_EQ(Intake.ChatLocalHistory, "\x7F");
}

TEST_F(IntakeTest, LocalTextKeepsItsFirst128AndHistoryItsLast127) {
    std::string sent;
    for (int i = 0; i < 140; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        SendSideChar(static_cast<uint8_t>(c));
        sent += c;
    }
    EXPECT_EQ(Intake.ChatLocalText, sent.substr(0, 128));
    EXPECT_EQ(Intake.ChatLocalHistory, sent.substr(sent.size() - 127));
    FlushSidePairs(true);  // all of them: more than the urgent queue holds
    EXPECT_EQ(ReadFor(far_.fd, 280, 1000).size(), 280u);
}

// A line held by flow control with its ring full of data: the pairs still
// go to the driver, ahead of the data, and SendSideChar returns at once.
// Once the driver's urgent queue is full they wait above it, in order.
// When the hold ends every pair goes out before the data that was queued
// first.
TEST_F(IntakeTest, PairsGoAheadOfHeldDataAndWaitAboveAFullDriver) {
    ComCloseAll();
    far_.Close();
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 2048, 16, &far_));
    ComSetFlowControl(true, false);
    ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & SOFT) != 0; }, 1000));
    std::string data;
    for (uint8_t d = '0'; ComWriteBlock(5, &d, 1) == 1; ++d) data.push_back(static_cast<char>(d));
    SendSideChar('a');
    SendSideChar('\r');
    EXPECT_FALSE(SidePairsWaiting()) << "a full ring kept a pair back";
    EXPECT_EQ(Intake.ChatLocalText, "a\r\n");
    std::string pairs = "\x0E" "a\x0E\r\x0E\n";
    for (int i = 0; i < 130; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        SendSideChar(static_cast<uint8_t>(c));
        pairs += '\x0E';
        pairs += c;
    }
    // 256 bytes wait in the driver: 128 pairs; the last five wait above it.
    EXPECT_EQ(Intake.SideBacklog, pairs.substr(256));
    FlushSidePairs();
    EXPECT_EQ(Intake.SideBacklog.size(), 10u) << "the held driver took more";
    EXPECT_EQ(ReadFor(far_.fd, 1, 100), "") << "a held line sent something";
    ASSERT_TRUE(WriteAll(far_.fd, "\x11"));
    ASSERT_TRUE(WaitUntil(
        [] {
            FlushSidePairs();
            return !SidePairsWaiting();
        },
        2000));
    ComWaitDrained();
    const std::string got = ReadFor(far_.fd, pairs.size() + data.size(), 1000);
    ASSERT_EQ(got.size(), pairs.size() + data.size());
    EXPECT_EQ(got.substr(0, 256), pairs.substr(0, 256)) << "the data went before the pairs";
    // Those that waited above went when there was room, whole, among the data.
    std::string later, rest;
    for (size_t i = 256; i < got.size(); ++i) {
        if (got[i] == '\x0E' && i + 1 < got.size())
            later += got.substr(i++, 2);
        else
            rest += got[i];
    }
    EXPECT_EQ(later, pairs.substr(256));
    EXPECT_EQ(rest, data);
}

}  // namespace
