#include "sdos/dir_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/support/sdos.h"
#include "serial/connection.h"

namespace {

namespace fs = std::filesystem;
using sdostest::Row;
using sdostest::SdosTest;
using sdostest::SetLocalTime;
using sdostest::WorkAreaDump;

// The free space changes from one moment to the next.
std::string MaskFree(const std::string& dump) {
    return std::regex_replace(dump, std::regex(" *-?[0-9]+ bytes free"), "<free> bytes free");
}

class SdosDirTest : public SdosTest {
   protected:
    void SetUp() override {
        SdosTest::SetUp();
        CfgSetByte(CfgSdosDirPaged, 0);
    }
    // Files F00 ... of one byte each.
    void MakeFiles(int n) {
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%02d", i);
            Make(name, "x");
        }
    }
    bool NoLabel() { return SdosVolumeLabel('W').empty(); }
    // Lines of the work area that hold a file entry of MakeFiles.
    static int EntryLines() {
        int n = 0;
        for (int row = 1; row <= 16; ++row) n += Row(row).rfind("F", 0) == 0;
        return n;
    }
};

TEST_F(SdosDirTest, FancyListingMatchesItsGolden) {
    if (!NoLabel()) GTEST_SKIP() << "the temporary directory's file system has a label";
    MakeDir("UTIL");
    Make("README", "hello\n");
    Make("KOBALIN.EXE", std::string(1234, 'x'));
    Make("FILES.ZIP", std::string(56789, 'z'));
    Make(".hidden", "h");
    SetLocalTime(Path("UTIL"), 1994, 5, 6, 12, 30);
    SetLocalTime(Path("README"), 2001, 12, 31, 0, 5);
    SetLocalTime(Path("KOBALIN.EXE"), 1995, 1, 2, 13, 5);
    SetLocalTime(Path("FILES.ZIP"), 2024, 10, 9, 23, 59);
    Command("DIR");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    support::ExpectGoldenFile(sdostest::GoldenPath("dir_fancy.txt"), MaskFree(WorkAreaDump()));
    // Colours: the header cyan, the line white, a directory magenta, an
    // archive yellow, a program white, the date green.
    const int top = Startup.WorkArea.top;
    EXPECT_EQ(CellAt(2, top).attr & 0x0F, 3);
    EXPECT_EQ(CellAt(2, top + 1).attr & 0x0F, 15);
    EXPECT_EQ(CellAt(2, top + 1).ch, 205);
    for (int row = top + 2; row < top + 6; ++row) {
        const std::string text = ScreenRowText(row).substr(1);
        int want = 7;
        if (text.rfind("UTIL", 0) == 0) want = 5;
        if (text.rfind("FILES", 0) == 0) want = 14;
        if (text.rfind("KOBALIN", 0) == 0) want = 15;
        EXPECT_EQ(CellAt(2, row).attr & 0x0F, want) << text;
        EXPECT_EQ(CellAt(25, row).attr & 0x0F, 2) << text;
    }
}

TEST_F(SdosDirTest, PlainListingMatchesItsGolden) {
    if (!NoLabel()) GTEST_SKIP() << "the temporary directory's file system has a label";
    CfgSetByte(CfgSdosFancyDir, 0);
    CfgSetByte(CfgSdosDirTimes, 0);
    MakeDir("SUB");
    Make("SUB/NOTES.TXT", "abc");
    Make("SUB/NEWS", "");
    SetLocalTime(Path("SUB/NOTES.TXT"), 1999, 3, 4, 9, 7);
    SetLocalTime(Path("SUB/NEWS"), 2000, 1, 1, 0, 0);
    Command("DIR SUB");
    support::ExpectGoldenFile(sdostest::GoldenPath("dir_plain.txt"), MaskFree(WorkAreaDump()));
}

