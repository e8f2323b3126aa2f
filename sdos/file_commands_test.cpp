#include "sdos/file_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/support/sdos.h"
#include "zmodem/receiver.h"

namespace {

namespace fs = std::filesystem;
using sdostest::Row;
using sdostest::SdosTest;
using sdostest::WorkAreaDump;

bool Writable(const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

class SdosFileTest : public SdosTest {
   protected:
    void TearDown() override {
        Receiver.ReceivingName.clear();
        SdosTest::TearDown();
    }
    // One command on a cleared work area; its first output line.
    std::string Output(const std::string& line) {
        ClearWorkArea();
        Command(line);
        return Row(2);
    }
};

TEST_F(SdosFileTest, MessagesOfTheFileCommands) {
    MakeDir("UTIL");
    Make("A.TXT", "abc");
    Make("EMPTY", "");
    Make("B.TXT", "b");
    struct Case {
        const char* command;
        const char* message;
    } cases[] = {
        {"TYPE", "Missing filespec."},
        {"TYPE *.TXT", "Invalid filespec."},
        {"TYPE UTIL", "Invalid filespec."},
        {"TYPE NONE.TXT", "File does not exist."},
        {"TYPE EMPTY", "File is zero-length."},
        {"COPY A.TXT", "Invalid number of parameters."},
        {"COPY", "Invalid number of parameters."},
        {"COPY *.TXT X", "SDOS cannot process wildcard copies."},
        {"COPY A.TXT UTIL", "SDOS cannot process wildcard copies."},
        {"COPY A.TXT \\UTIL", "SDOS cannot process wildcard copies."},
        {"COPY A.TXT A.TXT", "File cannot be copied onto itself."},
        {"COPY A.TXT .\\A.TXT", "File cannot be copied onto itself."},
        {"COPY A.TXT UTIL\\..\\a.txt", "File cannot be copied onto itself."},
        {"COPY NONE.TXT X", "Error opening input file."},
        {"COPY A.TXT MISSING\\X", "Error opening output file."},
        {"COPY CON UTIL", "Invalid filename."},
        {"REN A.TXT", "Invalid number of parameters."},
        {"REN A.* B", "SDOS cannot process wildcard renames."},
        {"REN A.TXT A.TXT", "File cannot be renamed to itself."},
        {"REN A.TXT UTIL", "SDOS cannot process wildcard renames."},
        {"REN A.TXT B.TXT", "File \"W:\\B.TXT\" already exists."},
        {"REN A.TXT Q:B.TXT", "Cannot rename across drives."},
        {"REN NONE.TXT C.TXT", "Rename operation failed."},
        {"DEL *.BAK", "No files match specification!"},
        {"DELNUL *.TXT", "No files match specification!"},
        {"ATTRIB *.BAK", "No files match specification!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Output(c.command), c.message) << c.command;
        EXPECT_EQ(::OperatorMenu.SdosPending, 0) << c.command;
        EXPECT_EQ(Row(3), "") << c.command;
        EXPECT_EQ(Row(4), "W:\\>_") << c.command;
    }
    EXPECT_EQ(support::ReadFile(Path("A.TXT")), "abc");
}

TEST_F(SdosFileTest, AttribShowsAndChangesAttributes) {
    Make("A.TXT", "a");
    Make(".PROFILE", "p");
    Make("README", "r");
    EXPECT_EQ(Output("ATTRIB +R A.TXT"), "A        .TXT  ARCHIVE  READONLY");
    EXPECT_FALSE(Writable(Path("A.TXT")));
    EXPECT_EQ(Output("ATTRIB +R -R A.TXT"), "A        .TXT  ARCHIVE");
    EXPECT_TRUE(Writable(Path("A.TXT")));
    // No argument: every file of the directory, hidden ones too.
    ClearWorkArea();
    Command("ATTRIB");
    EXPECT_EQ(Row(2), "         .PROF ARCHIVE  HIDDEN") << "cut to the columns";
    EXPECT_EQ(Row(3), "A        .TXT  ARCHIVE");
    EXPECT_EQ(Row(4), "README         ARCHIVE");
    EXPECT_EQ(Row(5), "");
}

TEST_F(SdosFileTest, TypeShowsBellsAsDotsAndSkipsCtrlZ) {
    Make("BELL.TXT", "ring\a\abell\x1a after\r\n");
    ASSERT_EQ(chmod(Path("BELL.TXT").c_str(), 0444), 0);
    Command("TYPE BELL.TXT");
    EXPECT_EQ(Row(1), "ring..bell after");
    EXPECT_EQ(Row(2), "[C]ontinue or [S]top_");
    EXPECT_EQ(Screen.bellCount, 0u);
    Key('c');
    EXPECT_EQ(::OperatorMenu.SdosPending, 0) << "continuing from the last page ends it";
    EXPECT_EQ(Row(3), "W:\\>_");
}

TEST_F(SdosFileTest, TypePagesMatchTheirGolden) {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "Line " + std::to_string(i) + " of the text\r\n";
    text += std::string(100, 'w');  // wraps, no line end
    Make("LONG.TXT", text);
    CfgSetWord(CfgSdosBufferSize, 64);  // pages cross many buffer refills
    SdosReset();
    Sdos.Drive = 'W';
    SdosDirOf('W').clear();
    Command("TYPE LONG.TXT");
    std::string pages = WorkAreaDump();
    Key('x');  // ignored
    EXPECT_EQ(::OperatorMenu.SdosPending, SdosTypePager);
    for (int i = 0; i < 3 && ::OperatorMenu.SdosPending == SdosTypePager; ++i) {
        Key('\r');
        pages += "--- page\n" + WorkAreaDump();
    }
    support::ExpectGoldenFile(sdostest::GoldenPath("type_pages.txt"), pages);
}

TEST_F(SdosFileTest, TypeStopClosesTheFile) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "x\r\n";
    Make("T.TXT", text);
    Command("TYPE T.TXT");
    Key('s');
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_EQ(Row(16), "W:\\>_");
    // The next TYPE starts from the beginning again.
    Command("TYPE T.TXT");
    EXPECT_EQ(Row(1), "x");
}

TEST_F(SdosFileTest, CopyOfExactlyTwoBlocksTakesThreeSteps) {
    const std::string data = support::RandomBytes(512, 7);
    Make("SRC.BIN", data);
    ASSERT_EQ(chmod(Path("SRC.BIN").c_str(), 0444), 0);  // read only is enough
    Type("COPY SRC.BIN DST.BIN\r");
    ASSERT_EQ(::OperatorMenu.SdosPending, SdosCopyBlock);
    EXPECT_EQ(Row(2), "_ bytes copied") << "the editor's mark lands on the count";
    int steps = 0;
    std::vector<std::string> counts;
    while (::OperatorMenu.SdosPending == SdosCopyBlock && steps < 10) {
        SdosStep();
        ++steps;
        counts.push_back(Row(2));
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(counts[0], "256 bytes copied.");
    EXPECT_EQ(counts[1], "512 bytes copied.");
    EXPECT_EQ(counts[2], "Copy completed.");
    EXPECT_EQ(Row(4), "W:\\>_");
    EXPECT_TRUE(support::SameBytes(support::ReadFile(Path("DST.BIN")), data));
}

TEST_F(SdosFileTest, CopyIntoASubdirectoryAndOverAnExistingFile) {
    MakeDir("UTIL");
    const std::string data = support::RandomBytes(5000, 3);
    Make("SRC.BIN", data);
    Make("UTIL/OLD.BIN", std::string(9000, 'o'));
    Command("COPY SRC.BIN UTIL\\OLD.BIN");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_TRUE(support::SameBytes(support::ReadFile(Path("UTIL/OLD.BIN")), data));
    // A block size above the buffer is lowered to it.
    CfgSetWord(CfgSdosCopyBlock, 60000);
    Type("COPY SRC.BIN \\UTIL\\NEW.BIN\r");
    int steps = Drain();
    EXPECT_EQ(CfgWord(CfgSdosCopyBlock), 3584);
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(support::SameBytes(support::ReadFile(Path("UTIL/NEW.BIN")), data));
}

TEST_F(SdosFileTest, CopyStopsWithBothFilesClosedWhenAWriteFails) {
    Make("SRC.BIN", std::string(2000, 's'));
    // A file size limit makes the write past 1000 bytes fail (EFBIG).
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Command("COPY SRC.BIN DST.BIN");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_NE(WorkAreaDump().find("Error writing output file.\n\nW:\\>_"), std::string::npos)
        << WorkAreaDump();
    EXPECT_FALSE(fs::exists(Path("DST.BIN"))) << "a half copy is taken away";
    // Both files are closed: SDOS holds no descriptor of them.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(e.path(), ec);
        EXPECT_EQ(target.string().find(dir_.path.string()), std::string::npos) << target;
    }
}

TEST_F(SdosFileTest, CopyFromTheKeyboard) {
    Command("COPY CON X.TXT");
    ASSERT_EQ(::OperatorMenu.SdosPending, SdosCopyConKey);
    Keys("AB\r");
    Keys("\x01Q\bR\t\r");
    EXPECT_EQ(Row(3), "^AR\t");
    Keys("\x1a\r");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_EQ(support::ReadFile(Path("X.TXT")), "AB\r\n\x01R\t\r\n\x1a\r\n");
    EXPECT_EQ(Row(2), "AB");
    EXPECT_EQ(Row(5), "");
    EXPECT_EQ(Row(6), "W:\\>_");

    Command("COPY CON Y.TXT");
    Keys("partly\r\x03");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_FALSE(fs::exists(Path("Y.TXT"))) << "Ctrl-C leaves no file";
}

TEST_F(SdosFileTest, RenameWithinADriveAndIntoASubdirectory) {
    MakeDir("UTIL");
    Make("A.TXT", "a");
    EXPECT_EQ(Output("REN A.TXT B.TXT"), "W:\\A.TXT renamed to W:\\B.TXT.");
    EXPECT_EQ(support::ReadFile(Path("B.TXT")), "a");
    EXPECT_EQ(Output("REN B.TXT \\UTIL\\C.TXT"), "W:\\B.TXT renamed to W:\\UTIL\\C.TXT.");
    EXPECT_EQ(support::ReadFile(Path("UTIL/C.TXT")), "a");
    EXPECT_FALSE(fs::exists(Path("B.TXT")));
}

TEST_F(SdosFileTest, DeleteAllowanceAndWhatIsNeverDeleted) {
    for (int i = 0; i < 11; ++i) Make("F" + std::to_string(i) + ".DAT", std::string(10, 'd'));
    ClearWorkArea();
    Command("DEL *.DAT");
    EXPECT_EQ(Row(2), "Exceeds maximum deletion allowance (set by KOCONFIG.EXE)");
    EXPECT_EQ(Row(3), "You tried to delete 11 files.");
    EXPECT_EQ(Row(4), "Maximum is 10 files.");
    EXPECT_EQ(Row(5), "");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    // The file being received and a read-only file are not counted.
    Receiver.ReceivingName = "f0.dat";
    ASSERT_EQ(chmod(Path("F1.DAT").c_str(), 0444), 0);
    Make(".HIDDEN.DAT", "h");
    ClearWorkArea();
    Command("DEL *.DAT");
    EXPECT_EQ(Row(2), "9 files(s) consuming 90 bytes will be erased.");
    EXPECT_EQ(Row(3), "Continue with deletion (Y/N) ? _");
    ASSERT_EQ(::OperatorMenu.SdosPending, SdosDelAnswer);
    for (char c : std::string("yx\b\r")) {
        KeyPush(static_cast<uint8_t>(c));
        SdosStep();
    }
    int steps = 0;
    while (::OperatorMenu.SdosPending == SdosDelFile && steps < 20) {
        SdosStep();
        ++steps;
    }
    EXPECT_EQ(steps, 11) << "one entry a step";
    EXPECT_EQ(Row(4), " 9 files deleted.");
    EXPECT_EQ(Row(6), "W:\\>_");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.path)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".HIDDEN.DAT", "F0.DAT", "F1.DAT"}));
}

