#include "remote/chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/status_window.h"
#include "tests/support/operator_keys.h"
#include "zmodem/peer.h"

namespace {

// Screen rows of the panes with a 25-line screen: the peer's 9-15, the
// divider 16, the local pane 17-24.
constexpr int kRemoteTop = 9, kDividerRow = 16, kLocalTop = 17;

// Work-area columns of a screen row, right-trimmed.
std::string Row(int screenRow) {
    std::string text = ScreenRowText(screenRow).substr(1, 77);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> Rows(int top, int n) {
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) rows.push_back(Row(top + i));
    return rows;
}

std::string Pairs(const std::string& chars) {
    std::string wire;
    for (char c : chars) wire += std::string("\x0E") + c;
    return wire;
}

class ChatTest : public OperatorKeysTest {
   protected:
    void SetUp() override {
        OperatorKeysTest::SetUp();
        ConnectPeer();
        Peer.PeerPageAllowed = true;
    }
    // The peer types: its pairs arrive and the intake takes them in.
    void PeerTypes(const std::string& chars) {
        const std::string wire = Pairs(chars);
        ASSERT_TRUE(WriteAll(far_.fd, wire));
        ASSERT_TRUE(WaitInCount(ComPort(), static_cast<uint16_t>(wire.size())));
        PumpInput();
    }
};

TEST_F(ChatTest, OpenDrawsTheDividerWithItsLabelAndEmptyPanes) {
    Press(ScanF7);
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionChat);
    EXPECT_EQ(SentToPeer(2), "\x0E\xE2");
    const std::string label = " \x18 Remote \xB3 Local \x19 ";
    EXPECT_EQ(Row(kDividerRow),
              std::string(27, '\xC4') + label + std::string(77 - 27 - 20, '\xC4'));
    EXPECT_EQ(CellAt(2, kDividerRow).attr, CfgByte(CfgColourFrame));
    EXPECT_EQ(CellAt(2 + 27, kDividerRow).attr,
              CfgByte(CfgColourTitle) | CfgByte(CfgColourTitleBack) << 4);
    for (int row = kRemoteTop; row <= 24; ++row)
        if (row != kDividerRow) {
            EXPECT_EQ(Row(row), "") << row;
        }
    // The local pane's top-left corner is where typing begins.
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), kLocalTop - Startup.WorkArea.top + 1);
}

// A word running past column 75 moves whole to the next line when it began
// after column 60, and breaks at the margin when it began at 60 or before;
// the same on the local pane and, from the peer's pairs, on the upper pane.
TEST_F(ChatTest, WordWrapByWhereTheWordBegan) {
    const std::string word = "abcdefghijklmnopqrst";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> rows;
    } cases[] = {
        {"began at 62", std::string(60, 'x') + " " + word, {std::string(60, 'x'), word + "_"}},
        {"began at 61", std::string(59, 'x') + " " + word, {std::string(59, 'x'), word + "_"}},
        {"began at 60",
         std::string(58, 'x') + " " + word,
         {std::string(58, 'x') + " " + word.substr(0, 16), word.substr(16) + "_"}},
        {"no blank", std::string(80, 'y'), {std::string(75, 'y'), "yyyyy_"}},
        // A moved word that still fills the new line breaks at the margin.
        {"long word moved",
         std::string(60, 'x') + " " + std::string(90, 'z'),
         {std::string(60, 'x'), std::string(75, 'z'), std::string(15, 'z') + "_"}},
    };
    for (const Case& c : cases) {
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        Press(ScanF7);
        Type(c.text);
        PeerTypes(c.text);
        std::vector<std::string> want = c.rows;
        want.resize(4);
        EXPECT_EQ(Rows(kLocalTop, 4), want) << c.name;
        EXPECT_EQ(Rows(kRemoteTop, 4), want) << c.name;
    }
}

