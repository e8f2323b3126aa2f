#include "sdos/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "remote/list_screens.h"
#include "platform/clock.h"
#include "remote/operator_menu.h"
#include "tests/support/sdos.h"

namespace {

namespace fs = std::filesystem;
using sdostest::Row;
using sdostest::SdosTest;
using sdostest::WorkAreaDump;

TEST(SdosSplit, WordAndArgumentAtTheFirstSeparator) {
    struct Case {
        const char* line;
        const char* word;
        const char* arg;
    } cases[] = {
        {"DIR/W", "DIR", "/W"},
        {"CD..", "CD", ".."},
        {"CD\\UTIL", "CD", "\\UTIL"},
        {"DIR A:", "DIR", "A:"},
        {"DIR*.*", "DIR", "*.*"},
        {"CD\\", "CD", "\\"},
        {"TYPE\\AUTOEXEC.BAT", "TYPE", "\\AUTOEXEC.BAT"},
        {"TYPE  A.TXT", "TYPE", " A.TXT"},
        {"  VOL  ", "VOL", ""},
        {"\\DIR", "", "\\DIR"},
        {"C:", "C:", ""},
        {"C: X", "C:", "X"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string word, arg;
        SplitSdosLine(c.line, &word, &arg);
        EXPECT_EQ(word, c.word) << c.line;
        EXPECT_EQ(arg, c.arg) << c.line;
    }
}

TEST(SdosNormalDir, ResolvesComponentsAndStopsAtTheRoot) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"\\util\\new", true, "\\UTIL\\NEW"}, {"\\UTIL\\.\\NEW\\..", true, "\\UTIL"},
        {"\\", true, ""},                      {"", true, ""},
        {"\\..", false, ""},                   {"\\A\\..\\..", false, ""},
        {"/x//y/", true, "\\X\\Y"},
    };
    for (const Case& c : cases) {
        std::string out = "unset";
        EXPECT_EQ(SdosNormalDir(c.in, &out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

TEST_F(SdosTest, EnteringShowsThePromptWithThePath) {
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionSdos);
    EXPECT_EQ(Row(1), "W:\\>_");
    CfgSetByte(CfgSdosPromptPath, 0);
    Command("");
    EXPECT_EQ(Row(2), "W>_");
}

TEST_F(SdosTest, PromptAndTypedTextUseTheirColours) {
    CfgSetByte(CfgColourSdosPrompt, 3);
    CfgSetByte(CfgColourSdosTyped, 14);
    CfgSetByte(CfgColourSdosOutput, 17);  // 17: colour 1, blinking
    Command("");
    Type("X");
    const int row = Startup.WorkArea.top + 1;
    EXPECT_EQ(CellAt(2, row).attr & 0x0F, 3);
    EXPECT_EQ(CellAt(6, row).ch, 'X');
    EXPECT_EQ(CellAt(6, row).attr & 0x0F, 14);
    Type("\r");
    EXPECT_EQ(TextAttr() & 0x8F, 0x07) << "the editor gives back the attribute it found";
}

TEST_F(SdosTest, ReplayTypesThePreviousLineFromTheCurrentLength) {
    Command("DIR");
    Type("D");
    SdosFunctionKey();  // F3 while active
    EXPECT_EQ(Sdos.Line, "DDIR");
    // As long as the previous line: nothing.
    SdosFunctionKey();
    EXPECT_EQ(Sdos.Line, "DDIR");
    Type("\x03");
    SdosFunctionKey();
    EXPECT_EQ(Sdos.Line, "DIR") << "an empty line replays all of it";
    Type("\b\b\b");
    Command("");
    SdosFunctionKey();
    EXPECT_EQ(Sdos.Line, "") << "Enter on an empty line empties the template";
}

TEST_F(SdosTest, LineEditorKeepsOneHundredTwentyEightCharacters) {
    const std::string line(129, 'A');
    Type(line);
    EXPECT_EQ(Sdos.Line.size(), 128u);
    // Echoed all the same. The mark written in the last column moves the
    // cursor to the next row, as the console did, and stays there.
    EXPECT_EQ(Row(1), "W:\\>" + std::string(72, 'A') + "_");
    EXPECT_EQ(Row(2), std::string(129 - 72, 'A') + "_");
    Type("\b");
    EXPECT_EQ(Sdos.Line, std::string(127, 'A'));
    EXPECT_EQ(Row(2), std::string(129 - 73, 'A') + "_");
}

TEST_F(SdosTest, CtrlCDiscardsTheLine) {
    Type("DIR\x03");
    EXPECT_EQ(Row(1), "W:\\>DIR^C");
    EXPECT_EQ(Row(2), "W:\\>_");
    EXPECT_EQ(Sdos.Line, "");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
}

TEST_F(SdosTest, DriveChangeTakesTheLetterAloneAndIsNotTested) {
    Command("c:");
    EXPECT_EQ(Sdos.Drive, 'C');
    Command("Q:");
    EXPECT_EQ(Sdos.Drive, 'Q');
    Command("W: X");
    EXPECT_EQ(Sdos.Drive, 'Q') << "with an argument it does nothing";
    Command("W:");
    EXPECT_EQ(Sdos.Drive, 'W');
    // An unknown word and "\DIR" give no message: the prompt comes back.
    ClrScr();
    Command("FROB");
    Command("\\DIR");
    EXPECT_EQ(WorkAreaDump().substr(0, 30), "FROB\nW:\\>\\DIR\nW:\\>_\n" + std::string(10, '\n'));
}

TEST_F(SdosTest, ResolvePathTakesDirectoriesIntoTheDirectoryPart) {
    MakeDir("UTIL/NEW");
    Make("UTIL/a.txt", "x");
    SdosDirOf('W') = "\\UTIL";
    struct Case {
        const char* arg;
        char drive;
        const char* dir;
        const char* name;
    } cases[] = {
        {"", 'W', "\\UTIL\\", "*.*"},
        {"NEW", 'W', "\\UTIL\\NEW\\", "*.*"},
        {"A.TXT", 'W', "\\UTIL\\", "A.TXT"},
        {"\\UTIL", 'W', "\\UTIL\\", "*.*"},
        {"\\UTIL\\NEW\\X.*", 'W', "\\UTIL\\NEW\\", "X.*"},
        {"\\", 'W', "\\", "*.*"},
        {"W:NEW", 'W', "\\UTIL\\NEW\\", "*.*"},
        {"Q:X.TXT", 'Q', "\\", "X.TXT"},
        {"MISSING\\X", 'W', "\\UTIL\\MISSING\\", "X"},
    };
    for (const Case& c : cases) {
        const SdosPath p = ResolveSdosPath(c.arg);
        EXPECT_EQ(p.drive, c.drive) << c.arg;
        EXPECT_EQ(p.dir, c.dir) << c.arg;
        EXPECT_EQ(p.name, c.name) << c.arg;
    }
}

TEST_F(SdosTest, HelpListsTheCommandsAndReadsSections) {
    Command("HELP");
    EXPECT_EQ(Row(2), "Help is available on the following commands:");
    EXPECT_EQ(Row(6), "    ZIPVIEW  DEBUG       BROWSE");
    EXPECT_EQ(Row(8), "To get help on a certain command, use \"HELP <command name>\"");
    EXPECT_EQ(Row(10), "W:\\>_");

    // The help file is read from the process's directory, not SDOS's.
    const std::string cwd = fs::current_path();
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);
    ClearWorkArea();
    Command("HELP DIR");
    EXPECT_EQ(WorkAreaDump().substr(0, 41), "HELP DIR\nCannot open help file.\n\n\nW:\\>_\n\n");
    Make("kobalin.hlp",
         "before any header\r\n:dir\r\nLists files.\r\n:CD\r\nChanges.\r\n:DIR \r\nNever.\r\n"
         ":DIR\r\nAgain.\r\n");
    ClearWorkArea();
    Command("help dir");
    EXPECT_EQ(WorkAreaDump().substr(0, 44), "help dir\n\nLists files.\nAgain.\n\nW:\\>_\n\n\n\n\n\n\n\n");
    ClearWorkArea();
    Command("HELP XYZ");
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(Row(3), "Could not find information on that command.");
    EXPECT_EQ(Row(4), "");
    EXPECT_EQ(Row(5), "W:\\>_");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(SdosTest, CdAndDriveChangesLeaveTheProcessDirectoryAlone) {
    MakeDir("UTIL");
    const std::string before = fs::current_path();
    Command("CD UTIL");
    Command("C:");
    Command("W:");
    EXPECT_EQ(SdosDirOf('W'), "\\UTIL");
    EXPECT_EQ(fs::current_path().string(), before);
}

TEST_F(SdosTest, ResetStartsFromTheProcessDrive) {
    const std::string cwd = fs::current_path();
    ASSERT_EQ(chdir(Path("").c_str()), 0);
    MakeDir("Sub");
    ASSERT_EQ(chdir(Path("Sub").c_str()), 0);
    SdosReset();
    EXPECT_EQ(Sdos.Drive, 'W');
    EXPECT_EQ(SdosDirOf('W'), "\\SUB");
    EXPECT_EQ(Sdos.Buffer.size(), 3584u);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(SdosTest, PendingStepsRunFromTheOperatorPoll) {
    for (int i = 0; i < 3; ++i) Make("F" + std::to_string(i), "x");
    Type("DIR\r");
    EXPECT_EQ(::OperatorMenu.SdosPending, SdosDirEntry);
    EXPECT_TRUE(OperatorWorkPending());
    KeyPush(0, 68);  // F10 waits: a pending command keeps the keys
    for (int i = 0; i < 10 && SdosStepPending(); ++i) PollOperatorKeys();
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_EQ(::OperatorMenu.ActiveFunction, FunctionSdos);
    EXPECT_TRUE(KeyPressed()) << "the key is still waiting";
}

}  // namespace

namespace {

// The poll's share of the time: one step right after the last poll, the
// rest of a copy after a long wait, and never past a step that waits for a key.
TEST_F(SdosTest, PollRunsMoreStepsTheLongerSinceTheLastOne) {
    ClockFakeMonotonicForTest(true);
    Make("SRC.BIN", support::RandomBytes(100 * 256 + 10, 4));
    Type("COPY SRC.BIN DST.BIN\r");
    Sdos.LastPollUs = MonotonicUs();
    SdosPoll();  // no time has passed: one block
    ASSERT_EQ(::OperatorMenu.SdosPending, SdosCopyBlock);
    EXPECT_EQ(Row(2), "256 bytes copied.");
    DelayMs(100);
    SdosPoll();
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_EQ(support::ReadFile(Path("DST.BIN")), support::ReadFile(Path("SRC.BIN")));

    std::string text;
    for (int i = 0; i < 40; ++i) text += "t\r\n";
    Make("T.TXT", text);
    Type("TYPE T.TXT\r");
    DelayMs(100);
    SdosPoll();
    EXPECT_EQ(::OperatorMenu.SdosPending, SdosTypePager) << "the pager waits for its key";
    ClockFakeMonotonicForTest(false);
}

}  // namespace
