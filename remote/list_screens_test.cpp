#include "remote/list_screens.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/run.h"
#include "config/startup.h"
#include "console/status_window.h"
#include "driver/program.h"
#include "platform/screen.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "tests/support/files.h"
#include "tests/support/golden.h"
#include "tests/support/work_area.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

namespace {

std::string GoldenPath(const std::string& name) {
    return support::DataPath("operator/" + name);
}

using support::WorkAreaDump;

void ExpectGolden(const std::string& name, const std::string& got) {
    support::ExpectGoldenFile(GoldenPath(name), got);
}

// Moves on by one character after a hit, so overlapping matches count too.
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ListScreensTest : public ::testing::Test {
   protected:
    void SetUp() override {
        setenv("KOBALIN_DRIVE_W", root_.c_str(), 1);
        ResetProgram();
        ConfigRestoreDefaults();
        ScreenReset(25);
        SetLinkSpeed(2400);
        const ScreenRegion& w = Startup.WorkArea;
        Window(w.left, w.top, w.right, w.bottom);
    }
    void TearDown() override {
        TransferListsReset();
        ConfigRestoreDefaults();
        unsetenv("KOBALIN_DRIVE_W");
    }
    void MakeFile(const std::string& rel, size_t size) {
        std::filesystem::path p = std::filesystem::path(root_) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    }
    static TransferRecord* Append(TransferRecord** head, uint16_t* count, TransferRecord r) {
        TransferRecord** at = head;
        while (*at != nullptr) at = &(*at)->next;
        *at = new TransferRecord(std::move(r));
        ++*count;
        MarkListsChanged();
        return *at;
    }
    static void AddSent(TransferRecord r) {
        Append(&Lists.SendList, &Lists.SendCount, std::move(r));
    }
    static void AddReceived(TransferRecord r) {
        Append(&Lists.ReceiveList, &Lists.ReceiveCount, std::move(r));
    }
    static void Type(const std::string& keys) {
        for (char c : keys) AddUploadKey(static_cast<uint8_t>(c));
    }

    support::TempDir dir_{"list"};
    const std::string root_ = dir_.path.string();
};

TEST_F(ListScreensTest, EmptyListsShowTheirTextInBothViews) {
    for (uint8_t mode : {ProgressView, DescriptionView}) {
        ListScreens.SendViewMode = ListScreens.ReceiveViewMode = mode;
        Lists.ListsChanged = true;
        DrawTransferList(SendListScreen);
        // The text has 36 characters; comparing 37 with the line end shows that nothing follows it
        // on the row.
        EXPECT_EQ(WorkAreaDump().substr(0, 37), "No files sent or marked for sending.\n");
        Lists.ListsChanged = true;
        DrawTransferList(ReceiveListScreen);
        EXPECT_EQ(WorkAreaDump().substr(0, 19), "No files received.\n");
    }
}

TEST_F(ListScreensTest, ProgressAndDescriptionViewsMatchTheirGoldenScreens) {
    TransferRecord a;
    a.name = "ALPHA.ZIP";
    a.size = 123456;
    a.status = StatusSent;
    // 123456 bytes at 232 per second take 532 seconds, which is the 8 minutes 52 set below.
    a.rate = 232;
    a.minutes = 8;
    a.seconds = 52;
    a.description = "First archive of the batch";
    AddSent(a);
    TransferRecord b;
    // Longer than the name column; the first 12 characters, A-NAME-LONGE, are shown.
    b.name = "A-NAME-LONGER-THAN-TWELVE.TXT";
    b.size = 2400;
    b.status = StatusSending;
    b.errors = 3;
    AddSent(b);
    TransferRecord c;
    c.name = "C.BIN";
    c.size = 0;
    c.status = 4;  // no word
    AddSent(c);
    DrawTransferList(SendListScreen);
    EXPECT_FALSE(Lists.ListsChanged);
    // Row 9 is the header and row 11 the first entry. The low four bits hold the text colour, here
    // from the restored default settings.
    EXPECT_EQ(CellAt(3, 9).attr & 0x0F, 11);  // header colour
    EXPECT_EQ(CellAt(3, 11).attr & 0x0F, 7);  // entry colour
    ExpectGolden("send_progress.txt", WorkAreaDump());

    // Toggling does not set the redraw flag, so the test sets it by hand; without it the draw
    // would return at once.
    ToggleTransferListView(SendListScreen);
    ClearWorkArea();
    Lists.ListsChanged = true;
    DrawTransferList(SendListScreen);
    ExpectGolden("send_description.txt", WorkAreaDump());

    TransferRecord r;
    r.name = "GOT.ARJ";
    r.size = 99;
    r.status = StatusReceived;
    AddReceived(r);
    // The list holds its own copy, so changing r leaves the first entry as it was.
    r.name = "SKIP.ME";
    r.status = StatusSkippedHere;
    AddReceived(r);
    ClearWorkArea();
    DrawTransferList(ReceiveListScreen);
    ExpectGolden("receive_progress.txt", WorkAreaDump());
}

// The status word of each code, as the list screens must show it (RECVD
// where the logs say RECV); 4 and 5 have none and the rate moves up.
TEST_F(ListScreensTest, EveryStatusCodeShowsItsWord) {
    // Written out again rather than taken from the drawing code, so that a changed word there
    // makes the test fail.
    const char* const kWords[] = {
        "WAITING  ", "SENDING  ", "ABORTED  ", "SENT     ", "",          "",
        "RECVD    ", "R-SKIP   ", "NO CARR  ", "UNKNOWN  ", "L-SKIP   ", "R-ZCAN   ",
    };
    for (uint8_t code = 0; code < std::size(kWords); ++code) {
        TransferRecord r;
        r.name = "CODE" + std::to_string(code) + ".BIN";
        // Four digits for each code keep the expected text before the status word at one length.
        r.size = 1000 + code;
        r.status = code;
        r.rate = 42;
        AddSent(r);
        AddReceived(r);
    }
    for (TransferListKind list : {SendListScreen, ReceiveListScreen}) {
        ClearWorkArea();
        Lists.ListsChanged = true;
        DrawTransferList(list);
        for (uint8_t code = 0; code < std::size(kWords); ++code) {
            // Row 3 of the work area holds the first entry; the word begins at
            // its column 25, the rate right after it.
            const std::string row = ScreenRowText(Startup.WorkArea.top + 2 + code).substr(1);
            std::string name = "CODE" + std::to_string(code) + ".BIN";
            // Twelve name columns and the blank in column 14.
            name.resize(13, ' ');
            // 1 + 13 + 3 + 4 + 3 = 24: the three blanks before the size come from right-aligning
            // it in 7, the three after it from padding to column 25.
            EXPECT_EQ(row.substr(0, 24), " " + name + "   " + std::to_string(1000 + code) + "   ")
                << int(code);
            // The six extra characters are the rate in 4 columns and two blanks. For codes 4 and 5
            // they start at column 25 themselves.
            EXPECT_EQ(row.substr(24, strlen(kWords[code]) + 6),
                      kWords[code] + std::string("  42  "))
                << "code " << int(code) << " list " << int(list);
        }
    }
}

TEST_F(ListScreensTest, TablesRedrawOnlyWhenTheListsChanged) {
    TransferRecord a;
    a.name = "ONE.ZIP";
    AddSent(a);
    DrawTransferList(SendListScreen);
    // Overwrites the first entry's name, in window row 3 and so screen row 11. The mark survives
    // the second draw only if that draw is skipped.
    GotoXY(2, 3);
    WriteText("MARK");
    DrawTransferList(SendListScreen);
    EXPECT_EQ(ScreenRowText(11).substr(2, 4), "MARK");
    Lists.ListsChanged = true;
    DrawTransferList(SendListScreen);
    EXPECT_EQ(ScreenRowText(11).substr(2, 7), "ONE.ZIP");
}

TEST_F(ListScreensTest, DownStopsWhenTwelveEntriesRemain) {
    struct Case {
        int entries;
        int lastIndex;
    };
    // Twelve entries are the last count that can't scroll; 13 and 20 stop at 13 - 12 = 1 and 20 -
    // 12 = 8.
    for (Case c : {Case{0, 0}, Case{12, 0}, Case{13, 1}, Case{20, 8}}) {
        TransferListsReset();
        ListScreensReset();
        for (int i = 0; i < c.entries; ++i) {
            TransferRecord r;
            r.name = "F" + std::to_string(i + 1) + ".TXT";
            AddSent(r);
            AddReceived(r);
        }
        // Thirty steps go beyond each expected stop, so a missing limit would show.
        for (int i = 0; i < 30; ++i) {
            ScrollTransferListDown(SendListScreen);
            ScrollTransferListDown(ReceiveListScreen);
        }
        EXPECT_EQ(ListScreens.SendFirstShown, c.lastIndex) << c.entries;
        EXPECT_EQ(ListScreens.ReceiveFirstShown, c.lastIndex) << c.entries;
        // Index 8 puts F9 in the first entry row, screen row 11, and F20 eleven rows below. Row 23
        // is blank although the table has room there, because scrolling stops at 12 remaining
        // entries, not at a full page of 14.
        if (c.entries == 20) {
            Lists.ListsChanged = true;
            DrawTransferList(SendListScreen);
            EXPECT_EQ(ScreenRowText(11).substr(1, 8), " F9.TXT ");
            EXPECT_EQ(ScreenRowText(22).substr(1, 8), " F20.TXT");
            EXPECT_EQ(ScreenRowText(23).substr(1, 8), "        ");
        }
        // More steps up than the index has, to show that it stops at 0 and does not wrap.
        for (int i = 0; i < 30; ++i) ScrollTransferListUp(SendListScreen);
        EXPECT_EQ(ListScreens.SendFirstShown, 0);
    }
}

TEST_F(ListScreensTest, AWildcardOfThreeFilesAddsThreeRecordsAndSaysSoOnce) {
    MakeFile("up/a.txt", 10);
    MakeFile("up/b.txt", 20);
    MakeFile("up/c.txt", 30);
    // Does not match *.txt, so a count of 3 also shows that the pattern is applied.
    MakeFile("up/d.bin", 40);
    StartAddUpload();
    Type("w:\\up\\*.txt\r");
    EXPECT_EQ(Lists.SendCount, 3);
    EXPECT_TRUE(::Run.SendMode);
    const std::string screen = WorkAreaDump();
    EXPECT_EQ(CountOf(screen, "File added to upload list."), 1);
    // The empty line comes from the second prompt, which ends its current line first. The first
    // line has no underscore left, since Enter blanked the mark.
    const std::string want =
        "Add upload - filename: w:\\up\\*.txt\nFile added to upload list.\n\n"
        "Add upload - filename: _\n\n";
    EXPECT_EQ(screen.substr(0, want.size()), want);
    EXPECT_TRUE(ListScreens.AddUploadInput.empty());
}

// Without a new record there is no message and no request to send, only the prompt on the next
// line.
TEST_F(ListScreensTest, ANameThatMatchesNothingGivesAFreshPrompt) {
    StartAddUpload();
    Type("NOSUCH.ZIP\r");
    EXPECT_EQ(Lists.SendCount, 0);
    EXPECT_FALSE(::Run.SendMode);
    const std::string want = "Add upload - filename: NOSUCH.ZIP\nAdd upload - filename: _\n\n";
    EXPECT_EQ(WorkAreaDump().substr(0, want.size()), want);
    Type("\r");  // an empty name adds nothing either
    EXPECT_EQ(Lists.SendCount, 0);
}

TEST_F(ListScreensTest, BackspaceEscapeAndTheLengthLimit) {
    MakeFile("x.txt", 1);
    StartAddUpload();
    // The Y is typed and taken back, so the mark must stand in its place and the old mark's cell
    // must be blank.
    Type("W:\\Y\b");
    EXPECT_EQ(ListScreens.AddUploadInput, "W:\\");
    EXPECT_EQ(ScreenRowText(9).substr(1, 28), "Add upload - filename: W:\\_ ");
    EXPECT_EQ(CellAt(28, 9).attr & 0x0F, CfgByte(CfgColourCursorMark));
    EXPECT_EQ(CellAt(27, 9).attr & 0x0F, 7);
    // Three characters are left, so two of the five backspaces meet an empty input and must not
    // eat into the prompt.
    Type("\b\b\b\b\b");  // more than was typed
    EXPECT_EQ(ListScreens.AddUploadInput, "");
    EXPECT_EQ(ScreenRowText(9).substr(1, 25), "Add upload - filename: _ ");
    Type("JUNK\x1b");
    EXPECT_EQ(ListScreens.AddUploadInput, "");
    // Adds a file only if Esc really dropped JUNK; otherwise the name would begin with it.
    Type("w:\\x.txt\r");
    EXPECT_EQ(Lists.SendCount, 1);

    StartAddUpload();
    // 45 characters over the limit, which are ignored.
    Type(std::string(300, 'A'));
    EXPECT_EQ(ListScreens.AddUploadInput.size(), static_cast<size_t>(kAddUploadMax));
}

TEST_F(ListScreensTest, MessageHistoryShowsTheNewestThatFitAndRedrawsOnlyOnANewMessage) {
    for (int i = 1; i <= 21; ++i) ShowMessage("Message " + std::to_string(i));
    ListScreens.MessageLastShown = kMessageRedraw;
    DrawMessageHistory();
    // 20 kept (2..21); entries 5 to 20 fill the 16 rows.
    EXPECT_EQ(ScreenRowText(9).substr(1, 10), "Message 6 ");
    EXPECT_EQ(ScreenRowText(24).substr(1, 10), "Message 21");
    // Marks the top row to tell a skipped draw from a repeated one; the next message then makes
    // the count differ and the row is written again.
    GotoXY(1, 1);
    WriteText("MARK");
    DrawMessageHistory();
    EXPECT_EQ(ScreenRowText(9).substr(1, 4), "MARK");
    ShowMessage("Message 22");
    DrawMessageHistory();
    EXPECT_EQ(ScreenRowText(9).substr(1, 10), "Message 7 ");
    EXPECT_EQ(ScreenRowText(24).substr(1, 10), "Message 22");

    StatusWindowReset();
    ShowMessage("Only one");
    ListScreens.MessageLastShown = kMessageRedraw;
    // Needed because drawing one message erases one row only, and the old list would remain below
    // it.
    ClearWorkArea();
    DrawMessageHistory();
    EXPECT_EQ(WorkAreaDump().substr(0, 10), "Only one\n\n");
}

TEST_F(ListScreensTest, ParameterValuesInTheirForms) {
    EXPECT_EQ(DollarHex(4), "$04");
    EXPECT_EQ(DollarHex(0x3F8), "$03F8");
    EXPECT_EQ(DollarHex(0xFFFF), "$FFFF");
    EXPECT_EQ(ShortPath(""), "");
    // Exactly 11 characters, the longest path shown whole; the next case goes past the limit.
    EXPECT_EQ(ShortPath("C:\\KOBALIN\\"), "C:\\KOBALIN\\");
    EXPECT_EQ(ShortPath("C:\\KOBALIN\\WORK\\"), "C:\\KOBALIN\\...");
    struct Case {
        uint16_t speed, maxBlock, want;
    };
    // 1200 gives 4 * 256 = 1024, just the block limit; 110 is below 300 and takes the fixed 128;
    // 38400 gives 32768 and is cut to 4096.
    for (Case c : {Case{2400, 1024, 1024}, Case{1200, 1024, 1024}, Case{300, 1024, 256},
                   Case{110, 1024, 128}, Case{38400, 4096, 4096}, Case{9600, 1024, 1024}})
        EXPECT_EQ(MaxPacketShown(c.speed, c.maxBlock), c.want) << c.speed;
}

TEST_F(ListScreensTest, ParametersScreenRows) {
    CfgSetWord(CfgComPort, 1);
    CfgSetWord(CfgComSpeed, 2400);
    CfgSetText(CfgWorkPath, 128, "");
    Cmd.ReceiveDir = "C:\\DOWNLOADS\\FILES\\";
    Cmd.NodeNumber = 3;
    DrawParameters();
    std::string screen = WorkAreaDump();
    // The free heap changes from run to run.
    const size_t heap = screen.find("Free heap space......: ");
    ASSERT_NE(heap, std::string::npos);
    screen.replace(heap + 23, screen.find('\n', heap) - heap - 23, "<heap>");
    ExpectGolden("parameters.txt", screen);

    // The line in use stands where DOS showed the port's address, cut to the field.
    struct Line {
        int port;
        const char* word;
        const char* shown;
    } lines[] = {
        {1, "", "1 (/dev/ttyS0)  "},
        {5, "STDIO", "5 (STDIO)       "},
        {5, "FD:3", "5 (FD:3)        "},
        {5, "LISTEN:2323", "5 (LISTEN:2323) "},
        {5, "TCP:bbs.example.org:2323", "5 (TCP:bbs.exa) "},
        {5, "/dev/serial/by-id/usb-FTDI", "5 (/dev/serial) "},
        {0, "", "0 (none)        "},
    };
    for (const Line& l : lines) {
        CfgSetWord(CfgComPort, static_cast<uint16_t>(l.port));
        ComSetLine(l.word);
        DrawParameters();
        EXPECT_EQ(ScreenRowText(9).substr(23, 16), l.shown) << l.word;
        EXPECT_EQ(ScreenRowText(9).substr(39, 4), "Free") << l.word;
    }
    ComSetLine("");
    CfgSetWord(CfgComPort, 1);

    struct Case {
        uint16_t speed;
        const char* want;
    };
    for (Case c : {Case{2400, "1024"}, Case{1200, "1024"}, Case{300, "256"}}) {
        SetLinkSpeed(c.speed);
        DrawParameters();
        EXPECT_EQ(
            ScreenRowText(16).substr(39, 27),
            std::string("Maximum packet size..: ") + c.want + std::string(4 - strlen(c.want), ' '))
            << c.speed;
    }

    // Locked speed, both handshakes, no log, a copy as the peer, a drop file of node 0.
    CfgSetWord(CfgLockSpeed, 19200);
    CfgSetWord(CfgComSpeed, 19200);
    SetLinkSpeed(2400);
    Cmd.SoftFlow = Cmd.HardFlow = Cmd.NoMainLog = true;
    Cmd.NodeNumber = 0;
    Peer.PeerMajor = 1;
    Peer.PeerMinor = 60;
    SetEscapeMode(EscapeTurbo);
    DrawParameters();
    EXPECT_EQ(ScreenRowText(10).substr(1, 35), " Baud rate..........: 19200 (2400) ");
    EXPECT_EQ(ScreenRowText(15).substr(1, 30), " Xon/Xoff handshake.: Process ");
    EXPECT_EQ(ScreenRowText(16).substr(1, 30), " RTS/CTS handshake..: Process ");
    EXPECT_EQ(ScreenRowText(17).substr(1, 30), " Carrier detect.....: Process ");
    ComSetIgnoreCarrier(true);  // /NOCARRIER
    DrawParameters();
    EXPECT_EQ(ScreenRowText(17).substr(1, 30), " Carrier detect.....: Ignore  ");
    ComSetIgnoreCarrier(false);
    EXPECT_EQ(ScreenRowText(11).substr(39, 35), "BBS Dorinfo process..: DORINFO.DEF ");
    EXPECT_EQ(ScreenRowText(14).substr(39, 33), "Logging..............: Disabled  ");
    EXPECT_EQ(ScreenRowText(15).substr(39, 31), "KOTurbo..............: Engaged ");
    EXPECT_EQ(ScreenRowText(17).substr(39, 32), "Remote Zmodem........: ver 1.60 ");
    Peer.PeerMinor = 255;
    Cmd.NodeNumber = 255;
    DrawParameters();
    EXPECT_EQ(ScreenRowText(17).substr(39, 29), "Remote Zmodem........: ver 1 ");
    EXPECT_EQ(ScreenRowText(11).substr(39, 28), "BBS Dorinfo process..: NONE ");
    SetEscapeMode(EscapeStandard);
}

}  // namespace
