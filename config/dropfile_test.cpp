#include "config/dropfile.h"

#include "driver/program.h"
#include "tests/support/config_fixture.h"
#include "tests/support/files.h"

namespace {

// Fixtures live in the source tree beside the tests.
std::string FixtureDir() {
    return support::DataPath("config/");
}

class DropFileTest : public ConfigTest {
   protected:
    void SetUp() override {
        // The base set-up leaves the window at full screen, so the work area can only be chosen
        // after it.
        ConfigTest::SetUp();
        Window(2, 9, 78, 24);  // the start screen's work area
    }
};

TEST(ProperCase, Rules) {
    struct Case {
        const char* text;
        const char* proper;
    } cases[] = {
        {"JOHN SMITH-JONES", "John Smith-Jones"},
        {"JOHN Q", "John Q"},
        {"jo", "jo"},
        {"J", "j"},
        {"", ""},
        {"ST. JOHN'S, NEWFOUNDLAND", "St. John's, Newfoundland"},
        {"a:b;c_d.e,f-g h", "A:B;C_D.E,F-G H"},
        {"mcDONALD", "Mcdonald"},
        {"  two  blanks", "  Two  Blanks"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProperCase(c.text), c.proper) << c.text;
}

TEST_F(DropFileTest, CallerFromTheDropFile) {
    CfgSetText(CfgDorinfoPath, 128, FixtureDir());
    Cmd.NodeNumber = 1;
    ShowDropFileCaller();
    EXPECT_EQ(ScreenRowText(9).substr(1, 10), std::string(10, ' '));
    EXPECT_EQ(ScreenRowText(10).substr(1, 22), "User: John Smith-Jones");
    EXPECT_EQ(ScreenRowText(11).substr(1, 30), "City: St. John's, Newfoundland");
    EXPECT_EQ(DropFile.FirstName, "JOHN");
    EXPECT_EQ(DropFile.LastName, "SMITH-JONES");
    EXPECT_EQ(CallerName(), "JOHN SMITH-JONES");
    // The blank line, User and City fill screen rows 9 to 11, so the cursor is in row 12, which is
    // 12 - 9 + 1 = 4 within the window.
    EXPECT_EQ(WhereY(), 4);  // the next line of the start screen follows
}

TEST_F(DropFileTest, MissingDropFile) {
    CfgSetText(CfgDorinfoPath, 128, "W:\\");
    Cmd.NodeNumber = 1;
    ShowDropFileCaller();
    EXPECT_EQ(ScreenRowText(10).substr(1, 27), "Unable to open dorinfo1.DEF");
    EXPECT_EQ(CallerName(), "Unknown User");
    ResetProgram();
    Window(2, 9, 78, 24);
    Cmd.NodeNumber = 0;
    ShowDropFileCaller();
    EXPECT_EQ(ScreenRowText(10).substr(1, 26), "Unable to open dorinfo.DEF");
}

TEST_F(DropFileTest, NoNodeShowsNothing) {
    CfgSetText(CfgDorinfoPath, 128, FixtureDir());
    // NodeNumber is still 255 from the set-up, so nothing is read although the path leads to a
    // drop file.
    ShowDropFileCaller();
    EXPECT_EQ(ScreenDump().find_first_not_of("\n "), std::string::npos);
    EXPECT_EQ(CallerName(), "Unknown User");
}

TEST_F(DropFileTest, ShortAndLongLines) {
    // Node 0 reads DORINFO.DEF; missing lines read as empty; long names are cut.
    std::string file;
    for (int i = 1; i <= 6; ++i) file += "x\r\n";
    file += std::string(40, 'f') + "\r\n" + std::string(40, 'l') + "\r\n";
    MakeFile("dorinfo.def", file);
    CfgSetText(CfgDorinfoPath, 128, "W:\\");
    Cmd.NodeNumber = 0;
    ShowDropFileCaller();
    EXPECT_EQ(DropFile.FirstName, std::string(35, 'F'));
    EXPECT_EQ(DropFile.LastName, std::string(35, 'L'));
    EXPECT_EQ(DropFile.City, "");
    EXPECT_NE(ScreenDump().find(" City:\n"), std::string::npos);
}

TEST(DropFileName, NodeNumbers) {
    ConfigRestoreDefaults();
    EXPECT_EQ(DropFileName(0), "DORINFO.DEF");
    EXPECT_EQ(DropFileName(7), "DORINFO7.DEF");
    CfgSetText(CfgDorinfoPath, 128, "C:\\BBS\\");
    EXPECT_EQ(DropFileName(254), "C:\\BBS\\DORINFO254.DEF");
    ConfigRestoreDefaults();
}

}  // namespace
