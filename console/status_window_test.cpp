#include "console/status_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "driver/program.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "zmodem/peer.h"

namespace {

constexpr uint8_t kBellEffect = 3;  // the one effect that leaves a trace on the screen
constexpr uint8_t kBlue = 1;

class StatusWindowTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetProgram();
        ScreenReset(25);
        ConfigRestoreDefaults();
        // The work area as the start screen leaves it.
        TextBackground(kBlue);
        Window(2, 9, 78, 24);
        TextColor(7);
        GotoXY(5, 3);
        // Noon: the time of day moves only when a test says so.
        ClockFreezeForTest(12 * 3600);
    }
    void TearDown() override {
        ClockReset();
        ConfigRestoreDefaults();
    }
    static void ShiftClock(int32_t seconds) { ClockShiftForTest(seconds); }
    // Text of `width` cells from (col, row) of the whole screen.
    static std::string Field(int col, int row, int width) {
        return ScreenRowText(row).substr(col - 1, width);
    }
    static uint8_t Colour(int col, int row) { return CellAt(col, row).attr & 0x8F; }
};

TEST_F(StatusWindowTest, LabelsAreDrawnInTheLabelColourAndCleared) {
    ShowStatusLabels();
    EXPECT_TRUE(Status.StatusLabelsShown);
    EXPECT_EQ(Field(2, 2, 47), " File name.....:                Packet Size...:");
    EXPECT_EQ(Field(2, 4, 47), " Block check...:                Efficiency....:");
    EXPECT_EQ(Field(2, 7, 47), " Current byte..:                Remote........:");
    // Column 2 holds the label's leading blank, so the colour is read at the first letter. The 3
    // is the default label colour.
    EXPECT_EQ(Colour(3, 2), 3);
    // The shift keeps the blink bit above the background, so equality with kBlue also proves that
    // the label does not blink.
    EXPECT_EQ(CellAt(3, 2).attr >> 4, kBlue);

    ClearStatusWindow();
    EXPECT_FALSE(Status.StatusLabelsShown);
    for (int row = 2; row <= 7; ++row) EXPECT_EQ(Field(2, row, 77), std::string(77, ' ')) << row;
}

