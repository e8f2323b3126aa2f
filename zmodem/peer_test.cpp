#include "zmodem/peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "config/command_line.h"
#include "config/config_block.h"
#include "console/status_window.h"
#include "driver/program.h"
#include "platform/clock.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "tests/support/engine.h"
#include "zmodem/crc.h"
#include "zmodem/frame.h"

namespace {

// Longer than any wait of the exchange: a far end that reads "to the end"
// stops when this end's port has closed and the fixture has shut the line
// down, so an absence is certain rather than a guess from a quiet spell.
constexpr int kUntilClosed = 20000;

// One header as read from the line. The data bytes stay in wire order, so b[3] is the byte that
// holds the version in stage 1 and the option flags in stage 2.
struct Hdr {
    int type = -1;  // -1: nothing within the time
    uint8_t b[4] = {};
};

// The far end of the line: reads the hex headers this end sends and answers them.
struct FarEnd {
    int fd = -1;
    // Includes the bytes that Next skips while it looks for a header, so a test can search the raw
    // stream afterwards.
    std::string seen;  // every byte read
    // Gives -1 on silence and also on a closed line: there poll reports the descriptor ready, but
    // read returns 0 bytes.
    int Byte(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return -1;
        uint8_t c;
        if (read(fd, &c, 1) != 1) return -1;
        seen += static_cast<char>(c);
        return c;
    }
    // Finds the next hex header and decodes it. The time applies to each byte, not to the whole
    // header, so a header that trickles in can take longer than `ms`.
    Hdr Next(int ms = 3000) {
        Hdr h;
        for (int state = 0; state < 3;) {
            int c = Byte(ms);
            if (c < 0) return h;
            // Matches '*', ZDLE, 'B'. A '*' leads to state 1 from any state, so the usual double
            // '*' works and a broken lead-in can restart at once; any other byte out of place goes
            // back to 0.
            state = c == '*' ? 1 : (state >= 1 && c == ZDLE) ? 2 : (state == 2 && c == 'B') ? 3 : 0;
        }
        // Fourteen hex digits make seven bytes: the type, four data bytes and two CRC bytes. The
        // CRC is read to consume it but is not compared.
        uint8_t v[7];
        for (uint8_t& x : v) {
            char hex[3] = {static_cast<char>(Byte(ms)), static_cast<char>(Byte(ms)), 0};
            x = static_cast<uint8_t>(strtol(hex, nullptr, 16));
        }
        h.type = v[0];
        memcpy(h.b, v + 1, 4);
        return h;
    }
    void Send(int type, const uint8_t b[4]) {
        std::string s = support::HexHeaderOf(static_cast<uint8_t>(type), b);
        if (write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) return;
    }
};

class PeerExchange : public ::testing::Test {
   protected:
    void SetUp() override {
        ConfigRestoreDefaults();
        ResetProgram();
        SetLinkSpeed(38400);
        ComInitTables();
        CfgSetWord(CfgComPort, 5);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ourFd = sv[0];
        far.fd = sv[1];
        ComSetLine("FD:" + std::to_string(ourFd));
        ASSERT_TRUE(ComOpen(5, 4096, 4096));
    }
    void TearDown() override {
        ComCloseAll();
        if (script.joinable()) script.join();
        close(ourFd);
        if (far.fd >= 0) close(far.fd);
        PeerReset();
        IntakeReset();
    }
    // Runs `play` as the far end while `local` runs here; then ends the
    // line unless the test goes on with it.
    template <typename Local>
    auto Play(std::function<void(FarEnd&)> play, Local local, bool keepLine = false) {
        script = std::thread([this, play] { play(far); });
        auto r = local();
        if (!keepLine) EndLine();
        script.join();
        return r;
    }
    // Closes the port, which sends all it holds, and shuts the line: the far
    // end reads what came and then the end.
    void EndLine() {
        ComClose(5);
        shutdown(ourFd, SHUT_WR);
    }
    static bool Shown(const std::string& text) {
        for (int i = 0; i < Status.MessageHistoryCount; ++i)
            if (Status.MessageHistory[i] == text) return true;
        return false;
    }
    FarEnd far;
    int ourFd = -1;
    std::thread script;
};

// A far end that answers every challenge as a plain Zmodem program does.
void EchoEveryChallenge(FarEnd& f, int* challenges, int quietMs = kUntilClosed) {
    for (Hdr h; (h = f.Next(quietMs)).type >= 0;) {
        if (h.type != ZCHALLENGE) continue;
        ++*challenges;
        f.Send(ZACK, h.b);
    }
}

}  // namespace