TEST_F(ChatTest, BackspaceErasesOnBothScreensAndTheMarkFollows) {
    Press(ScanF7);
    SentToPeer(2);
    Type("abc\b");
    EXPECT_EQ(SentToPeer(8), Pairs("abc\b"));
    EXPECT_EQ(Row(kLocalTop), "ab_");
    EXPECT_EQ(CellAt(4, kLocalTop).attr, CfgByte(CfgColourCursorMark));
    EXPECT_EQ(CellAt(2, kLocalTop).attr, CfgByte(CfgColourChatTyped));
    PeerTypes("abc\b");
    EXPECT_EQ(Row(kRemoteTop), "ab_");
    EXPECT_EQ(CellAt(3, kRemoteTop).attr, CfgByte(CfgColourChatReceived));
    // At the margin a backspace still takes back the last character.
    Type(std::string(73, 'd') + "\b");
    EXPECT_EQ(Rows(kLocalTop, 2),
              (std::vector<std::string>{"ab" + std::string(72, 'd') + "_", ""}));
}

TEST_F(ChatTest, EnterSendsCarriageReturnAndLineFeedAndStartsANewLine) {
    Press(ScanF7);
    SentToPeer(2);
    Type("hi\rthere");
    EXPECT_EQ(SentToPeer(18), Pairs("hi\r\nthere"));
    EXPECT_EQ(Rows(kLocalTop, 2), (std::vector<std::string>{"hi", "there_"}));
    PeerTypes("yo\r\nyou");
    EXPECT_EQ(Rows(kRemoteTop, 2), (std::vector<std::string>{"yo", "you_"}));
    EXPECT_EQ(Intake.ChatLocalHistory, "hi\r\nthere");
}

TEST_F(ChatTest, HistoriesOutliveTheWindowAndRefillItFromTheTop) {
    // The peer types before chat is open: its characters wait in the history.
    PeerTypes("early bird");
    EXPECT_EQ(Row(kRemoteTop), "");
    EXPECT_TRUE(Intake.NewRemoteText);
    Press(ScanF7);
    EXPECT_EQ(Row(kRemoteTop), "early bird_");
    EXPECT_FALSE(Intake.NewRemoteText);
    Type("mine");
    Press(ScanF1);
    PeerTypes(" more");
    Press(ScanF7);
    EXPECT_EQ(Row(kRemoteTop), "early bird more_");
    EXPECT_EQ(Row(kLocalTop), "mine_");
    // F7 during chat opens it again: the same text from fresh panes.
    Press(ScanF7);
    EXPECT_EQ(Rows(kRemoteTop, 2), (std::vector<std::string>{"early bird more_", ""}));
    EXPECT_EQ(Rows(kLocalTop, 2), (std::vector<std::string>{"mine_", ""}));
}

TEST_F(ChatTest, OnlyTheLast127CharactersOfEachDirectionSurvive) {
    std::string typed, heard;
    for (int i = 0; i < 200; ++i) typed += static_cast<char>('a' + i % 26);
    for (int i = 0; i < 200; ++i) heard += static_cast<char>('A' + i % 26);
    Press(ScanF7);
    Type(typed);
    Press(ScanF1);
    PeerTypes(heard);
    Press(ScanF7);
    EXPECT_EQ(Intake.ChatLocalHistory, typed.substr(200 - 127));
    EXPECT_EQ(Intake.ChatRemoteHistory, heard.substr(200 - 127));
    EXPECT_EQ(Rows(kRemoteTop, 2),
              (std::vector<std::string>{heard.substr(73, 75), heard.substr(148) + "_"}));
    EXPECT_EQ(Rows(kLocalTop, 2),
              (std::vector<std::string>{typed.substr(73, 75), typed.substr(148) + "_"}));
}

TEST_F(ChatTest, PageQuestionBothWaysAndItsTextsStayLocal) {
    Press(ScanF7);
    SentToPeer(2);
    Type("\x07n");
    EXPECT_EQ(Rows(kLocalTop, 4),
              (std::vector<std::string>{"", "", "Page remote user (Y/N) ? No", "_"}));
    EXPECT_EQ(SentToPeer(0), "");
    EXPECT_FALSE(Chat.PageQuestion);
    Type("\x07Y");
    EXPECT_EQ(SentToPeer(4), "\x0E\xE6\x0E\xE2");
    EXPECT_EQ(Rows(kLocalTop + 5, 3), (std::vector<std::string>{"Page remote user (Y/N) ? Yes",
                                                                "Remote is being paged.", "_"}));
    // Neither the question nor the answers are chat text: the next key is.
    Type("k");
    EXPECT_EQ(SentToPeer(2),
              "\x0E"
              "k");
    EXPECT_EQ(Intake.ChatLocalHistory, "k");
    Press(ScanF7);
    EXPECT_EQ(Rows(kLocalTop, 2), (std::vector<std::string>{"k_", ""}));
}

