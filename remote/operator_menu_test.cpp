#include "remote/operator_menu.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/run.h"
#include "config/startup.h"
#include "console/countdown.h"
#include "console/status_window.h"
#include "driver/program.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "serial/com.h"
#include "serial/intake.h"
#include "tests/support/far_end.h"
#include "tests/support/operator_keys.h"
#include "tests/support/work_area.h"
#include "zmodem/frame.h"
#include "zmodem/transfer_list.h"

namespace {

using support::WorkRow;

class OperatorMenuTest : public OperatorKeysTest {
   protected:
    static void AddRecords(int n) {
        for (int i = 0; i < n; ++i) {
            TransferRecord* r = new TransferRecord;
            r->name = "F" + std::to_string(i + 1) + ".ZIP";
            TransferRecord** at = &Lists.SendList;
            while (*at) at = &(*at)->next;
            *at = r;
            ++Lists.SendCount;
        }
    }
};

TEST_F(OperatorMenuTest, F1TwiceShowsTheDescriptionViewAndSends220Once) {
    ConnectPeer();
    AddRecords(1);
    Press(ScanF1);
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionSendList);
    EXPECT_EQ(WorkRow(1), " Name          Size     Status   Cps   Time      Estimate  Err");
    Press(ScanF1);
    EXPECT_EQ(ListScreens.SendViewMode, DescriptionView);
    EXPECT_EQ(WorkRow(1), " Name          Desc");
    EXPECT_EQ(SentToPeer(2), std::string("\x0E\xDC", 2));
    Press(ScanF1);
    EXPECT_EQ(ListScreens.SendViewMode, ProgressView);
    // F2 from the send list: a new function, code 221, progress view.
    ListScreens.ReceiveViewMode = DescriptionView;
    Press(ScanF2);
    EXPECT_EQ(ListScreens.ReceiveViewMode, ProgressView);
    EXPECT_EQ(WorkRow(1), "No files received.");
    EXPECT_EQ(SentToPeer(2), std::string("\x0E\xDD", 2));
}

TEST_F(OperatorMenuTest, EachFunctionKeySendsItsActivityCode) {
    ConnectPeer();
    struct Case {
        uint8_t scan;
        uint8_t code;  // 0: none
        uint8_t function;
    };
    const Case cases[] = {
        {ScanF3, ActivitySdos, FunctionSdos},
        {ScanF4, ActivityParameters, FunctionParameters},
        {ScanF5, ActivityTraffic, FunctionTraffic},
        {ScanF6, ActivityMessages, FunctionMessages},
        {ScanF7, ActivityChat, FunctionChat},
        {ScanF8, ActivityGames, FunctionGamesMenu},
        {ScanF9, ActivityMail, FunctionMailMenu},
        {ScanF10, ActivityExit, FunctionExit},
        {ScanPgUp, 0, FunctionAddUpload},
        {ScanAltD, 0, FunctionDiagnostics},
    };
    for (const Case& c : cases) {
        Press(c.scan);
        EXPECT_EQ(::OperatorMenu.ActiveFunction, c.function) << int(c.scan);
        const std::string want = c.code ? std::string{char(SO), char(c.code)} : std::string();
        EXPECT_EQ(SentToPeer(want.size()), want) << int(c.scan);
    }
    EXPECT_EQ(Intake.GameInitiator, 0);
}