TEST_F(PeerExchange, PlainSenderEchoesOneChallengeAndStaysPlain) {
    int challenges = 0;
    bool ok = Play([&](FarEnd& f) { EchoEveryChallenge(f, &challenges); },
                   [] {
                       bool first = ChallengePeer();
                       // The receiver calls the second stage only for a copy.
                       return first && Peer.PeerMajor == 0;
                   });
    EXPECT_TRUE(ok);
    EXPECT_EQ(challenges, 1);
    EXPECT_TRUE(Shown("Initiating ZChallenge 1"));
    EXPECT_TRUE(Shown("Remote is a normal Zmodem"));
    EXPECT_FALSE(Intake.PeerCopy);
    EXPECT_EQ(Peer.ExchangeStage, 2);
    EXPECT_EQ(GetEscapeMode(), EscapeStandard);
    // The challenge carried the signature and 1.
    const uint8_t challenge[4] = {kPeerSignature[0], kPeerSignature[1], kPeerSignature[2], 1};
    // The first 18 characters are the four of the lead-in and the 14 hex digits, so the line
    // ending after them is left out of the comparison.
    EXPECT_NE(far.seen.find(support::HexHeaderOf(ZCHALLENGE, challenge).substr(0, 18)),
              std::string::npos);
}

TEST_F(PeerExchange, CopyAnswersBothStagesAndTheOptionsTakeEffect) {
    Hdr stage2;
    bool ok = Play(
        [&](FarEnd& f) {
            Hdr h = f.Next();
            const uint8_t reversed[4] = {h.b[2], h.b[1], h.b[0], 1};
            f.Send(ZACK, reversed);
            stage2 = f.Next();
            const uint8_t answer[4] = {'z', 1, 60, 0xF0};
            f.Send(ZACK, answer);
        },
        [] { return ChallengePeer() && Peer.PeerMajor != 0 && ChallengePeer(); },
        true);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Intake.PeerCopy);
    EXPECT_TRUE(Shown("Remote is version 1."));
    EXPECT_TRUE(Shown("Initiating ZChallenge 2"));
    EXPECT_TRUE(Shown("Remote is version 1.60."));
    EXPECT_EQ(stage2.type, ZCHALLENGE);
    EXPECT_EQ(stage2.b[0], 'Z');
    EXPECT_EQ(stage2.b[1], 1);
    EXPECT_EQ(stage2.b[2], 60);
    EXPECT_EQ(stage2.b[3], 0xF0) << "every option is offered by default";
    EXPECT_EQ(Peer.PeerMajor, 1);
    EXPECT_EQ(Peer.PeerMinor, 60);
    EXPECT_EQ(Peer.ExchangeStage, 3);
    EXPECT_EQ(GetEscapeMode(), EscapeTurbo);
    EXPECT_EQ(Peer.MaxBlock, 4096);
    EXPECT_TRUE(Peer.BigListOn);
    EXPECT_TRUE(Peer.PeerPageAllowed);
    // Done: a later batch goes straight on.
    EXPECT_TRUE(ChallengePeer());
    EndLine();
    EXPECT_EQ(far.Next(kUntilClosed).type, -1) << "a challenge after the exchange";
}

TEST_F(PeerExchange, OptionsNotOfferedAreNotTakenFromTheAnswer) {
    CfgSetByte(CfgTurboAllowed, 0);
    CfgSetByte(CfgBigBlockAllowed, 0);
    // Starts at the second stage, so the first challenge on the line is already the option offer.
    Peer.ExchangeStage = 2;
    Hdr offer;
    Play(
        [&](FarEnd& f) {
            offer = f.Next();
            const uint8_t answer[4] = {'z', 1, 60, 0xE0};  // claims all but paging
            f.Send(ZACK, answer);
        },
        [] { return ChallengePeer(); });
    // Without turbo and big blocks the offer is 0x20 | 0x10 = 0x30. The answer claims 0xE0, and
    // 0xE0 & 0x30 leaves 0x20: only the big list takes effect.
    EXPECT_EQ(offer.b[3], KoOptBigList | KoOptPaging);
    EXPECT_EQ(GetEscapeMode(), EscapeStandard);
    EXPECT_EQ(Peer.MaxBlock, 1024);
    EXPECT_TRUE(Peer.BigListOn);
    EXPECT_FALSE(Peer.PeerPageAllowed);
}

