#include "config/command_line.h"

#include <vector>

#include "driver/program.h"
#include "serial/com.h"
#include "tests/support/config_fixture.h"

namespace {

class CommandLineTest : public ConfigTest {
   protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // IRQ and ADDR words write into the port tables, so these are set up for each test and no
        // test depends on what an earlier one selected.
        ComInitTables();
    }
    void TearDown() override {
        // The value of /LINE is also held by the serial layer, where ComLineSpec reads it, so
        // resetting Cmd alone would not undo it.
        ComSetLine("");
        ConfigTest::TearDown();
    }
    // The list has no program name in front, unlike argv: its first entry is already a parameter.
    static void Parse(const std::vector<std::string>& words) { ParseCommandWords(words); }
    // Follows the linked list from its head, so comparing the result checks the order of the files
    // as well as their names.
    static std::vector<std::string> SendNames() {
        std::vector<std::string> names;
        for (TransferRecord* r = Lists.SendList; r; r = r->next) names.push_back(r->name);
        return names;
    }
};

// One bad character makes the whole text 0: "12AB" is not 12. Hex digits may fill all 32 bits, so
// $FFFFFFFF wraps to -1, while a decimal value must fit the signed range and 2147483648 gives 0
// instead of being clamped.
TEST(ParseNumber, DecimalAndHexForms) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"760", 760},
        {"$2F8", 0x2F8},
        {"$2f8", 0x2F8},
        {"  42", 42},
        {"+7", 7},
        {"-1", -1},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},
        {"$100000000", 0},
        {"", 0},
        {"$", 0},
        {"-", 0},
        {"12AB", 0},
        {"COM1", 0},
        {"1 2", 0},
        {"0x10", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << "'" << c.text << "'";
}

TEST_F(CommandLineTest, WordsInAnyOrder) {
    MakeFile("files/one.zip", "12345");
    MakeFile("files/TWO.ZIP", "12");
    MakeFile("files/three.txt");
    Parse({"SZ", "W:\\FILES\\*.ZIP", "PORT", "2", "SPEED", "2400"});
    EXPECT_EQ(ComPort(), 2);
    EXPECT_EQ(ComSpeed(), 2400);
    EXPECT_TRUE(::Run.SendMode);
    EXPECT_FALSE(::Run.ReceiveMode);
    EXPECT_EQ(Cmd.CommandWord, "SZ");
    // Byte order is expected: "T" (84) sorts before "o" (111), although one.zip was made first and
    // would lead if case were ignored.
    EXPECT_EQ(SendNames(), (std::vector<std::string>{"TWO.ZIP", "one.zip"}));
    EXPECT_EQ(Lists.SendCount, 2);
}

// RZ stands last, so the numbers can only be judged in the second pass, which must recognise each
// as the value of the option word before it.
TEST_F(CommandLineTest, LockSpeedValueIsNoFile) {
    Parse({"PORT", "1", "/LOCK", "19200", "SPEED", "2400", "RZ"});
    EXPECT_EQ(LockSpeed(), 19200);
    EXPECT_EQ(ComSpeed(), 2400);
    EXPECT_EQ(Cmd.ReceiveDir, "");  // neither 1, 19200 nor 2400 became the directory
}

TEST_F(CommandLineTest, IrqAndAddrSelectPortFive) {
    Parse({"IRQ", "5", "ADDR", "$3E8", "RZ", "\\IN"});
    // No PORT word is given: the port is 5 because IRQ and ADDR select it, not because the
    // interrupt number happens to be 5 too.
    EXPECT_EQ(ComPort(), 5);
    EXPECT_EQ(Ports.PortBase[5], 0x3E8);
    EXPECT_EQ(Ports.PortIrq[5], 5);
    EXPECT_EQ(Cmd.ReceiveDir, "\\IN\\");
}