TEST_F(OperatorMenuTest, F9TheMailMenuAndItsScreensThroughTheKeys) {
    char tmpl[] = "/tmp/komailkeysXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string fd = tmpl;
    std::string history(102 * 15, '\0');
    for (int i = 0; i < 15; ++i) history[102 * i + 2] = static_cast<char>(i);  // month i
    std::ofstream(fd + "/inbound.his", std::ios::binary) << history;
    CfgSetText(CfgFrontDoorPath, 128, fd);

    Press(ScanF9);
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionMailMenu);
    EXPECT_EQ(WorkRow(2), "Mail-Related functions");
    Type("5");
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionInbound);
    EXPECT_EQ(WorkRow(3).substr(0, 3), " 1-");
    // 14 records: Down twice stops at the second, Up comes back.
    Press(ScanDown);
    Press(ScanDown);
    Press(ScanDown);
    EXPECT_EQ(WorkRow(3).substr(0, 3), " 3-");
    Press(ScanUp);
    EXPECT_EQ(WorkRow(3).substr(0, 3), " 2-");
    Type("x");  // characters do nothing in a history
    EXPECT_EQ(WorkRow(3).substr(0, 3), " 2-");

    Press(ScanF9);
    Type("4");
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionLastCall);
    EXPECT_EQ(WorkRow(1), "Lastcall.fd cannot be read - no statistics to show.");
    Press(ScanF9);
    Type("1");
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionNone);
    EXPECT_EQ(WorkRow(1), "Area number 1 not configured - please see KOBALIN.DOC.");
    std::filesystem::remove_all(fd);
}

TEST_F(OperatorMenuTest, GameCodesMakeThisEndTheInitiatorOnlyFirst) {
    ConnectPeer();
    SendActivityCode(ActivityGuessANumber);
    EXPECT_EQ(Intake.GameInitiator, 1);
    EXPECT_EQ(SentToPeer(2), std::string("\x0E\xC9", 2));
    // A 2 stands for a role already settled; the next game code is still sent but must leave it.
    Intake.GameInitiator = 2;
    SendActivityCode(ActivityBlackjack);
    EXPECT_EQ(Intake.GameInitiator, 2);
    Intake.PeerCopy = false;
    SendActivityCode(ActivityParameters);
    // Just 202 (0xCA) arrives: 223 was asked for after PeerCopy went false and left no byte.
    EXPECT_EQ(SentToPeer(2), std::string("\x0E\xCA", 2));
}

TEST_F(OperatorMenuTest, F5StepsTheTrafficViewOnlyWhenAlreadyShown) {
    Press(ScanF5);
    EXPECT_EQ(OperatorMenu.TrafficMode, 1);
    std::string modes;
    for (int i = 0; i < 6; ++i) {
        Press(ScanF5);
        modes += std::to_string(OperatorMenu.TrafficMode);
    }
    // Starting from 1, six more presses run through the modes and wrap, since 6 % 6 + 1 = 1.
    EXPECT_EQ(modes, "234561");
    // This press steps from 1 to 2. F4 then leaves the view, and the F5 after it returns without
    // stepping, so 2 remains.
    Press(ScanF5);
    Press(ScanF4);
    Press(ScanF5);
    EXPECT_EQ(OperatorMenu.TrafficMode, 2);
}

TEST_F(OperatorMenuTest, TrafficViewModes) {
    struct Case {
        uint8_t mode;
        const char* row;
        uint8_t sentColour;  // colour of the first cell
    };
    // The bytes are a sent A, a received bell and a received b. Mode 2 drops the A, so its first
    // cell is the dot in colour 7; mode 3 shows the A alone, also in 7, because the bright colour
    // is kept for views with both directions.
    const Case cases[] = {
        {1, "A.b", 15},      {2, ".b", 7},    {3, "A", 7},
        {4, "41 07 62", 15}, {5, "07 62", 7}, {6, "41", 7},
    };
    for (const Case& c : cases) {
        // Leaving for the message history and coming back clears the work area, so no row carries
        // over from the case before.
        Press(ScanF6);
        Press(ScanF5);
        OperatorMenu.TrafficMode = c.mode;
        // Colour 3 is used by neither direction, so the check below can tell a restored colour
        // from one left behind.
        TextColor(3);
        TrafficViewByte('A', true);
        TrafficViewByte(7, false);
        TrafficViewByte('b', false);
        EXPECT_EQ(WorkRow(1), c.row) << int(c.mode);
        EXPECT_EQ(CellAt(Startup.WorkArea.left, Startup.WorkArea.top).attr & 0x0F, c.sentColour)
            << int(c.mode);
        EXPECT_EQ(TextAttr() & 0x0F, 3) << "colour restored";
        EXPECT_EQ(Screen.bellCount, 0u);
    }
    // Hex lines end once the cursor passes column 75: 25 bytes a line.
    Press(ScanF5);
    OperatorMenu.TrafficMode = 6;
    for (int i = 0; i < 26; ++i) TrafficViewByte(0xAB, true);
    // 25 bytes of three cells make 75; WorkRow trims the last blank, leaving 74, and the 26th byte
    // starts row 2.
    EXPECT_EQ(WorkRow(1).size(), 74u);
    EXPECT_EQ(WorkRow(2), "AB");
}