TEST_F(SdosFileTest, DeleteAsksAndAnythingButYKeepsTheFiles) {
    for (int i = 0; i < 10; ++i) Make("F" + std::to_string(i), "x");
    for (const char* answer : {"N\r", "YES\r", "\x1b"}) {
        ClearWorkArea();
        Command("ERASE F*");
        EXPECT_EQ(Row(2), "10 files(s) consuming 10 bytes will be erased.");
        Keys(answer);
        EXPECT_EQ(::OperatorMenu.SdosPending, 0) << answer;
        EXPECT_EQ(Row(5), "W:\\>_") << answer;
    }
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_.path)) n += e.is_regular_file();
    EXPECT_EQ(n, 10);
}

TEST_F(SdosFileTest, DelNulDeletesOnlyTheEmptyFiles) {
    Make("E1", "");
    Make("E2", "");
    Make("N1", "1");
    Make("N2", "22");
    Make("N3", "333");
    ClearWorkArea();
    Command("DELNUL *.*");
    EXPECT_EQ(Row(2), "2 zero-length files(s) will be erased.");
    EXPECT_EQ(Row(3), "Continue with deletion (Y/N) ? _");
    ASSERT_EQ(::OperatorMenu.SdosPending, SdosDelNulAnswer);
    Keys("Y\r");
    EXPECT_EQ(::OperatorMenu.SdosPending, 0);
    EXPECT_EQ(Row(4), " 2 files deleted.");
    EXPECT_FALSE(fs::exists(Path("E1")));
    EXPECT_FALSE(fs::exists(Path("E2")));
    for (const char* n : {"N1", "N2", "N3"}) EXPECT_TRUE(fs::exists(Path(n))) << n;
}