TEST_F(CommandLineTest, ReceiveDirectoryRules) {
    struct Case {
        const char* word;
        const char* dir;
    } cases[] = {
        {"C:\\DL\\X.ZIP", "C:\\DL\\"},
        {"C:\\DL", "C:\\DL\\"},
        {"C:\\DL\\", "C:\\DL\\"},
        {"A.B", ""},
        {"c:x.zip", "C:\\"},
        {"in/x.zip", "IN/"},
        {"d:", "D:\\"},
    };
    for (const Case& c : cases) {
        ResetProgram();
        Parse({"rz", c.word});
        EXPECT_EQ(Cmd.ReceiveDir, c.dir) << c.word;
    }
    ResetProgram();
    Parse({"RZ", "\\FIRST", "\\SECOND"});
    EXPECT_EQ(Cmd.ReceiveDir, "\\SECOND\\");  // the last one counts
}

// A word naming an existing directory is that directory, dots or not; the
// "." rule applies to words whose last part names no directory.
TEST_F(CommandLineTest, ExistingDirectoryWithDotsIsTheReceiveDirectory) {
    MakeDir("bbs.d/upload");
    MakeDir("v1.2");
    struct Case {
        const char* word;
        const char* dir;
    } cases[] = {
        {"W:\\BBS.D\\UPLOAD", "W:\\BBS.D\\UPLOAD\\"},
        {"W:\\V1.2", "W:\\V1.2\\"},
        {"W:\\BBS.D\\NEW.ZIP", "W:\\BBS.D\\"},
        {"W:\\V1.3", "W:\\"},
    };
    for (const Case& c : cases) {
        ResetProgram();
        Parse({"RZ", c.word});
        EXPECT_EQ(Cmd.ReceiveDir, c.dir) << c.word;
    }
    ResetProgram();
    Parse({"RZ", root_ + "/bbs.d/upload"});
    EXPECT_EQ(Cmd.ReceiveDir, UpperCase(root_ + "/bbs.d/upload") + "\\");
}

TEST_F(CommandLineTest, DorinfoNamesDropAndDescriptionFiles) {
    struct Case {
        const char* value;
        int node;
        const char* desc;
    } cases[] = {
        {"2", 2, "FILEDE2.TXT"},
        {"0", 0, "FILEDESC.TXT"},
        {"123", 123, "FILEDE123.TXT"},
        {"257", 1, "FILEDE1.TXT"},  // cut to 8 bits
    };
    for (const Case& c : cases) {
        ResetProgram();
        Parse({"/DORINFO", c.value});
        EXPECT_EQ(Cmd.NodeNumber, c.node) << c.value;
        EXPECT_EQ(Cmd.DescFileName, c.desc) << c.value;
        EXPECT_EQ(Cmd.DescFileList, std::vector<std::string>{c.desc}) << c.value;
    }
}

TEST_F(CommandLineTest, ClampsAfterThePasses) {
    struct Case {
        std::vector<std::string> words;
        int delay;
        bool turbo;
    } cases[] = {
        {{"/DT", "45"}, 30, true},         {{"/DELAYTIME", "20"}, 20, true},
        {{"/DT", "300"}, 30, true},  // 300 is 44 in 8 bits, then at most 30
        {{"/SOFT", "/KOTURBO"}, 2, false}, {{"/KOT", "/SOFT"}, 2, false},
        {{"/HARD", "/KOT"}, 2, true},
    };
    for (const Case& c : cases) {
        ConfigRestoreDefaults();
        ResetProgram();
        Parse(c.words);
        EXPECT_EQ(ExitDelay(), c.delay) << c.words[0];
        EXPECT_EQ(TurboAllowed(), c.turbo) << c.words[0];
    }
    // Configured XON/XOFF flow control clears streaming too.
    ConfigRestoreDefaults();
    CfgSetByte(CfgFlowControl, 2);
    ResetProgram();
    Parse({});
    EXPECT_FALSE(TurboAllowed());
}