TEST_F(OperatorMenuTest, ListScrollingByKeys) {
    struct Case {
        int entries;
        uint16_t last;
    };
    for (Case c : {Case{12, 0}, Case{13, 1}, Case{20, 8}}) {
        TransferListsReset();
        OperatorMenuReset();
        ::OperatorMenu.ActiveFunction = FunctionNone;
        AddRecords(c.entries);
        Press(ScanF1);
        for (int i = 0; i < 25; ++i) Press(ScanDown);
        EXPECT_EQ(ListScreens.SendFirstShown, c.last) << c.entries;
        const std::string first = " F" + std::to_string(c.last + 1) + ".ZIP ";
        EXPECT_EQ(WorkRow(3).substr(0, first.size()), first) << c.entries;
        Press(ScanUp);
        EXPECT_EQ(ListScreens.SendFirstShown, c.last ? c.last - 1 : 0);
    }
    // Down means nothing outside the lists.
    Press(ScanF4);
    Press(ScanDown);
    EXPECT_EQ(ListScreens.SendFirstShown, 7);
}

TEST_F(OperatorMenuTest, F7WithoutAPeerSaysSoAndTypingDoesNothing) {
    Press(ScanF7);
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionNone);
    EXPECT_EQ(WorkRow(1), "This option is only available when connected to another KOBALIN.");
    Type("hello\r");
    EXPECT_EQ(WorkRow(1), "This option is only available when connected to another KOBALIN.");
    EXPECT_EQ(WorkRow(2), "");
}

TEST_F(OperatorMenuTest, AddUploadThroughTheKeyboard) {
    char tmpl[] = "/tmp/koopmenuXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) std::ofstream(root + "/" + n) << n;
    Press(ScanPgUp);
    EXPECT_EQ(WorkRow(1), "Add upload - filename: _");
    Type(root + "/*.txt\r");
    // The pattern matches the three files made above, and Enter adds them in one go.
    EXPECT_EQ(Lists.SendCount, 3);
    EXPECT_TRUE(::Run.SendMode);
    EXPECT_EQ(WorkRow(2), "File added to upload list.");
    EXPECT_EQ(WorkRow(4), "Add upload - filename: _");
    std::filesystem::remove_all(root);
}

TEST_F(OperatorMenuTest, ExitPromptStaysOnOtherKeys) {
    Press(ScanF10);
    EXPECT_EQ(WorkRow(2), " Verify exit of program by pressing \"Y\"_");
    Type("n");
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionExit);
    EXPECT_EQ(WorkRow(2), " Verify exit of program by pressing \"Y\"_");
    Press(ScanF4);
    Type("Y");  // not the exit prompt any more
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionParameters);
}

// "Y" ends the process, so it runs in a death test's child, which opens its
// own port on a socketpair made here; what the child sent is read here.
void ExpectExitAnswer(bool transferPending, int code, const std::string& sent) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    char tmpl[] = "/tmp/koexitXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The child's own exit codes tell how far it got: 99 no directory, 98 no port, 97 the answer
    // came back without ending the program. What it changes in Run or the configuration stays in
    // the child.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) _exit(99);
            Cmd.NoMainLog = true;
            CfgSetWord(CfgComPort, 5);
            ComSetLine("FD:" + std::to_string(sv[1]));
            if (!ComOpen(5, 1024, 512)) _exit(98);
            ::Run.SendMode = transferPending;
            KeyPush(0, ScanF10);
            PollOperatorKeys();
            KeyPush('y');
            PollOperatorKeys();
            _exit(97);  // not reached: "y" ends the program
        },
        ::testing::ExitedWithCode(code), "");
    // The parent gives up its copy of the child's end, so with the child gone no writer holds the
    // socket open during the read.
    close(sv[1]);
    EXPECT_EQ(ReadFor(sv[0], 64, 1500), sent);
    close(sv[0]);
    std::filesystem::remove_all(dir);
}