TEST_F(SdosFileTest, SizeRoundsToDisketteAndFixedDiskUnits) {
    Make("ONE", "1");
    ClearWorkArea();
    Command("SIZE ONE");
    EXPECT_EQ(Row(3), "       1 bytes in     1 file(s)");
    EXPECT_EQ(Row(4), "    1024 bytes required on diskette(s)");
    EXPECT_EQ(Row(5), "    2048 bytes required on fixed disk");
    Make("TWO", std::string(2048, 't'));
    Make("NIL", "");
    ClearWorkArea();
    Command("SIZE");
    EXPECT_EQ(Row(3), "    2049 bytes in     3 file(s)");
    EXPECT_EQ(Row(4), "    3072 bytes required on diskette(s)");
    EXPECT_EQ(Row(5), "    4096 bytes required on fixed disk");
    ClearWorkArea();
    Command("SIZE *.BAK");
    EXPECT_EQ(Row(3), "       0 bytes in     0 file(s)");
}

TEST(SdosDeletable, OnlyPlainFilesThatAreNotBeingReceived) {
    Receiver.ReceivingName = "ABCDEFGHIJKLMNOPQRST";  // cut to 20 by the receiver
    struct Case {
        const char* name;
        uint8_t attr;
        bool deletable;
    } cases[] = {
        {"A.TXT", AttrArchive, true},
        {"A.TXT", AttrArchive | AttrReadOnly, false},
        {".A", AttrArchive | AttrHidden, false},
        {"abcdefghijklmnopqrst", AttrArchive, false},
        {"ABCDEFGHIJKLMNOPQRST.ZIP", AttrArchive, false},
        {"ABCDEFGHIJKLMNOPQRS", AttrArchive, true},
    };
    for (const Case& c : cases) EXPECT_EQ(SdosDeletable(c.name, c.attr), c.deletable) << c.name;
    Receiver.ReceivingName.clear();
}

TEST(SdosSplitTwo, SourceBeforeTheFirstSpaceTargetAfter) {
    struct Case {
        const char* arg;
        const char* source;
        const char* target;
    } cases[] = {
        {"A B", "A", "B"}, {"A  B C", "A", "BC"}, {"A", "A", ""}, {" A B", "", "AB"}, {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string s, t;
        SdosSplitTwo(c.arg, &s, &t);
        EXPECT_EQ(s, c.source) << c.arg;
        EXPECT_EQ(t, c.target) << c.arg;
    }
}

}  // namespace