TEST_F(CommandLineTest, ValueOptionWithoutAValue) {
    Parse({"PORT"});
    EXPECT_EQ(ComPort(), 1);  // unchanged
    ResetProgram();
    Parse({"PORT", "X"});
    EXPECT_EQ(ComPort(), 0);
    ResetProgram();
    Parse({"PORT", "SZ"});
    EXPECT_EQ(ComPort(), 0);
    EXPECT_TRUE(::Run.SendMode);  // the value word is still a word of its own
}

TEST_F(CommandLineTest, SwitchWords) {
    Parse({"/nolog", "/FL", "/NOSBL", "/NORBL", "/NOPAGE", "/NBS", "/DL", "/RR-", "/SR-", "/VGA",
           "/INSIZE", "$2000", "/OUTSIZE", "1024", "BAUD", "$E100", "FOSSIL", "/HARD"});
    EXPECT_TRUE(Cmd.NoMainLog);
    EXPECT_TRUE(Cmd.FileListLog);
    EXPECT_FALSE(Cmd.SendBigList);
    EXPECT_FALSE(Cmd.ReceiveBigList);
    EXPECT_FALSE(PageAllowed());
    EXPECT_FALSE(BigBlockAllowed());
    EXPECT_TRUE(DszLogEnabled());
    EXPECT_FALSE(ResumeReceive());
    EXPECT_FALSE(ResumeSend());
    EXPECT_TRUE(TallScreen());
    EXPECT_EQ(InBufSize(), 0x2000);
    EXPECT_EQ(OutBufSize(), 1024);
    EXPECT_EQ(ComSpeed(), 57600);
    EXPECT_TRUE(Cmd.HardFlow);
    EXPECT_FALSE(Cmd.SoftFlow);
    EXPECT_EQ(Cmd.CommandWord, "NONE");
    ResetProgram();
    CfgSetByte(CfgResumeReceive, 0);
    Parse({"/RR+", "/M"});
    EXPECT_TRUE(ResumeReceive());
    EXPECT_TRUE(Startup.MonochromeInEffect);
    EXPECT_EQ(CfgByte(CfgColourScreenBack), 0);
}

TEST_F(CommandLineTest, StartMonochromeByte) {
    CfgSetByte(CfgStartMonochrome, 1);
    Parse({});
    EXPECT_TRUE(Startup.MonochromeInEffect);
}

TEST_F(CommandLineTest, WorkPathAndDescriptionFileList) {
    MakeDir("work");
    MakeFile("work/KOXFER$$.LST", "left over");
    Parse({"/KOPATH", "w:\\work", "/FILEDESC", "W:\\A.TXT", "/FILEDESC", "W:\\B.TXT"});
    EXPECT_EQ(WorkPath(), "W:\\WORK\\");
    EXPECT_EQ(Cmd.DescFileList,
              (std::vector<std::string>{"W:\\A.TXT", "W:\\B.TXT", "W:\\WORK\\FILEDESC.TXT"}));
    EXPECT_FALSE(Lists.DescFilesFound);
    EXPECT_FALSE(std::filesystem::exists(Host("work/KOXFER$$.LST")));  // leftover removed

    ResetProgram();
    Parse({"/KOPATH", "w:/work/"});
    EXPECT_EQ(WorkPath(), "W:/WORK/");  // a path that already ends in a separator

    ResetProgram();
    MakeFile("b.txt", "X");
    Parse({"/FILEDESC", "W:\\A.TXT", "/FILEDESC", "W:\\B.TXT"});
    EXPECT_TRUE(Lists.DescFilesFound);
}

TEST_F(CommandLineTest, LineWordKeepsItsCase) {
    Parse({"/line", "tcp:Host.Example:2323", "RZ"});
    EXPECT_EQ(ComPort(), 5);
    EXPECT_EQ(Cmd.Line, "tcp:Host.Example:2323");
    EXPECT_EQ(ComLineSpec(), "tcp:Host.Example:2323");
    EXPECT_EQ(Cmd.ReceiveDir, "");  // the value is not a directory
}

