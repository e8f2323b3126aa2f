#include "sdos/viewers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/keyboard.h"
#include "tests/support/sdos.h"

namespace {

namespace fs = std::filesystem;
using sdostest::Row;
using sdostest::SdosTest;
using sdostest::WorkAreaDump;

class SdosViewerTest : public SdosTest {
   protected:
    std::string Output(const std::string& line) {
        ClearWorkArea();
        Command(line);
        return Row(2);
    }
};

TEST_F(SdosViewerTest, ArgumentTestsOfTheThreeViewers) {
    MakeDir("UTIL");
    struct Case {
        const char* command;
        const char* message;
    } cases[] = {
        {"BROWSE", "No filename specified."},
        {"ZIPVIEW", "No filename specified."},
        {"DEBUG", "No filename specified."},
        {"BROWSE *.TXT", "Browse cannot process wildcards."},
        {"ZIPVIEW A?.ZIP", "Zipview cannot process wildcards."},
        {"DEBUG UTIL", "Debug cannot process wildcards."},
        {"BROWSE NONE.TXT", "Cannot find that file."},
        {"ZIPVIEW NONE.ZIP", "Cannot find that file."},
        {"DEBUG NONE.BIN", "Cannot find that file."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Output(c.command), c.message) << c.command;
        EXPECT_EQ(Row(3), "") << c.command;
        EXPECT_EQ(Row(4), "W:\\>_") << c.command;
        EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    }
}

TEST_F(SdosViewerTest, DebugOfAHundredByteFile) {
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 7 + 20);
    Make("DATA.BIN", data);
    ASSERT_EQ(chmod(Path("DATA.BIN").c_str(), 0444), 0);  // read only: still shown
    ClearWorkArea();
    Command("DEBUG DATA.BIN");
    ASSERT_EQ(::OperatorMenu.SdosPending, SdosDebugKey);
    std::string screens = WorkAreaDump();
    Keys("I\r");
    Keys("D\r");
    screens += "---\n" + WorkAreaDump();
    ClearWorkArea();
    Keys("d 10\r");
    Keys("\r");  // an empty command gives the help
    screens += "---\n" + WorkAreaDump();
    support::ExpectGoldenFile(sdostest::GoldenPath("debug.txt"), screens);
    Keys("q\r");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_EQ(support::ReadFile(Path("DATA.BIN")), data);
}

TEST_F(SdosViewerTest, DebugCommandEditingAndEscape) {
    Make("X.BIN", "xyz");
    Command("DEBUG X.BIN");
    Keys(std::string(21, 'A'));
    const int row = WhereY();
    EXPECT_EQ(Row(row), "-" + std::string(20, 'A') + "_") << "a 21st character is not taken";
    Keys("\b\b");
    EXPECT_EQ(Row(row), "-" + std::string(18, 'A') + "_");
    Key(0, ScanUp);  // extended keys are ignored
    EXPECT_EQ(Row(row), "-" + std::string(18, 'A') + "_");
    Key(27);
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_EQ(Row(WhereY()), "W:\\>_");
    EXPECT_EQ(Row(WhereY() - 1), "");
}

TEST(SdosDebugValue, HexTextFilledToEightAndReadAsFourBytes) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"10", 0x10},           {"", 0},
        {"ff", 0xFF},           {"123456789", 0x12345678},
        {"DEADBEEF", 0xDEADBEEF}, {"G0", 0xF0},  // G counts as -1: (16 * -1 + 0) mod 256
    };
    for (const Case& c : cases) EXPECT_EQ(SdosDebugHexValue(c.text), c.value) << c.text;
}

TEST_F(SdosViewerTest, BrowseWithoutLineFeedsMovesEightyTwoBytes) {
    Make("FLAT.TXT", std::string(1000, 'a'));
    Command("BROWSE FLAT.TXT");
    ASSERT_EQ(::OperatorMenu.SdosPending, SdosBrowseKey);
    EXPECT_EQ(Row(16), "Use arrows and PGUP/PGDN to scroll. ESC or \"Q\" exits.");
    Key(0, ScanDown);
    EXPECT_EQ(SdosBrowseTop(), 82);
    Key(0, ScanDown);
    EXPECT_EQ(SdosBrowseTop(), 164);
    Key(0, ScanUp);
    EXPECT_EQ(SdosBrowseTop(), 82);
    Key(0, ScanUp);
    EXPECT_EQ(SdosBrowseTop(), 0);
    Key('q');
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
}

TEST_F(SdosViewerTest, BrowseLinesPagesAndTheEndOfTheFile) {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\r\n";
    Make("T.TXT", text);
    Command("BROWSE T.TXT");
    EXPECT_EQ(Row(1), "line 1");
    EXPECT_EQ(Row(14), "line 14");
    Key(0, ScanDown);
    EXPECT_EQ(Row(1), "line 2");
    Key(0, ScanUp);  // from the second line to the first byte
    EXPECT_EQ(SdosBrowseTop(), 0);
    Key(0, ScanPgDn);
    EXPECT_EQ(Row(1), "line 15");
    Key(0, ScanPgDn);
    Key(0, ScanPgDn);
    // The top stops at the start of the last line.
    EXPECT_EQ(Row(1), "line 40");
    EXPECT_EQ(Row(2), "");
    Key(0, ScanDown);
    EXPECT_EQ(Row(1), "line 40");
    Key(0, ScanUp);
    EXPECT_EQ(Row(1), "line 39");
    Key(0, ScanPgUp);
    EXPECT_EQ(Row(1), "line 25");
    Key('x');  // any other key redraws
    EXPECT_EQ(Row(1), "line 25");
    Key(0, ScanF10);
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
}

TEST_F(SdosViewerTest, BrowseRingsTheBellEachDrawAndEndsOnEscapeScans) {
    Make("BELL.TXT", "ding\a\r\n");
    for (uint8_t scan : {uint8_t{27}, uint8_t{113}}) {
        ClearWorkArea();
        Screen.bellCount = 0;
        Command("BROWSE BELL.TXT");
        EXPECT_EQ(Screen.bellCount, 1u);
        Key(0, ScanDown);
        EXPECT_EQ(Screen.bellCount, 2u);
        Key(0, ScanLeft);  // another extended key only redraws
        EXPECT_EQ(Screen.bellCount, 3u);
        Key(0, scan);
        EXPECT_EQ(::OperatorMenu.SdosPending, 0) << int(scan);
    }
}

TEST_F(SdosViewerTest, BrowseServesEveryPositionFromItsBuffer) {
    // A small buffer and a long run of carriage returns: the bytes drawn lie
    // far beyond the buffer filled around the top.
    CfgSetWord(CfgSdosBufferSize, 64);
    SdosReset();
    Sdos.Drive = 'W';
    SdosDirOf('W').clear();
    std::string text = std::string(500, '\r') + "end of the run\r\n";
    for (int i = 0; i < 30; ++i) text += "after " + std::to_string(i) + "\r\n";
    Make("CR.TXT", text);
    Command("BROWSE CR.TXT");
    EXPECT_EQ(Row(1), "end of the run");
    EXPECT_EQ(Row(2), "after 0");
    for (int i = 0; i < 20; ++i) Key(0, ScanDown);
    EXPECT_EQ(Row(1), "after 13");
    for (int i = 0; i < 20; ++i) Key(0, ScanUp);
    EXPECT_EQ(Row(1), "end of the run");
}

}  // namespace