// Every field of the window: where it stands, what it holds and in which
// colour, each writer touching its own cells and no others. The colours are
// set apart from their defaults, so that a field drawn from the wrong colour
// of the configuration shows. Written from the window's texts, not from
// what the writers produce.
namespace {

// All four differ, and the two above 15 also cover blinking: 140 is 128 + 12 and 137 is 128 + 9.
constexpr uint8_t kLabels = 2, kValues = 14, kChat = 140, kPage = 137;
constexpr uint8_t kBack = kBlue << 4;
// The attribute of a configured colour: above 15 it blinks in its low four bits.
constexpr uint8_t Attr(uint8_t colour) {
    // With the blue background 0x10, colour 14 gives 0x1E, and 140 gives 0x10 | 0x80 | 0x0C =
    // 0x9C.
    return kBack | (colour > 15 ? 0x80 | (colour & 0x0F) : colour);
}

// Entry i belongs on row 2 + i. Each line is 47 cells from column 2, so the left labels end at
// column 17 and the right ones at 48, one blank before the values at 19 and 50.
const char* const kLabelLines[] = {
    " File name.....:                Packet Size...:",
    " File size.....:                Error count...:",
    " Block check...:                Efficiency....:",
    " Transfer time.:                Last Message..:",
    " Elapsed time..:                Progress......:",
    " Current byte..:                Remote........:",
};

// A run of cells starting at col, row. Padding blanks belong in text when the writer must draw
// them in the field's colour.
struct FieldText {
    int col, row;
    std::string text;
    uint8_t colour;
};

// The write function sets up its own globals and then calls the writer. What fields does not list
// must stay as it was, so a writer that also draws other fields, as ShowProgress does, needs them
// all listed.
struct FieldCase {
    const char* what;
    std::function<void()> write;
    std::vector<FieldText> fields;
};

// The cases count on the caller: Status, Intake and Peer at their start values before each one, a
// link speed of 2400 and a frozen clock. None undoes what it sets.
std::vector<FieldCase> FieldCases() {
    const std::string medium(1, '\xB1'), light(1, '\xB0');
    // Called only while the table is being built, so capturing the local strings by reference is
    // sound. bar(10) yields ten cells of 0xB1 followed by ten of 0xB0.
    auto bar = [&](int filled) {
        std::string b;
        for (int i = 0; i < 20; ++i) b += i < filled ? medium : light;
        return b;
    };
    // The estimates count ten bits per byte: 123456 * 10 / 2400 = 514.4, rounded to 514 s or 8:34,
    // and 1000000 bytes give 4166.7, rounded to 4167 s or 01:09:27. The form with hours has
    // leading zeros, the short one has none.
    return {
        {"long name",
         [] { ShowFileName("ABCDEFGHIJKLMNOPQRST"); },
         {{19, 2, "ABCDEFGHIJKLMN", kValues}}},
        {"short name", [] { ShowFileName("A.Z"); }, {{19, 2, "A.Z           ", kValues}}},
        {"size", [] { ShowFileSize(1234567890); }, {{19, 3, "1234567890", kValues}}},
        {"small size", [] { ShowFileSize(42); }, {{19, 3, "42        ", kValues}}},
        {"crc32", [] { ShowBlockCheck(true); }, {{19, 4, "CRC32", kValues}}},
        {"crc16", [] { ShowBlockCheck(false); }, {{19, 4, "CRC16", kValues}}},
        // At 2400 bit/s: 123456 bytes take 514 s, 1000000 take 4167 s.
        {"estimate", [] { ShowEstimate(123456); }, {{19, 5, "8:34      ", kValues}}},
        {"estimate of hours", [] { ShowEstimate(1000000); }, {{19, 5, "01:09:27  ", kValues}}},
        {"elapsed",
         [] {
             // Read when the case runs, not when the table is built. At the frozen noon this is
             // 43200 - 65 = 43135.
             Status.StartTime = SecondsOfDay() - 65;
             ShowElapsed();
         },
         {{19, 6, "1:05", kValues}}},
        {"elapsed hours",
         [] {
             // 3725 s is 3600 + 2 * 60 + 5, just enough to need the form with hours.
             Status.StartTime = SecondsOfDay() - 3725;
             ShowElapsed();
         },
         {{19, 6, "01:02:05", kValues}}},
        {"progress",
         [] {
             // Ten seconds for 500 bytes make 50.0 cps, and 500 of 1000 fills 10 of the 20 cells.
             // The peer text is expected too, because ShowProgress refreshes the remote field.
             Status.StartTime = SecondsOfDay() - 10;
             ShowProgress(500, 1000);
         },
         {{19, 6, "0:10", kValues},
          {50, 7, "Normal Zmodem   ", kValues},
          {19, 7, "500       ", kValues},
          {50, 6, bar(10), kValues},
          {50, 4, "50.0 cps   ", kValues}}},
        {"progress at the end",
         [=] {
             // 1000 / 3 does not divide evenly, so the one decimal is really rounded: 333.3.
             Status.StartTime = SecondsOfDay() - 3;
             ShowProgress(1000, 1000);
         },
         {{19, 6, "0:03", kValues},
          {50, 7, "Normal Zmodem   ", kValues},
          {19, 7, "1000      ", kValues},
          {50, 6, bar(20), kValues},
          {50, 4, "333.3 cps  ", kValues}}},
        {"packet size", [] { ShowPacketSize(1024); }, {{50, 2, "1024        ", kValues}}},
        {"error count", [] { ShowErrorCount(7); }, {{50, 3, "7  ", kValues}}},
        {"message",
         [] { ShowMessage("Receiving data"); },
         {{50, 5, "Receiving data           ", kValues}}},
        {"long message",
         [] { ShowMessage("A message of more than twenty-five characters"); },
         {{50, 5, "A message of more than tw", kValues}}},
        {"remote in a list",
         [] {
             Intake.PeerActivity = 220;
             ShowRemoteActivity();
         },
         {{50, 7, "TLIST           ", kValues}}},
        {"remote chats",
         [] {
             Intake.PeerActivity = 226;
             // This flag alone separates the case from the next one, where the same code and text
             // appear in the ordinary value colour.
             Intake.NewRemoteText = true;
             ShowRemoteActivity();
         },
         {{50, 7, "CHAT            ", kChat}}},
        {"remote chat read",
         [] {
             Intake.PeerActivity = 226;
             ShowRemoteActivity();
         },
         {{50, 7, "CHAT            ", kValues}}},
        {"remote aborts",
         [] {
             // Only eight cells are listed, unlike the sixteen of the other activities, so the
             // rest of the field must keep its old contents.
             Intake.PeerActivity = 229;
             ShowRemoteActivity();
         },
         {{50, 7, "ABORT   ", kValues}}},
        {"remote pages",
         [] {
             Intake.PageAlertRequest = true;
             ShowRemoteActivity();
         },
         {{50, 7, "PAGE            ", kPage}}},
        {"remote copy",
         [] {
             Peer.PeerMajor = 1;
             Peer.PeerMinor = 60;
             ShowRemoteActivity();
         },
         {{50, 7, "Kobalin ver 1.60", kValues}}},
    };
}

}  // namespace