TEST_F(ChatTest, PeerWithPagingOffIsNotAsked) {
    Peer.PeerPageAllowed = false;
    Press(ScanF7);
    SentToPeer(2);
    Type("\x07y");
    EXPECT_FALSE(Chat.PageQuestion);
    EXPECT_EQ(Rows(kLocalTop, 5),
              (std::vector<std::string>{"", "", "Remote user has page turned off.", "y_", ""}));
    EXPECT_EQ(SentToPeer(2),
              "\x0E"
              "y");
    EXPECT_FALSE(Intake.PageAlertRequest);
}

TEST_F(ChatTest, ReopeningClearsAPendingPageQuestion) {
    Press(ScanF7);
    Type("\x07");
    ASSERT_TRUE(Chat.PageQuestion);
    Press(ScanF7);
    SentToPeer(4);
    Type("y");
    EXPECT_EQ(SentToPeer(2),
              "\x0E"
              "y");
    EXPECT_EQ(Row(kLocalTop), "y_");
}

// On the paged side: the page shows in the remote-activity field in its
// colour until a key is pressed, then the chat activity; a peer character
// highlights it until chat has drawn it.
TEST_F(ChatTest, PageAndNewTextShowInTheRemoteActivityField) {
    const uint8_t chatColour = CfgByte(CfgColourChatActivity);
    const uint8_t pageColour = CfgByte(CfgColourPageActivity);
    auto field = [] { return ScreenRowText(7).substr(49, 16); };
    PeerTypes("\xE6\xE2");
    ShowRemoteActivity();
    EXPECT_EQ(field(), "PAGE            ");
    EXPECT_EQ(CellAt(50, 7).attr, pageColour);
    Type(" ");  // any key ends the page display
    ShowRemoteActivity();
    EXPECT_EQ(field(), "CHAT            ");
    EXPECT_NE(CellAt(50, 7).attr, chatColour);
    PeerTypes("w");
    ShowRemoteActivity();
    EXPECT_EQ(CellAt(50, 7).attr, chatColour);
    Press(ScanF7);
    ShowRemoteActivity();
    EXPECT_NE(CellAt(50, 7).attr, chatColour);
    // While chat is open a peer character is drawn as it arrives.
    PeerTypes("x");
    EXPECT_EQ(Row(kRemoteTop), "wx_");
    EXPECT_FALSE(Intake.NewRemoteText);
}

TEST_F(ChatTest, CharactersThatCannotTravelAsTextAreNotSent) {
    Press(ScanF7);
    SentToPeer(2);
    Type(
        "\xE6\xC8"
        "a");
    EXPECT_EQ(SentToPeer(2),
              "\x0E"
              "a");
    // Extended keys keep their own meaning and never reach the peer as text.
    Press(ScanUp);
    EXPECT_EQ(SentToPeer(0), "");
    EXPECT_EQ(Row(kLocalTop), "a_");
}

// A key while the transmit ring is full (flow control holds the line) shows
// at once and never waits for the line; its pair goes ahead of the queued
// data once the line moves: a typist on a slow line is not seconds of file
// data behind.
TEST_F(ChatTest, AKeyWhileTheRingIsFullShowsAtOnceAndItsPairGoesFirst) {
    Press(ScanF7);
    SentToPeer(2);
    ComSetFlowControl(true, false);
    ASSERT_TRUE(WriteAll(far_.fd, "\x13"));
    ASSERT_TRUE(WaitUntil([] { return (C_Status(ComPort()) & SOFT) != 0; }, 1000));
    std::string data;
    for (uint8_t d = 'A'; ComWriteBlock(ComPort(), &d, 1) == 1; d = d == 'Z' ? 'A' : d + 1)
        data.push_back(static_cast<char>(d));
    Type("hi");
    EXPECT_EQ(Row(kLocalTop), "hi_");
    EXPECT_FALSE(SidePairsWaiting()) << "the pairs wait above the driver";
    ASSERT_TRUE(WriteAll(far_.fd, "\x11"));
    EXPECT_EQ(SentToPeer(data.size() + 4), Pairs("hi") + data);
}

}  // namespace
