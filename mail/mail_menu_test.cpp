#include "mail/mail_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mail.h"
#include "remote/operator_menu.h"

namespace {

using namespace mailtest;
namespace fs = std::filesystem;

std::string Lines(int from, int to, const std::string& word = "Line") {
    std::string text;
    for (int i = from; i <= to; ++i) text += word + " " + std::to_string(i) + "\r";
    return text;
}

class MailMenuTest : public MailScreenTest {
   protected:
    // A message-file area as area k: message n's From is "Writer n".
    std::string MessageArea(int k, const std::vector<std::string>& texts) {
        const std::string area = Sub("area" + std::to_string(k));
        for (size_t i = 0; i < texts.size(); ++i) {
            MsgHeader h;
            h.from = "Writer " + std::to_string(i + 1);
            h.subject = "Subject " + std::to_string(i + 1);
            support::WriteFile(fs::path(area) / (std::to_string(i + 1) + ".msg"),
                               MessageFile(h, texts[i]));
        }
        SetMailArea(k, MailMessageFiles, "AREA" + std::to_string(k), area);
        return area;
    }
    // A key in the menu or reader, as the dispatcher hands it on.
    uint8_t Key(uint8_t c) { return function_ = MailKey(function_, c); }
    void OpenMenu() {
        ShowMailMenu();
        function_ = FunctionMailMenu;
    }
    uint8_t function_ = FunctionMailMenu;
};

TEST_F(MailMenuTest, MenuShowsConfiguredAreasAndTheFrontDoorItems) {
    SetMailArea(2, MailMessageFiles, "FIDO.LOCAL", Sub("fido"));
    SetMailArea(3, MailQxBase, "", Sub("named-not"));  // no name: not configured
    OpenMenu();
    ExpectMailGolden("menu.txt", WorkAreaDump());
    EXPECT_EQ(CellAt(2, 10).attr & 0x0F, CfgByte(CfgColourMailMenu));
    EXPECT_EQ(CellAt(11, 22).ch, '_') << "the cursor mark after the prompt";

    CfgSetText(CfgFrontDoorPath, 128, Sub("fd"));
    SetMailArea(1, MailQxBase, "NET.MAIL", "");
    OpenMenu();
    EXPECT_EQ(WorkRow(5), "     1. NET.MAIL");
    EXPECT_EQ(WorkRow(10), "     4. Fdoor: Activity");
    EXPECT_EQ(WorkRow(11), "     5. Fdoor: Inbound history");
    EXPECT_EQ(WorkRow(12), "     6. Fdoor: Outbound history");
}

TEST_F(MailMenuTest, KeysOfTheMenu) {
    struct Case {
        bool frontDoor;
        uint8_t key;
        uint8_t function;
        const char* row1;  // the first work-area row afterwards
    };
    const Case cases[] = {
        {false, '1', FunctionNone, "Area number 1 not configured - please see KOBALIN.DOC."},
        {false, '3', FunctionNone, "Area number 3 not configured - please see KOBALIN.DOC."},
        {false, '5', FunctionNone, "Function not available - please see KOBALIN.DOC."},
        {true, '4', FunctionLastCall, ""},
        {true, '5', FunctionInbound, ""},
        {true, '6', FunctionOutbound, ""},
        {true, '7', FunctionMailMenu, ""},
        {true, 'x', FunctionMailMenu, ""},
    };
    for (const Case& c : cases) {
        CfgSetText(CfgFrontDoorPath, 128, c.frontDoor ? Sub("fd") : "");
        OpenMenu();
        EXPECT_EQ(Key(c.key), c.function) << c.key;
        EXPECT_EQ(WorkRow(1), c.row1) << c.key;
        if (c.function == FunctionMailMenu) {
            EXPECT_EQ(WorkRow(2), "Mail-Related functions");
        }
    }
}

TEST_F(MailMenuTest, OpeningAnAreaThatCannotBeRead) {
    support::WriteFile(Sub("empty") + "/readme.txt", "no messages here");
    fs::create_directory(Sub("qx") + "/BROKEN.IDX");
    struct Case {
        uint8_t type;
        std::string name, dir, qxDir;
        std::vector<std::string> rows;
    };
    const std::string qx = (dir / "qx").string() + "/";
    const Case cases[] = {
        {MailMessageFiles,
         "A",
         (dir / "missing").string(),
         "",
         {"Either an invalid directory was specified or there are no messages in",
          "in the chosen fido directory.", ""}},
        {MailMessageFiles,
         "A",
         Sub("bare"),
         "",
         {"Either an invalid directory was specified or there are no messages in"}},
        {MailMessageFiles,
         "A",
         (dir / "empty").string(),
         "",
         {"<Read Mail>", "There are no messages present."}},
        {MailQxBase,
         "NET.MAIL",
         "",
         (dir / "noqx").string() + "/",
         {"Invalid QX message directory path."}},
        {MailQxBase, "NET.MAIL", "", qx, {"<Read Mail>", "There are no messages present."}},
        {MailQxBase, "Broken", "", qx, {"Unable to read QX message base BROKEN."}},
    };
    for (const Case& c : cases) {
        SetMailArea(1, c.type, c.name, c.dir);
        CfgSetText(CfgQxBasePath, 128, c.qxDir);
        OpenMenu();
        EXPECT_EQ(Key('1'), FunctionNone) << c.rows[0];
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(WorkRow(static_cast<int>(i + 1)), c.rows[i]);
        EXPECT_EQ(Key('N'), FunctionNone) << "typed characters do nothing afterwards";
    }
    // A missing index gave an empty area without creating it.
    EXPECT_FALSE(fs::exists(dir / "qx/NET$MAIL.IDX"));
    EXPECT_FALSE(fs::exists(dir / "qx/NET$MAIL.BDY"));
}

TEST_F(MailMenuTest, NextPreviousAndEnterThroughFiveMessages) {
    MessageArea(2, {"one\r", "two\r", "three\r", "four\r", "five\r"});
    OpenMenu();
    ASSERT_EQ(Key('2'), FunctionMailReading);
    EXPECT_EQ(WorkRow(1), "    Num: 1");
    // key, message shown afterwards
    const std::pair<uint8_t, int> steps[] = {
        {'n', 2}, {'N', 3}, {13, 4},  {'N', 5}, {'N', 5}, {13, 5},  {'P', 4},
        {13, 3},  {'p', 2}, {'P', 1}, {'P', 1}, {13, 1},  {'x', 1}, {'N', 2},
    };
    for (const auto& [key, shown] : steps) {
        ASSERT_EQ(Key(key), FunctionMailReading);
        EXPECT_EQ(WorkRow(1), "    Num: " + std::to_string(shown)) << "after " << key;
        EXPECT_EQ(WorkRow(3), "   From: Writer " + std::to_string(shown));
    }
    // Re-opening starts again at message 1.
    OpenMenu();
    Key('2');
    EXPECT_EQ(WorkRow(1), "    Num: 1");
}

TEST_F(MailMenuTest, AMissingMessageBetweenOthersShowsAsDeleted) {
    const std::string area = MessageArea(1, {"a\r", "b\r", "c\r"});
    fs::remove(fs::path(area) / "2.msg");
    OpenMenu();
    Key('1');
    Key('N');
    EXPECT_EQ(WorkRow(1), "    Num: 2");
    EXPECT_EQ(WorkRow(3), "   From: DELETED");
    EXPECT_EQ(WorkRow(7), "");
    Key('N');
    EXPECT_EQ(WorkRow(3), "   From: Writer 3");
}

TEST_F(MailMenuTest, PagesOfTenLinesAndBackToTheStart) {
    MessageArea(1, {"short\r", Lines(1, 24) + "Line 25"});
    OpenMenu();
    Key('1');  // the first message's one page shows again
    EXPECT_EQ(WorkRow(7), "short");
    Key('N');
    ExpectMailGolden("message_page.txt", WorkAreaDump());
    const std::vector<std::pair<int, int>> pages = {{11, 20}, {21, 25}, {1, 10}};
    for (const auto& [first, last] : pages) {
        Key(' ');
        for (int row = 7; row <= 16; ++row) {
            const int line = first + row - 7;
            EXPECT_EQ(WorkRow(row), line <= last ? "Line " + std::to_string(line) : "")
                << "page from " << first << ", row " << row;
        }
    }
    // Label, value, separator and text colours.
    EXPECT_EQ(CellAt(2, 9).attr & 0x0F, CfgByte(CfgColourMsgLabels));
    EXPECT_EQ(CellAt(11, 9).attr & 0x0F, CfgByte(CfgColourMsgValues));
    EXPECT_EQ(CellAt(2, 14).attr & 0x0F, CfgByte(CfgColourMsgSeparator));
    EXPECT_EQ(CellAt(2, 15).attr & 0x0F, CfgByte(CfgColourMsgText));
}

TEST_F(MailMenuTest, TheKeyThatOpensAnAreaTurnsItsFirstPage) {
    MessageArea(3, {Lines(1, 14) + "Line 15", "second\r"});
    OpenMenu();
    ASSERT_EQ(Key('3'), FunctionMailReading);
    EXPECT_EQ(WorkRow(7), "Line 11");
    EXPECT_EQ(WorkRow(11), "Line 15");
    EXPECT_EQ(WorkRow(12), "");
    Key('N');
    EXPECT_EQ(WorkRow(1), "    Num: 2");
    EXPECT_EQ(WorkRow(7), "second");
}

TEST_F(MailMenuTest, HandMadeFilesWrappedSoftReturnsAndTheTooManyLinesLine) {
    const std::string long100 = std::string(69, 'w') + " " + std::string(30, 'v');
    MessageArea(1, {"so\x8D"
                    "ft\r\n" +
                        long100 + "\r",
                    Lines(1, 98)});
    OpenMenu();
    Key('1');
    EXPECT_EQ(WorkRow(7), "soft");
    EXPECT_EQ(WorkRow(8), std::string(69, 'w'));
    EXPECT_EQ(WorkRow(9), std::string(30, 'v'));
    Key('N');
    for (int page = 1; page < 10; ++page) Key(' ');
    // The tenth page: lines 91-98, then the line that says the rest is gone.
    EXPECT_EQ(WorkRow(7), "Line 91");
    EXPECT_EQ(WorkRow(14), "Line 98");
    EXPECT_EQ(WorkRow(15), "<Error: Too many lines in message>");
    EXPECT_EQ(WorkRow(16), "");
}

TEST_F(MailMenuTest, KludgeLinesKeepTheirRowsEmpty) {
    const std::string text =
        "Hello\r\x01MSGID: 2:200/1 1\rSEEN-BY: 200/1\rPATH: 200/1\rAREA:TEST\r--- Tosser\r"
        "---\r SEEN-BY: shown\rBye";
    MessageArea(1, {text});
    OpenMenu();
    Key('1');
    const std::vector<std::string> rows = {"Hello",           "",   "", "", "", "", "---",
                                           " SEEN-BY: shown", "Bye"};
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(WorkRow(7 + static_cast<int>(i)), rows[i]) << i;
}

TEST_F(MailMenuTest, AQxAreaThroughTheReader) {
    const std::string qx = Sub("qx") + "/";
    std::string index = QxIndexRecord({"", "", "", "", 0, 0, 0}), body(1024, '\0');
    for (int n = 1; n <= 2; ++n) {
        const std::string text = "QX text " + std::to_string(n) + "\r\n\r\nnext\r";
        QxRecord r;
        r.from = "Qx " + std::to_string(n);
        r.offset = static_cast<uint32_t>(body.size());
        r.length = static_cast<uint16_t>(text.size());
        index += QxIndexRecord(r);
        body += text;
    }
    support::WriteFile(fs::path(qx) / "NET$MAIL.IDX", index);
    support::WriteFile(fs::path(qx) / "NET$MAIL.BDY", body);
    CfgSetText(CfgQxBasePath, 128, qx);
    SetMailArea(1, MailQxBase, "NET.MAIL", "");
    OpenMenu();
    ASSERT_EQ(Key('1'), FunctionMailReading);
    EXPECT_EQ(WorkRow(3), "   From: Qx 1");
    EXPECT_EQ(WorkRow(7), "QX text 1");
    Key('N');
    EXPECT_EQ(WorkRow(3), "   From: Qx 2");
    Key('N');
    EXPECT_EQ(WorkRow(1), "    Num: 2");
    EXPECT_EQ(MessageBase.OpenStem, "NET$MAIL");

    // The base goes away under the reader: a message, and the reader is left.
    CloseMessageBases();
    fs::remove(fs::path(qx) / "NET$MAIL.BDY");
    EXPECT_EQ(Key('P'), FunctionNone);
    EXPECT_EQ(WorkRow(1), "Unable to read QX message base NET$MAIL.");
}

}  // namespace