TEST_F(SdosDirTest, DateTimeAndTransferColumns) {
    struct Case {
        int year, hour, minute;
        int64_t size;
        uint16_t speed;
        const char* date;
        const char* time;
        const char* transfer;
    } cases[] = {
        {2001, 12, 30, 1440000, 2400, "101", "12:30a", "01:40:00"},
        {1999, 0, 5, 0, 2400, "99", " 0:05a", "    0:00"},
        {2024, 13, 5, 180, 24, "124", " 1:05p", "    1:15"},
        {2024, 23, 59, 1000, 0, "124", "11:59p", "    0:00"},
    };
    for (const Case& c : cases) {
        Make("A.TXT", std::string(static_cast<size_t>(c.size), 'a'));
        SetLocalTime(Path("A.TXT"), c.year, 7, 4, c.hour, c.minute);
        SetLinkSpeed(c.speed);
        ClearWorkArea();
        Command("DIR /T A.TXT");
        const std::string line = Row(3);
        EXPECT_EQ(
            line.substr(0, 23), "A        TXT " +
                                    [&] {
                                        char b[12];
                                        std::snprintf(b, sizeof b, "%8lld  ",
                                                      static_cast<long long>(c.size));
                                        return std::string(b);
                                    }())
            << line;
        EXPECT_EQ(line.substr(23),
                  std::string(" 7-04-") + c.date + "  " + c.time + " " + c.transfer)
            << line;
    }
}

TEST_F(SdosDirTest, PagesHoldTwelveAfterPlainThirteenAfterFancyThenFifteen) {
    CfgSetByte(CfgSdosDirPaged, 1);
    MakeFiles(40);
    for (bool fancy : {false, true}) {
        CfgSetByte(CfgSdosFancyDir, fancy ? 1 : 0);
        ClearWorkArea();
        Command("DIR");
        ASSERT_EQ(::OperatorMenu.SdosPending, SdosDirPager);
        EXPECT_EQ(EntryLines(), fancy ? 13 : 12);
        EXPECT_EQ(Row(16), "[C]ontinue or [S]top ? _");
        Key('x');  // ignored
        EXPECT_EQ(::OperatorMenu.SdosPending, SdosDirPager);
        Key('c');
        ASSERT_EQ(::OperatorMenu.SdosPending, SdosDirPager);
        // The next page begins on the pager's line: 15 entries fill the area.
        EXPECT_EQ(EntryLines(), 16 - 1);
        EXPECT_EQ(Row(16), "[C]ontinue or [S]top ? _");
        Key('S');
        EXPECT_EQ(::OperatorMenu.SdosPending, 0);
        EXPECT_EQ(Row(16), "W:\\>_");
        EXPECT_EQ(WorkAreaDump().find("File(s)"), std::string::npos) << "stop shows no totals";
    }
    // Enter continues too, up to the totals.
    ClearWorkArea();
    Command("DIR /W");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0) << "the wide listing does not pause";
    Command("DIR");
    for (int i = 0; i < 5 && ::OperatorMenu.SdosPending == SdosDirPager; ++i) Key('\r');
    EXPECT_NE(WorkAreaDump().find("       40 File(s)"), std::string::npos) << WorkAreaDump();
}

TEST_F(SdosDirTest, HiddenAndSystemEntriesNeitherShowNorCount) {
    CfgSetByte(CfgSdosDirPaged, 1);
    CfgSetByte(CfgSdosFancyDir, 0);
    MakeFiles(12);
    for (int i = 0; i < 5; ++i) Make(".h" + std::to_string(i), "x");
    ASSERT_EQ(mkfifo(Path("PIPE").c_str(), 0600), 0);
    Command("DIR");
    EXPECT_EQ(EntryLines(), 12);
    EXPECT_EQ(::OperatorMenu.SdosPending, 0) << "12 entries fit the first page with its totals";
    EXPECT_NE(WorkAreaDump().find("       12 File(s)"), std::string::npos);
    EXPECT_EQ(WorkAreaDump().find("PIPE"), std::string::npos);
}

TEST_F(SdosDirTest, WideListingFiveToALineCountingDirectories) {
    if (!NoLabel()) GTEST_SKIP() << "the temporary directory's file system has a label";
    MakeFiles(5);
    MakeDir("DOCS");
    Make("TOOL.EXE", "x");
    Command("DIR /W");
    support::ExpectGoldenFile(sdostest::GoldenPath("dir_wide.txt"), MaskFree(WorkAreaDump()));
    EXPECT_NE(WorkAreaDump().find("        7 File(s)"), std::string::npos);
    // The long listing counts files only.
    ClearWorkArea();
    Command("DIR");
    EXPECT_NE(WorkAreaDump().find("        6 File(s)"), std::string::npos);
}