// Looks at the attribute of blanks as well as letters, since the gaps between the labels are part
// of the drawn lines.
TEST_F(StatusWindowTest, LabelLinesEveryCellInTheLabelColour) {
    CfgSetByte(CfgColourStatusLabels, kLabels);
    ShowStatusLabels();
    for (int line = 0; line < 6; ++line) {
        EXPECT_EQ(Field(2, 2 + line, 47), kLabelLines[line]);
        for (int col = 2; col < 2 + 47; ++col)
            ASSERT_EQ(CellAt(col, 2 + line).attr, Attr(kLabels)) << col << "," << 2 + line;
    }
}

TEST_F(StatusWindowTest, EveryFieldItsPlaceTextAndColour) {
    CfgSetByte(CfgColourStatusLabels, kLabels);
    CfgSetByte(CfgColourStatusValues, kValues);
    CfgSetByte(CfgColourChatActivity, kChat);
    CfgSetByte(CfgColourPageActivity, kPage);
    SetLinkSpeed(2400);
    for (const FieldCase& c : FieldCases()) {
        StatusWindowReset();
        IntakeReset();
        PeerReset();
        ShowStatusLabels();
        ScreenCell before[8][81];
        for (int row = 1; row <= 7; ++row)
            for (int col = 1; col <= 80; ++col) before[row][col] = CellAt(col, row);
        ScreenCell want[8][81];
        std::memcpy(want, before, sizeof want);
        for (const FieldText& f : c.fields)
            for (size_t i = 0; i < f.text.size(); ++i)
                want[f.row][f.col + i] = {static_cast<uint8_t>(f.text[i]), Attr(f.colour)};

        c.write();
        for (int row = 1; row <= 7; ++row) {
            for (int col = 1; col <= 80; ++col) {
                const ScreenCell got = CellAt(col, row), w = want[row][col];
                const bool inField = w.ch != before[row][col].ch || w.attr != before[row][col].attr;
                ASSERT_EQ(got.ch, w.ch) << c.what << " at " << col << "," << row;
                // A blank looks the same in any colour of the same background,
                // so outside its field a writer may pad with blanks of its own.
                if (inField || got.ch != ' ' || (got.attr & 0x70) != kBack) {
                    ASSERT_EQ(got.attr, w.attr) << c.what << " at " << col << "," << row;
                }
            }
        }
    }
}

// The index is printed on failure because the function objects carry no name: 0 is
// ShowStatusLabels and 11 is ShowRemoteActivity.
TEST_F(StatusWindowTest, EveryWriterRestoresWindowCursorAndColour) {
    const std::function<void()> writers[] = {
        [] { ShowStatusLabels(); },
        [] { ClearStatusWindow(); },
        [] { ShowFileName("A.ZIP"); },
        [] { ShowFileSize(12345); },
        [] { ShowBlockCheck(true); },
        [] { ShowEstimate(100000); },
        [] { ShowElapsed(); },
        [] { ShowProgress(10, 20); },
        [] { ShowPacketSize(1024); },
        [] { ShowErrorCount(3); },
        [] { ShowMessage("Receiving"); },
        [] { ShowRemoteActivity(); },
    };
    for (size_t i = 0; i < std::size(writers); ++i) {
        // Taken afresh for each writer, so one that fails to restore is reported by itself and
        // does not fail those after it.
        WindowState before = SaveWindow();
        writers[i]();
        WindowState after = SaveWindow();
        EXPECT_EQ(after.left, before.left) << i;
        EXPECT_EQ(after.top, before.top) << i;
        EXPECT_EQ(after.right, before.right) << i;
        EXPECT_EQ(after.bottom, before.bottom) << i;
        EXPECT_EQ(after.x, before.x) << i;
        EXPECT_EQ(after.y, before.y) << i;
        EXPECT_EQ(after.attr, before.attr) << i;
    }
}