// With RZ in effect a plain word would become the directory, so even unknown words with a leading
// slash or dash must be kept out of that rule.
TEST_F(CommandLineTest, SlashAndDashWordsAreNoFiles) {
    Parse({"RZ", "/HELP", "-X", "/UNKNOWN"});
    EXPECT_EQ(Cmd.ReceiveDir, "");
}

// Every word that changes nothing is named once; the words that do, values
// and paths included, are not.
TEST_F(CommandLineTest, IgnoredWordsAreNamed) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> ignored;
    } cases[] = {
        {{"/LINE", "STDIO", "SEND", "file"},
         {"kobalin: ignoring \"SEND\": neither SZ nor RZ is given",
          "kobalin: ignoring \"file\": neither SZ nor RZ is given"}},
        {{"RZ", "/BOGUS", "-v", "/help"},
         {"kobalin: ignoring \"/BOGUS\": unknown option",
          "kobalin: ignoring \"-v\": unknown option",
          "kobalin: ignoring \"/help\": unknown option"}},
        {{"RZ", "SPEED"}, {"kobalin: ignoring \"SPEED\": no value follows"}},
        {{"RZ", "/DT", "-5", "/KOPATH", "/X", "PORT", "1", "FOSSIL", "/nolog", "/tmp/in"}, {}},
    };
    for (const Case& c : cases) {
        ResetProgram();
        Parse(c.words);
        EXPECT_EQ(Cmd.IgnoredWords, c.ignored) << c.words[1];
    }
}

// A speed keeps the low 16 bits of its value, and a value that does not fit
// is named with what it became.
TEST_F(CommandLineTest, SpeedsBeyondSixteenBitsAreNamed) {
    struct Case {
        std::vector<std::string> words;
        uint16_t speed, lock;
        std::vector<std::string> warnings;
    } cases[] = {
        {{"RZ", "SPEED", "115200"},
         49664,
         0,
         {"kobalin: SPEED 115200 is beyond 65535: taken as 49664"}},
        {{"RZ", "baud", "65536"}, 0, 0, {"kobalin: SPEED 65536 is beyond 65535: taken as 0"}},
        {{"RZ", "SPEED", "-1"}, 65535, 0, {"kobalin: SPEED -1 is beyond 65535: taken as 65535"}},
        {{"RZ", "SPEED", "9600", "/LOCK", "230400"},
         9600,
         33792,
         {"kobalin: /LOCK 230400 is beyond 65535: taken as 33792"}},
        {{"RZ", "SPEED", "65535", "/LOCK", "$FFFF"}, 65535, 65535, {}},
        {{"RZ", "SPEED", "57600"}, 57600, 0, {}},
    };
    for (const Case& c : cases) {
        ResetProgram();
        CfgSetWord(CfgLockSpeed, 0);  // the block keeps the last case's value
        Parse(c.words);
        EXPECT_EQ(ComSpeed(), c.speed) << c.words[2];
        EXPECT_EQ(LockSpeed(), c.lock) << c.words[2];
        EXPECT_EQ(Cmd.IgnoredWords, c.warnings) << c.words[2];
    }
}

TEST_F(CommandLineTest, AbsoluteHostPathsAreFiles) {
    MakeFile("files/one.zip", "12345");
    MakeDir("in");
    Parse({"SZ", root_ + "/files/*.zip", "/NOLOG"});
    EXPECT_EQ(SendNames(), (std::vector<std::string>{"one.zip"}));
    EXPECT_TRUE(Cmd.NoMainLog);  // a one-component word is still an option

    ResetProgram();
    Parse({"RZ", root_ + "/in"});
    EXPECT_EQ(Cmd.ReceiveDir, UpperCase(root_ + "/in") + "\\");
}