TEST_F(SdosDirTest, NothingFoundAndASubdirectoryOrAFileAsArgument) {
    MakeDir("UTIL");
    Make("UTIL/INNER.TXT", "x");
    Make("UTIL2", "x");
    CfgSetByte(CfgSdosFancyDir, 0);
    Command("DIR *.BAK");
    EXPECT_NE(WorkAreaDump().find("File not found\n\nW:\\>_"), std::string::npos);
    ClearWorkArea();
    Command("DIR UTIL");
    EXPECT_EQ(Row(4), " Directory of  W:\\UTIL");
    EXPECT_EQ(Row(6).substr(0, 12), "INNER    TXT");
    ClearWorkArea();
    Command("DIR UTIL2");
    EXPECT_EQ(Row(4), " Directory of  W:\\");
    EXPECT_EQ(Row(6).substr(0, 5), "UTIL2");
}

TEST_F(SdosDirTest, CdShowsAndChangesTheDirectoryOfADrive) {
    MakeDir("UTIL/NEW");
    Make("FILE.TXT", "x");
    struct Case {
        const char* command;
        const char* message;  // first output line
        const char* after;    // W's directory afterwards
    } cases[] = {
        {"CD", "W:\\", ""},
        {"CD ..", "Invalid drive or path.", ""},
        {"CD UTIL", "", "\\UTIL"},
        {"CD", "W:\\UTIL", "\\UTIL"},
        {"CD NEW\\", "", "\\UTIL\\NEW"},
        {"CD..", "", "\\UTIL"},
        {"CD \\", "", ""},
        {"CD \\UTIL\\NEW", "", "\\UTIL\\NEW"},
        {"CD W:\\", "", ""},
        {"CD FILE.TXT", "Invalid drive or path.", ""},
        {"CD MISSING", "Invalid drive or path.", ""},
        {"CD Q:\\", "Invalid drive or path.", ""},
        {"CD W:UTIL", "", "\\UTIL"},
        {"CD W:", "W:\\UTIL", "\\UTIL"},
    };
    for (const Case& c : cases) {
        ClearWorkArea();
        Command(c.command);
        EXPECT_EQ(Row(2), c.message) << c.command;
        EXPECT_EQ(SdosDirOf('W'), c.after) << c.command;
        EXPECT_EQ(Sdos.Drive, 'W');
    }
}

TEST_F(SdosDirTest, MdAndRdWithTheirMessages) {
    MakeDir("FULL/INNER");
    Make("FULL/A.TXT", "x");
    MakeDir("ONLYDIRS/D");
    struct Case {
        const char* command;
        const char* message;
    } cases[] = {
        {"MD NEW", ""},
        {"MD NEW", "Directory already exists!"},
        {"MD", "Directory already exists!"},
        {"MD MISSING\\X", "Operation failed."},
        {"RD NEW", ""},
        {"RD FULL", "Directory is not empty!"},
        {"RD ONLYDIRS", "Operation failed."},
        {"RD \\", "Invalid directory name!"},
    };
    for (const Case& c : cases) {
        ClearWorkArea();
        Command(c.command);
        EXPECT_EQ(Row(2), c.message) << c.command;
    }
    EXPECT_FALSE(fs::exists(Path("NEW")));
    EXPECT_TRUE(fs::exists(Path("FULL/INNER")));
    // No argument: the SDOS directory itself, refused while it holds files.
    Command("CD FULL");
    ClearWorkArea();
    Command("RD");
    EXPECT_EQ(Row(2), "Directory is not empty!");
    Command("CD \\ONLYDIRS\\D");
    Command("RD");
    EXPECT_FALSE(fs::exists(Path("ONLYDIRS/D")));
    EXPECT_EQ(SdosDirOf('W'), "\\ONLYDIRS\\D") << "the entry stays until a CD";
}

TEST_F(SdosDirTest, FreeVolAndCls) {
    Command("FREE Q:");
    EXPECT_EQ(Row(2), "There are -1 bytes free on drive Q.");
    ClearWorkArea();
    Command("FREE");
    EXPECT_EQ(Row(2).rfind("There are ", 0), 0u);
    EXPECT_NE(Row(2).find(" bytes free on drive W."), std::string::npos);
    EXPECT_EQ(Row(2).find("-1"), std::string::npos);
    ClearWorkArea();
    Command("VOL Q:");
    EXPECT_EQ(Row(2), "Invalid drive or no volume label.");
    ClearWorkArea();
    Command("VOL A");  // no colon: the SDOS drive
    EXPECT_EQ(Row(2), NoLabel() ? "Invalid drive or no volume label."
                                : " Volume in drive W is " + SdosVolumeLabel('W'));
    Command("CLS");
    EXPECT_EQ(Row(1), "W:\\>_");
    EXPECT_EQ(Row(2), "");
}

}  // namespace