// Runs with the default colours, where values are 15. Longer values are written before shorter
// ones to show that the padding wipes what was there.
TEST_F(StatusWindowTest, FieldsStandAtTheirColumnsInTheValueColour) {
    ShowFileName("ABCDEFGHIJKLMNOPQRST");
    // The fifteenth cell, column 33, lies just past the field and must stay blank although the
    // name had more letters.
    EXPECT_EQ(Field(19, 2, 15), "ABCDEFGHIJKLMN ");
    ShowFileName("A.Z");
    EXPECT_EQ(Field(19, 2, 14), "A.Z           ");
    EXPECT_EQ(Colour(19, 2), 15);
    EXPECT_EQ(CellAt(19, 2).attr >> 4, kBlue);

    ShowFileSize(1234567890);
    ShowFileSize(42);
    EXPECT_EQ(Field(19, 3, 10), "42        ");
    ShowBlockCheck(true);
    EXPECT_EQ(Field(19, 4, 5), "CRC32");
    ShowBlockCheck(false);
    EXPECT_EQ(Field(19, 4, 5), "CRC16");
    ShowPacketSize(1024);
    EXPECT_EQ(Field(50, 2, 12), "1024        ");
    ShowErrorCount(12);
    // Two blanks after the number are enough to wipe the second digit of 12, and would also clear
    // a drop from three digits to one.
    ShowErrorCount(7);
    EXPECT_EQ(Field(50, 3, 3), "7  ");
    EXPECT_EQ(Colour(50, 3), 15);
}

// The rate is written from integers; it must be what "%.1f" writes for the
// quotient, ties (where printf's rounding of the binary value decides)
// included.
TEST(RateText, IsWhatPrintfWritesForTheQuotient) {
    auto printed = [](int64_t current, int32_t elapsed) {
        char want[48];
        std::snprintf(want, sizeof want, "%.1f cps", static_cast<double>(current) / elapsed);
        return std::string(want);
    };
    // The divisors 4, 20 and 40 produce the ties, the others ordinary fractions, and 86399 is one
    // second short of a day.
    for (int32_t elapsed : {1, 2, 3, 4, 7, 20, 40, 60, 86399})
        for (int64_t current = 0; current < 3000; current++)
            ASSERT_EQ(RateText(current, elapsed), printed(current, elapsed))
                << current << " / " << elapsed;
    // Values at and beyond the 32-bit limits, plus a negative count, which must keep its sign: -5
    // / 3 gives -1.7.
    for (int64_t current :
         {int64_t{2147483647}, int64_t{4294967295}, int64_t{1} << 50, int64_t{-5}})
        EXPECT_EQ(RateText(current, 3), printed(current, 3)) << current;
}

// The wider field shows that the text starts right at column 19 and that nothing follows it.
TEST_F(StatusWindowTest, ElapsedTimeHasNoLeadingBlanks) {
    Status.StartTime = SecondsOfDay() - 65;
    ShowElapsed();
    EXPECT_EQ(Field(19, 6, 10), "1:05      ");
}

TEST_F(StatusWindowTest, ProgressBarEmptyHalfFullAndOverfull) {
    const std::string empty(20, '\xB0'), full(20, '\xB1');
    // The bar rounds to the nearest cell: 24 * 20 / 1000 = 0.48 fills none, 25 gives 0.5 and fills
    // one. A total of 0 gives an empty bar even with bytes counted, and 5000 of 1000 stops at 20
    // cells.
    struct Case {
        int64_t current, total;
        int filled;
    } cases[] = {
        {0, 0, 0},     {500, 0, 0},   {0, 1000, 0},     {500, 1000, 10},
        {24, 1000, 0}, {25, 1000, 1}, {1000, 1000, 20}, {5000, 1000, 20},
    };
    for (const Case& c : cases) {
        ShowProgress(c.current, c.total);
        // Takes filled cells from one string and the remainder from the other, so the result is 20
        // long for any count from 0 to 20.
        std::string expected = full.substr(0, c.filled) + empty.substr(c.filled);
        EXPECT_EQ(Field(50, 6, 20), expected) << c.current << "/" << c.total;
        EXPECT_EQ(Field(19, 7, 10), (std::to_string(c.current) + "          ").substr(0, 10));
    }
}

