#include "config/startup.h"

#include "driver/program.h"
#include "platform/terminal.h"
#include "tests/support/config_fixture.h"
#include "zmodem/peer.h"

namespace {

using StartupTest = ConfigTest;

TEST_F(StartupTest, VersionNumbersFromTheText) {
    struct Case {
        const char* text;
        int major, minor;
    } cases[] = {
        {"Kobalin version 1.60", 1, 60},
        {"Kobalin version 12.3 beta", 12, 3},
        {"2.05", 2, 5},
        {"Kobalin version x.y", 0, 0},
        {"no dot here", 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from 99 shows that both outputs are written even when the text has no dot.
        uint8_t major = 99, minor = 99;
        ParseVersionNumbers(c.text, &major, &minor);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
    // These values come from the SetStartDefaults call in the fixture's set-up.
    EXPECT_EQ(Startup.OwnMajor, 1);
    EXPECT_EQ(Startup.OwnMinor, 60);
    EXPECT_EQ(Peer.OwnMajor, 1);
    EXPECT_EQ(Peer.OwnMinor, 60);
}

TEST_F(StartupTest, StartValues) {
    Cmd.NodeNumber = 3;
    ::Run.ExitError = 1;
    ::Run.SendMode = true;
    GotoXY(1, 3);
    WriteText("left over");
    Window(2, 9, 78, 24);  // a window elsewhere: the whole screen is cleared all the same
    ResetProgram();
    EXPECT_EQ(Cmd.NodeNumber, 255);
    EXPECT_EQ(Cmd.CommandWord, "NONE");
    EXPECT_TRUE(Cmd.SendBigList);
    EXPECT_TRUE(Cmd.ReceiveBigList);
    EXPECT_TRUE(Cmd.DescFileList.empty());
    EXPECT_EQ(::Run.ExitError, 0);
    EXPECT_FALSE(::Run.SendMode);
    EXPECT_TRUE(::Run.TimeoutTestOn);
    EXPECT_EQ(DropFile.FirstName, "Unknown");
    EXPECT_EQ(DropFile.LastName, "User");
    EXPECT_EQ(Startup.DszLogName, "DSZ.LOG");
    EXPECT_EQ(ScreenDump().find("left over"), std::string::npos);
}

TEST_F(StartupTest, FlowControlByteSetsTheFlowFlags) {
    for (int flow = 0; flow <= 3; ++flow) {
        CfgSetByte(CfgFlowControl, flow);
        ResetProgram();
        EXPECT_EQ(Cmd.HardFlow, flow == 1) << flow;
        EXPECT_EQ(Cmd.SoftFlow, flow == 2) << flow;
    }
}

TEST_F(StartupTest, DszLogVariable) {
    struct Case {
        const char* value;  // nullptr: not set
        uint8_t blockFlag;
        bool enabled;
        const char* name;
    } cases[] = {
        {nullptr, 0, false, "DSZ.LOG"},
        {nullptr, 1, true, "DSZ.LOG"},
        {"", 1, true, "DSZ.LOG"},  // set but empty: ignored
        {"  C:\\LOGS\\DSZ.TXT", 0, true, "C:\\LOGS\\DSZ.TXT"},
        {"   ", 1, false, ""},  // only blanks switches the log off
    };
    for (const Case& c : cases) {
        ResetProgram();
        CfgSetByte(CfgDszLogEnabled, c.blockFlag);
        if (c.value)
            setenv("DSZLOG", c.value, 1);
        else
            unsetenv("DSZLOG");
        ReadEnvironment();
        EXPECT_EQ(DszLogEnabled(), c.enabled) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(Startup.DszLogName, c.name) << (c.value ? c.value : "(unset)");
    }
    setenv("DSZLOG", std::string(300, 'L').c_str(), 1);
    ReadEnvironment();
    EXPECT_EQ(Startup.DszLogName.size(), 128u);
}

TEST_F(StartupTest, DszPortVariable) {
    struct Case {
        const char* value;
        int port;
    } cases[] = {{"2", 2}, {" 3", 3}, {"$4", 4}, {"", 1}, {"   ", 1}, {"COM2", 0}, {"65538", 2}};
    for (const Case& c : cases) {
        // Back to 1 in each round, so a result of 1 means the variable was ignored. "COM2" is not
        // ignored but parsed to 0, and 65538 wraps to 65538 - 65536 = 2.
        CfgSetWord(CfgComPort, 1);
        setenv("DSZPORT", c.value, 1);
        ReadEnvironment();
        EXPECT_EQ(ComPort(), c.port) << "'" << c.value << "'";
    }
}

TEST_F(StartupTest, ScreenLayoutOfTheNormalScreen) {
    ComputeScreenLayout();
    EXPECT_EQ(Startup.Rows, 25);
    EXPECT_EQ(Startup.DividerLine, 8);
    EXPECT_EQ(Startup.Frame.left, 1);
    EXPECT_EQ(Startup.Frame.right, 79);
    EXPECT_EQ(Startup.Frame.bottom, 25);
    EXPECT_EQ(Startup.StatusWindow.left, 2);
    EXPECT_EQ(Startup.StatusWindow.top, 2);
    EXPECT_EQ(Startup.StatusWindow.right, 78);
    EXPECT_EQ(Startup.StatusWindow.bottom, 7);
    EXPECT_EQ(Startup.WorkArea.top, 9);
    EXPECT_EQ(Startup.WorkArea.bottom, 24);
    EXPECT_EQ(ScreenRows(), 25);
}

TEST_F(StartupTest, TallScreenUsesWhatTheTerminalHas) {
    CfgSetByte(CfgTallScreen, 1);
    ComputeScreenLayout();
    // The height depends on the terminal the test runs in, so the expected value is worked out
    // from it; the LayoutRows test covers the fixed cases.
    int have = TerminalRows();
    int want = have >= 50 ? 50 : have >= 43 ? 43 : 25;
    EXPECT_EQ(Startup.Rows, want);
    EXPECT_EQ(ScreenRows(), want);
    EXPECT_EQ(Startup.WorkArea.bottom, want - 1);
    // The fixture's TearDown does not touch the screen height, so it is put back here.
    ScreenReset(25);
}

TEST(LayoutRows, TallScreenTakesWhatFits) {
    struct Case {
        bool tall;
        int terminal, rows;
    } cases[] = {{false, 60, 25}, {true, 24, 25}, {true, 42, 25}, {true, 43, 43},
                 {true, 49, 43},  {true, 50, 50}, {true, 200, 50}};
    // The cases sit on both sides of each limit: 42 and 43 rows, then 49 and 50.
    for (const Case& c : cases)
        EXPECT_EQ(LayoutRows(c.tall, c.terminal), c.rows) << c.tall << " " << c.terminal;
}

TEST_F(StartupTest, MonochromeColourSet) {
    ApplyMonochromeColours();
    EXPECT_TRUE(Startup.MonochromeInEffect);
    // Plain offsets instead of the Cfg names, so an entry with the wrong field or a shifted offset
    // is noticed.
    const int sevens[] = {366, 367, 373, 374, 375, 378, 379, 381, 382,
                          383, 387, 389, 390, 391, 392, 394, 395};
    const int fifteens[] = {368, 376, 377, 380, 384, 388, 393};
    for (int o : sevens) EXPECT_EQ(CfgByte(o), 7) << o;
    for (int o : fifteens) EXPECT_EQ(CfgByte(o), 15) << o;
    EXPECT_EQ(CfgByte(385), 143);
    EXPECT_EQ(CfgByte(386), 143);
    EXPECT_EQ(CfgByte(369), 0);
    // Fields the set does not name keep their values.
    EXPECT_EQ(CfgByte(370), 0);
    EXPECT_EQ(CfgByte(371), 7);
    EXPECT_EQ(CfgByte(372), 15);
}

}  // namespace