TEST_F(PeerExchange, CopyThatKnowsOnlyStageOneEchoesStageTwo) {
    Peer.ExchangeStage = 2;
    // Stands for a first stage that already found a copy of version 1.
    Peer.PeerMajor = 1;
    int challenges = 0;
    EXPECT_TRUE(Play([&](FarEnd& f) { EchoEveryChallenge(f, &challenges); },
                     [] { return ChallengePeer(); }));
    EXPECT_EQ(challenges, 1);
    // The echo comes back with 'Z' where a real stage-2 answer has 'z'. It still counts as an
    // answer, so there is no second challenge, but the minor version becomes 255 and no option is
    // switched on.
    EXPECT_EQ(Peer.PeerMinor, 255);
    EXPECT_FALSE(Shown("Remote is version 1.60."));
    EXPECT_EQ(GetEscapeMode(), EscapeStandard);
    EXPECT_EQ(Peer.MaxBlock, 1024);
}

TEST_F(PeerExchange, FourUnansweredChallengesFailAndTheStageStillAdvances) {
    int challenges = 0;
    bool ok = Play(
        [&](FarEnd& f) {
            const uint8_t zero[4] = {};
            for (Hdr h; (h = f.Next(kUntilClosed)).type >= 0;) {
                if (h.type != ZCHALLENGE) continue;
                ++challenges;
                f.Send(ZNAK, zero);  // not an answer: the try is used up
            }
        },
        [] { return ChallengePeer(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(challenges, 4);
    EXPECT_TRUE(Shown("ZCHALLENGE failure!"));
    EXPECT_EQ(Peer.ExchangeStage, 2);
    EXPECT_FALSE(Intake.PeerCopy);
}

TEST_F(PeerExchange, CarrierLossEndsTheExchangeWithoutAdvancing) {
    bool ok = Play(
        [&](FarEnd& f) {
            f.Next();
            close(f.fd);
            f.fd = -1;
        },
        [] { return ChallengePeer(); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Shown("Receiver dropper carrier"));
    // Unlike four failed tries, which move the stage on to 2, a lost carrier leaves it where it
    // was.
    EXPECT_EQ(Peer.ExchangeStage, 1);
}

namespace {

// The sender's answer to one challenge: what goes out as ZACK.
struct AnswerCase {
    const char* what;
    uint8_t stage;  // ExchangeStage before the challenge
    uint8_t challenge[4];
    uint8_t want[4];
    const char* message;
};

}  // namespace

TEST_F(PeerExchange, SenderAnswersEachKindOfChallenge) {
    const uint8_t s0 = kPeerSignature[0], s1 = kPeerSignature[1], s2 = kPeerSignature[2];
    // A stage-1 answer carries our own version: 0x12 is shown as version 2, yet the last byte sent
    // is 1. In stage 2, 0xF0 becomes 0xD0 because the big list bit 0x20 drops out without a
    // description file. An option offer that arrives while the stage is still 1 is treated like a
    // plain challenge and echoed.
    const AnswerCase cases[] = {
        {"stage 1", 1, {s0, s1, s2, 1}, {s2, s1, s0, 1}, "Remote is version 1."},
        {"stage 1 of a later version",
         1,
         {s0, s1, s2, 0x12},
         {s2, s1, s0, 1},
         "Remote is version 2."},
        {"stage 2", 2, {'Z', 1, 60, 0xF0}, {'z', 1, 60, 0xD0}, "Remote is version 1.60."},
        {"stage 2 before stage 1",
         1,
         {'Z', 1, 60, 0xF0},
         {'Z', 1, 60, 0xF0},
         "Remote is a normal zmodem."},
        {"a plain receiver's challenge",
         1,
         {9, 8, 7, 6},
         {9, 8, 7, 6},
         "Remote is a normal zmodem."},
    };
    for (const AnswerCase& c : cases) {
        PeerReset();
        IntakeReset();
        StatusWindowReset();
        Peer.ExchangeStage = c.stage;
        memcpy(Frame.RxHeader, c.challenge, 4);
        // The position holds the same four bytes as a number, so both views of the received header
        // agree.
        Frame.RxPos = HeaderPos(c.challenge);
        AnswerPeerChallenge();  // no description file: no big list
        // No second thread is needed: the socket pair holds the answer until it is read here.
        Hdr h = far.Next();
        EXPECT_EQ(h.type, ZACK) << c.what;
        EXPECT_EQ(0, memcmp(h.b, c.want, 4)) << c.what;
        EXPECT_TRUE(Shown(c.message)) << c.what;
    }
}

TEST_F(PeerExchange, SenderAgreesOnlyWhatBothAllow) {
    struct Case {
        const char* what;
        std::function<void()> setting;
        uint8_t offer, want;
    } cases[] = {
        {"everything", [] {}, 0xF0, 0xF0},
        {"nothing offered", [] {}, 0x00, 0x10},
        {"no turbo here", [] { CfgSetByte(CfgTurboAllowed, 0); }, 0xF0, 0x70},
        {"no big blocks here", [] { CfgSetByte(CfgBigBlockAllowed, 0); }, 0xF0, 0xB0},
        {"no big list to send", [] { Cmd.SendBigList = false; }, 0xF0, 0xD0},
        {"no description file", [] { Lists.DescFilesFound = false; }, 0xF0, 0xD0},
        {"no paging here", [] { CfgSetByte(CfgPageAllowed, 0); }, 0xF0, 0xE0},
    };
    for (const Case& c : cases) {
        ConfigRestoreDefaults();
        CommandLineReset();
        Lists.DescFilesFound = true;
        c.setting();
        EXPECT_EQ(AgreedFlags(c.offer), c.want) << c.what;
    }
    CommandLineReset();
    ConfigRestoreDefaults();
    CfgSetByte(CfgPageAllowed, 0);
    Cmd.ReceiveBigList = false;
    EXPECT_EQ(OwnOfferFlags(), KoOptTurbo | KoOptBigBlock);
}

TEST_F(PeerExchange, SenderSwitchesToTheAgreedOptionsAsItAnswers) {
    Lists.DescFilesFound = true;
    Peer.ExchangeStage = 2;
    const uint8_t offer[4] = {'Z', 1, 60, KoOptTurbo | KoOptBigBlock | KoOptBigList};
    memcpy(Frame.RxHeader, offer, 4);
    AnswerPeerChallenge();
    EXPECT_EQ(GetEscapeMode(), EscapeTurbo);
    EXPECT_EQ(Peer.MaxBlock, 4096);
    EXPECT_TRUE(Peer.BigListOn);
    EXPECT_FALSE(Peer.PeerPageAllowed) << "the receiver did not offer paging";
    EXPECT_EQ(Peer.ExchangeStage, 3);
    EXPECT_EQ(Peer.PeerMinor, 60);
}

// The stage-2 answer lost on the line: the receiver asks again and must hear
// the same answer, not an echo, or the two ends would differ in escaping.
TEST_F(PeerExchange, RepeatedStageTwoChallengeGetsTheSameAnswer) {
    Peer.ExchangeStage = 2;
    const uint8_t offer[4] = {'Z', 1, 60, 0xF0};
    memcpy(Frame.RxHeader, offer, 4);
    AnswerPeerChallenge();
    Hdr first = far.Next();
    memcpy(Frame.RxHeader, offer, 4);
    // The stage is already 3 here, so the offer must be recognised in that stage as well as in
    // stage 2.
    AnswerPeerChallenge();
    Hdr again = far.Next();
    EXPECT_EQ(first.type, ZACK);
    EXPECT_EQ(again.type, ZACK);
    EXPECT_EQ(first.b[0], 'z');
    EXPECT_EQ(0, memcmp(first.b, again.b, 4));
    EXPECT_EQ(Peer.ExchangeStage, 3);
}

// The sender's ZRQINIT that crosses the challenge on the line is no answer:
// the real answer follows it, and one challenge is enough.
TEST_F(PeerExchange, WakeUpCrossingTheChallengeCostsNoSecondChallenge) {
    int challenges = 0;
    EXPECT_TRUE(Play(
        [&](FarEnd& f) {
            const uint8_t zero[4] = {};
            // Sent before the script reads anything, so it can reach our end ahead of the answer
            // to the challenge.
            f.Send(ZRQINIT, zero);
            EchoEveryChallenge(f, &challenges);
        },
        [] { return ChallengePeer(); }));
    EXPECT_EQ(challenges, 1);
    EXPECT_TRUE(Shown("Remote is a normal Zmodem"));
}

// A sender that meets the challenge before it has sent its own ZRQINIT
// answers with ZRQINIT alone (as lrzsz does); the next challenge gets the
// echo, without waiting out the long time-out.
TEST_F(PeerExchange, ChallengeAnsweredByAWakeUpIsRepeatedSoon) {
    int challenges = 0;
    EXPECT_TRUE(Play(
        [&](FarEnd& f) {
            f.Next();
            // Counted by hand because EchoEveryChallenge starts after this one: 1 here and 1 there
            // give the 2 expected below.
            ++challenges;
            const uint8_t zero[4] = {};
            f.Send(ZRQINIT, zero);
            EchoEveryChallenge(f, &challenges, 2000);
        },
        [] { return ChallengePeer(); }));
    // The far end waits two seconds for the second challenge and gives up:
    // a challenge that waited out the long time-out would not be counted.
    EXPECT_EQ(challenges, 2);
    EXPECT_TRUE(Shown("Remote is a normal Zmodem"));
}