TEST_F(StatusWindowTest, RateAtElapsedZeroCountsOneSecond) {
    // Start and present are the same second, so the elapsed time is 0 and the rate would divide by
    // it. Counted as one second, 1000 bytes read 1000.0 cps.
    Status.StartTime = SecondsOfDay();
    ShowProgress(1000, 2000);
    EXPECT_EQ(Field(50, 4, 12), "1000.0 cps  ");
    // A long rate is not cut.
    ShowProgress(123456789, 200000000);
    EXPECT_EQ(Field(50, 4, 16), "123456789.0 cps ");
}

TEST_F(StatusWindowTest, MessageHistoryKeepsTheLastTwenty) {
    // One more than the history holds: the first message drops out, the others move down one place
    // and the newest takes index 19. MessageCount still counts all 21.
    for (int i = 1; i <= 21; ++i) ShowMessage("Message " + std::to_string(i));
    EXPECT_EQ(Status.MessageHistoryCount, 20);
    EXPECT_EQ(Status.MessageCount, 21);
    EXPECT_EQ(Status.MessageHistory[0], "Message 2");
    EXPECT_EQ(Status.MessageHistory[19], "Message 21");
    // One cell wider than the field, to see that column 75 stays blank.
    EXPECT_EQ(Field(50, 5, 26), "Message 21                ");

    // Longer than both limits, which differ: the history keeps 40 characters and the screen shows
    // 25.
    const std::string longText(50, 'x');
    ShowMessage(longText);
    EXPECT_EQ(Status.MessageHistory[19], std::string(40, 'x'));
    EXPECT_EQ(Field(50, 5, 26), std::string(25, 'x') + " ");
    EXPECT_EQ(Colour(50, 5), 15);
}

// The counter is eight bits wide and returns to 0 after 255, whereas the history count stops at
// 20. MessageCount therefore cannot tell whether any message was shown.
TEST_F(StatusWindowTest, MessageCountWrapsAt256) {
    for (int i = 0; i < 256; ++i) ShowMessage("x");
    EXPECT_EQ(Status.MessageCount, 0);
    EXPECT_EQ(Status.MessageHistoryCount, 20);
}

TEST_F(StatusWindowTest, ErrorAndFubarInAnyCaseSoundTheErrorEffect) {
    // Selects the effect that raises bellCount, as the other effects could not be seen here.
    CfgSetByte(CfgSoundError, kBellEffect);
    struct Case {
        const char* text;
        bool sounds;
    } cases[] = {
        {"Transfer error", true},   {"ERROR in data", true}, {"eRrOr", true},
        {"Header is FUBAR ", true}, {"fubar", true},         {"Receiving data", false},
        {"Err or", false},
    };
    for (const Case& c : cases) {
        // The counter runs on through the loop, so each case compares with its own starting value.
        // "Err or" must stay silent because the word has to be unbroken.
        uint32_t bells = Screen.bellCount;
        ShowMessage(c.text);
        EXPECT_EQ(Screen.bellCount != bells, c.sounds) << c.text;
    }
}

// Covers both ends of the GAME range, 200 and 219, and the codes just outside the known ones, 199
// and 231, which fall back to the peer's version text. Codes 228 to 230 behave differently and
// have their own test.
TEST_F(StatusWindowTest, ActivityTextsByPeerCode) {
    struct Case {
        uint8_t code;
        const char* text;
    } cases[] = {
        {200, "GAME            "}, {219, "GAME            "}, {220, "TLIST           "},
        {221, "RLIST           "}, {222, "SDOS            "}, {223, "PARAM           "},
        {224, "VIEW            "}, {225, "MESG            "}, {226, "CHAT            "},
        {227, "GAME            "}, {199, "Normal Zmodem   "}, {231, "Normal Zmodem   "},
        {255, "Normal Zmodem   "},
    };
    for (const Case& c : cases) {
        Intake.PeerActivity = c.code;
        ShowRemoteActivity();
        // The cast prints the code as a number, since a uint8_t would be streamed as a character.
        EXPECT_EQ(Field(50, 7, 16), c.text) << int(c.code);
        EXPECT_EQ(Colour(50, 7), 15) << int(c.code);
    }
}