TEST_F(CommandLineTest, LowerCaseWordsGiveUpperCaseNames) {
    MakeFile("Files/Mixed.Zip", "abc");
    Parse({"sz", "w:\\files\\*.zip", "port", "3"});
    EXPECT_EQ(ComPort(), 3);
    ASSERT_EQ(Lists.SendCount, 1);
    // The directory comes from the upper-cased word and the name from the disk, so the two parts
    // of one record can differ in case from the real path.
    EXPECT_EQ(Lists.SendList->directory, "W:\\FILES\\");
    EXPECT_EQ(Lists.SendList->name, "Mixed.Zip");  // the name the file really has
    EXPECT_EQ(Lists.SendList->size, 3);
}

TEST_F(CommandLineTest, ListFileActsLikeItsWords) {
    MakeFile("a.zip", "1");
    MakeFile("b.zip", "22");
    // Covers runs of blanks, a line of blanks only and CR LF line ends. SZ takes effect from
    // inside the list file just as it would on the command line.
    MakeFile("list.txt", "PORT 2 SZ W:\\A.ZIP   W:\\B.ZIP\r\n   \r\nSPEED\r\n9600\r\n");
    Parse({"@w:\\list.txt"});
    EXPECT_EQ(ComPort(), 2);
    EXPECT_EQ(ComSpeed(), 2400);  // SPEED at the end of a line takes nothing from the next
    EXPECT_TRUE(::Run.SendMode);
    EXPECT_EQ(SendNames(), (std::vector<std::string>{"a.zip", "b.zip"}));
}

TEST_F(CommandLineTest, MissingListFileIsIgnored) {
    Parse({"@W:\\NONE.LST", "PORT", "4"});
    EXPECT_EQ(ComPort(), 4);
}

// The directory is settled in the second pass, so this also shows that nested list files are read
// in both passes.
TEST_F(CommandLineTest, NestedListFiles) {
    MakeFile("inner.lst", "RZ W:\\IN\\X.ZIP\n");
    MakeFile("outer.lst", "/DT 7 @W:\\INNER.LST\n");
    Parse({"@W:\\OUTER.LST"});
    EXPECT_EQ(ExitDelay(), 7);
    EXPECT_TRUE(::Run.ReceiveMode);
    EXPECT_EQ(Cmd.ReceiveDir, "W:\\IN\\");
}

TEST_F(CommandLineTest, SelfIncludingListFilesEnd) {
    // A file that is still open is not entered again, in whatever case it is named, but the words
    // around the reference still count: PORT 3 here, SPEED 1200 and RZ below.
    MakeFile("self.lst", "@W:\\SELF.LST PORT 3 @w:\\self.lst @W:\\SELF.LST\n");
    MakeFile("ping.lst", "@W:\\PONG.LST SPEED 1200\n");
    MakeFile("pong.lst", "@W:\\PING.LST RZ \\DL\n");
    // Six files that all name each other: no cycle is read twice, and the
    // budget ends the fan-out.
    std::string fan;
    // Each file names all six twice. Skipping only the open ones would give 1 + 10 + 80 + 480 +
    // 1920 + 3840 = 6331 openings, never more than six deep, so the depth limit of 8 would not
    // stop it and the budget of 64 must.
    for (int i = 0; i < 12; ++i) fan += "@W:\\FAN" + std::to_string(i % 6) + ".LST ";
    for (int i = 0; i < 6; ++i) MakeFile("fan" + std::to_string(i) + ".lst", fan + "\n");
    Parse({"@W:\\SELF.LST", "@W:\\PING.LST", "@W:\\FAN0.LST"});
    EXPECT_EQ(ComPort(), 3);
    EXPECT_EQ(ComSpeed(), 1200);
    EXPECT_EQ(Cmd.ReceiveDir, "\\DL\\");
    EXPECT_EQ(Cmd.listFilesOpened, kMaxListFiles);  // the fan stopped at the budget
    // Each file opened must leave the stack again, even when the budget cuts the reading short.
    EXPECT_TRUE(Cmd.listStack.empty());
}

}  // namespace