TEST_F(OperatorMenuTest, YesDuringATransferSendsTheCancelSequenceAndFails) {
    // The fast style forks without starting the program anew, so the child keeps the socket, which
    // is marked close-on-exec, and the local variables.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Eight cancel bytes and ten backspaces are the whole output; the exit key sent no activity
    // code, as there is no peer copy.
    ExpectExitAnswer(true, 1, std::string(8, '\x18') + std::string(10, '\b'));
}

TEST_F(OperatorMenuTest, YesAfterTheTransfersEndsWithZero) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // With neither SendMode nor ReceiveMode set, CancelTransferOnExit returns at once: no error
    // status and no bytes.
    ExpectExitAnswer(false, 0, "");
}

TEST_F(OperatorMenuTest, MessageHistoryFollowsNewMessages) {
    ShowMessage("First");
    Press(ScanF6);
    EXPECT_EQ(WorkRow(1), "First");
    ShowMessage("Second");
    EXPECT_EQ(WorkRow(2), "Second");
    Press(ScanF4);
    ShowMessage("Third");
    // The third message came while the parameters were active, so the history was not drawn over
    // them.
    EXPECT_NE(WorkRow(3), "Third");
}

TEST_F(OperatorMenuTest, AltTSwitchesTheTimeoutAndSaysSoDuringATransfer) {
    // Set to the current time first, so the redraw marker checked below can only come from the
    // key.
    Countdown.CountdownShownAt = SecondsOfDay();
    Press(ScanAltT);
    // Timeout testing starts switched on, so the first press turns it off, and without a transfer
    // it stores no message.
    EXPECT_FALSE(::Run.TimeoutTestOn);
    EXPECT_EQ(Countdown.CountdownShownAt, kCountdownRedraw);
    EXPECT_EQ(Status.MessageHistoryCount, 0);
    ::Run.SendMode = true;
    Press(ScanAltT);
    EXPECT_TRUE(::Run.TimeoutTestOn);
    ASSERT_EQ(Status.MessageHistoryCount, 1);
    EXPECT_EQ(Status.MessageHistory[0], "Timeout testing is ON");
    Press(ScanAltT);
    EXPECT_EQ(Status.MessageHistory[1], "Timeout testing is OFF");
}

TEST_F(OperatorMenuTest, OneKeyPerPoll) {
    KeyPush('a');
    KeyPush(0, ScanF4);
    PollOperatorKeys();
    EXPECT_TRUE(OperatorWorkPending());  // the second key still waits
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionNone);
    PollOperatorKeys();
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionParameters);
    EXPECT_FALSE(OperatorWorkPending());
}

TEST_F(OperatorMenuTest, AnyKeyRestartsTheTimeoutAndEndsAPageDisplay) {
    // Frozen at noon, the clock allows exact differences, and going back 100 seconds stays within
    // the day.
    ClockFreezeForTest(12 * 3600);
    ::Run.LastActivity = SecondsOfDay() - 100;
    Status.PageDisplay = true;
    KeyPush(0);  // a lone 0 is a character
    PollOperatorKeys();
    EXPECT_EQ(SecondsSinceActivity(), 0);
    EXPECT_FALSE(Status.PageDisplay);
    EXPECT_FALSE(KeyPressed());
    // Nothing waiting: nothing happens.
    ::Run.LastActivity = SecondsOfDay() - 100;
    PollOperatorKeys();
    EXPECT_EQ(SecondsSinceActivity(), 100);
}

TEST_F(OperatorMenuTest, AltDShowsTheDiagnosticsOfTheOpenPort) {
    ConnectPeer();
    // The port stays open but the peer is gone; the row then shows both buffers empty and no hold.
    Intake.PeerCopy = false;
    Press(ScanAltD);
    EXPECT_EQ(WorkRow(1), "C_Status....: ---- ---- ---- ---- ---- OBEM ---- IBEM");
    EXPECT_EQ(SentToPeer(0), "");
}

}  // namespace