TEST_F(StatusWindowTest, AbortWritesEightCellsAndPageCodesLeaveTheField) {
    Peer.PeerMajor = 1;
    Peer.PeerMinor = 60;
    // The version has to be drawn first: ABORT then covers the eight cells of "Kobalin " and
    // leaves "ver 1.60" standing, which proves how far it writes.
    ShowRemoteActivity();
    Intake.PeerActivity = 229;
    ShowRemoteActivity();
    EXPECT_EQ(Field(50, 7, 16), "ABORT   ver 1.60");
    // With no page requested, these two codes draw nothing, so the earlier text remains.
    for (uint8_t code : {228, 230}) {
        Intake.PeerActivity = code;
        ShowRemoteActivity();
        EXPECT_EQ(Field(50, 7, 16), "ABORT   ver 1.60") << int(code);
    }
}

TEST_F(StatusWindowTest, ChatInTheChatColourWhileRemoteTextArrives) {
    Intake.PeerActivity = 226;
    Intake.NewRemoteText = true;
    ShowRemoteActivity();
    EXPECT_EQ(CellAt(50, 7).attr, 0x80 | (kBlue << 4) | 13);  // 141: light magenta, blinking
    // Compares the whole attribute, so the blink bit must be gone as well as the chat colour.
    Intake.NewRemoteText = false;
    ShowRemoteActivity();
    EXPECT_EQ(CellAt(50, 7).attr, (kBlue << 4) | 15);
}

TEST_F(StatusWindowTest, PeerVersionWithAndWithoutMinor) {
    Peer.PeerMajor = 1;
    Peer.PeerMinor = 60;
    ShowRemoteActivity();
    EXPECT_EQ(Field(50, 7, 16), "Kobalin ver 1.60");
    // A minor of 255 means that it is not known and is shown as x.
    Peer.PeerMinor = 255;
    ShowRemoteActivity();
    EXPECT_EQ(Field(50, 7, 16), "Kobalin ver 1.x ");
    // A major of 0 decides alone: the minor is still 255 here, yet no version is shown.
    Peer.PeerMajor = 0;
    ShowRemoteActivity();
    EXPECT_EQ(Field(50, 7, 16), "Normal Zmodem   ");
}

// Code 230 draws nothing by itself, so the text and sounds seen here come from the page display.
TEST_F(StatusWindowTest, PageDisplaySoundsTenTimesThreeSecondsApart) {
    CfgSetByte(CfgSoundPage, kBellEffect);
    Intake.PeerActivity = 230;
    Intake.PageAlertRequest = true;
    uint32_t bells = Screen.bellCount;

    ShowRemoteActivity();  // the first sound plays at once
    // The request is used up by the first call. Left set, it would restart the display on each
    // call and the count would never reach ten.
    EXPECT_FALSE(Intake.PageAlertRequest);
    EXPECT_EQ(Field(50, 7, 16), "PAGE            ");
    EXPECT_EQ(CellAt(50, 7).attr, 0x80 | (kBlue << 4) | 13);
    EXPECT_EQ(Screen.bellCount - bells, 1u);
    ShowRemoteActivity();  // not yet 3 seconds later
    EXPECT_EQ(Screen.bellCount - bells, 1u);

    // Nine steps of three seconds bring the sounds from 1 to 10, 27 seconds after the first.
    for (int sound = 2; sound <= 10; ++sound) {
        ShiftClock(3);
        ShowRemoteActivity();
        EXPECT_EQ(Screen.bellCount - bells, static_cast<uint32_t>(sound));
        EXPECT_EQ(Status.PageSounds, sound);
    }
    // The tenth sound itself ends the display, without waiting another three seconds.
    EXPECT_FALSE(Status.PageDisplay);
    ShiftClock(3);
    // A code with a text of its own shows that the field goes back to the peer's activity once the
    // page is over.
    Intake.PeerActivity = 222;
    ShowRemoteActivity();
    EXPECT_EQ(Screen.bellCount - bells, 10u);
    EXPECT_EQ(Field(50, 7, 16), "SDOS            ");
}

TEST_F(StatusWindowTest, ANewPageRestartsTheDisplay) {
    Intake.PageAlertRequest = true;
    ShowRemoteActivity();
    ShiftClock(3);
    ShowRemoteActivity();
    EXPECT_EQ(Status.PageSounds, 2);
    // Asked for while the first display still runs. The count falls to 1 rather than rising to 3,
    // and no clock shift is needed because a new page sounds at once.
    Intake.PageAlertRequest = true;
    ShowRemoteActivity();
    EXPECT_EQ(Status.PageSounds, 1);
    EXPECT_TRUE(Status.PageDisplay);
}

}  // namespace
