// The mail reader on message areas written by real FidoNet software:
// Debian's crashwrite writes each message into a packet and crashmail
// tosses the packets into a *.msg area that the test's settings declare,
// as a sysop's tosser does. The reader shows them on the virtual screen,
// and in a real terminal (tmux) while kobalin sends a file to lrzsz.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "tests/support/mail.h"
#include "tests/support/files.h"
#include "tests/support/lrzsz_line.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

using namespace support;
using mailtest::SetMailArea;

const std::string kBinDir = KOBALIN_BIN_DIR;

bool HaveCrashmail() {
    return std::system(
               "command -v crashwrite >/dev/null 2>&1 && "
               "command -v crashmail >/dev/null 2>&1") == 0;
}

// A message area of crashmail's: the settings name the area TEST.AREA at
// `area`, fed by packets that crashwrite leaves in `pkt`.
struct CrashmailArea {
    fs::path root, area;
    explicit CrashmailArea(const fs::path& dir) : root(dir), area(dir / "area") {
        for (const char* sub : {"pkt", "area", "inb", "outb", "tmp"})
            fs::create_directories(root / sub);
        WriteFile(root / "prefs",
                  "SYSOP \"Test Sysop\"\nAKA 2:200/1\n"
                  "INBOUND \"" +
                      (root / "inb").string() + "\"\n" + "OUTBOUND \"" + (root / "outb").string() +
                      "\"\n" + "TEMPDIR \"" + (root / "tmp").string() + "\"\n" + "LOGFILE \"" +
                      (root / "crashmail.log").string() + "\"\n" +
                      "IMPORTSEENBY\nNODE 2:200/2 \"\" \"\"\n" +
                      "AREA \"TEST.AREA\" 2:200/1 MSG \"" + area.string() + "\" 2:200/2\n");
    }
    // Writes one message into a packet; the date crashwrite gave it.
    std::string Write(const std::string& from, const std::string& to, const std::string& subject,
                      const std::string& text) {
        WriteFile(root / "text.txt", text);
        const std::string out = CommandOutput(
            "cd " + ShellQuote(root.string()) + " && crashwrite DIR pkt FROMNAME " +
            ShellQuote(from) + " FROMADDR 2:200/2 TONAME " + ShellQuote(to) +
            " TOADDR 2:200/1 SUBJECT " + ShellQuote(subject) +
            " AREA TEST.AREA TEXT text.txt PKTFROMADDR 2:200/2 PKTTOADDR 2:200/1 </dev/null 2>&1");
        std::smatch m;
        static const std::regex date(" Date: ([^\\n]+)");
        return std::regex_search(out, m, date) ? m[1].str() : out;
    }
    // Tosses every packet into the area; its messages, lowest first.
    std::vector<std::string> Toss() {
        CommandOutput("cd " + ShellQuote(root.string()) +
                      " && crashmail TOSSDIR pkt NOSECURITY SETTINGS prefs </dev/null 2>&1");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(area)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a) < std::stoi(b);
        });
        return names;
    }
};

std::string TextOf(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "Row " + std::to_string(i) + " of the long one\n";
    return text;
}

const std::string kFirstText =
    "Hello Bob,\n\nthis message was written by crashwrite and tossed by crashmail.\n"
    "PATH: 200/9\nAREA:ELSEWHERE\nRegards, Alice\n";

// The text lines of a message file as its tosser stored them.
std::vector<std::string> StoredLines(const fs::path& msg) {
    std::string text = ReadFile(msg).substr(190);
    text.erase(std::min(text.find('\0'), text.size()));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t cr; (cr = text.find('\r', start)) != std::string::npos; start = cr + 1)
        lines.push_back(text.substr(start, cr - start));
    lines.push_back(text.substr(start));
    return lines;
}

bool Kludge(const std::string& line) {
    for (const char* k : {"\x01", "SEEN-BY:", "PATH:", "AREA:", "--- "})
        if (line.rfind(k, 0) == 0) return true;
    return false;
}

class CrashmailReader : public mailtest::MailScreenTest {
   protected:
    void SetUp() override {
        if (!HaveCrashmail()) GTEST_SKIP() << "crashmail missing";
        MailScreenTest::SetUp();
    }
    uint8_t Key(uint8_t c) { return function_ = MailKey(function_, c); }
    uint8_t function_ = 0;
};

TEST_F(CrashmailReader, TossedMessagesShowAsWrittenWithKludgesAsEmptyRows) {
    CrashmailArea cm(dir.path);
    const std::string date =
        cm.Write("Alice Sender", "Bob Receiver", "Test of the reader", kFirstText);
    cm.Write("Carol", "All", "The long one", TextOf(1, 25));
    ASSERT_EQ(cm.Toss(), (std::vector<std::string>{"2.msg", "3.msg"}))
        << ReadFile(dir / "crashmail.log");
    // What a sysop's area holds: bytes after each header field's NUL, and
    // every kind of kludge line in the text.
    const std::string raw = ReadFile(cm.area / "2.msg");
    ASSERT_EQ(raw.substr(0, 13), std::string("Alice Sender\0", 13));
    EXPECT_NE(raw.substr(13, 23), std::string(23, '\0'));
    const std::vector<std::string> stored = StoredLines(cm.area / "2.msg");
    for (const char* kind : {"\x01", "SEEN-BY:", "PATH:", "AREA:", "--- "})
        EXPECT_TRUE(std::any_of(stored.begin(), stored.end(),
                                [&](const std::string& l) { return l.rfind(kind, 0) == 0; }))
            << "no " << kind << " line from the tosser";
    const auto before = ReadFile(cm.area / "2.msg") + ReadFile(cm.area / "3.msg");

    SetMailArea(1, 2, "TEST.AREA", cm.area.string());
    ShowMailMenu();
    function_ = 16;
    ASSERT_EQ(Key('1'), 9);
    // The area starts at 2.msg: message 1 is the missing one.
    EXPECT_EQ(WorkRow(1), "    Num: 1");
    EXPECT_EQ(WorkRow(3), "   From: DELETED");
    Key('N');
    EXPECT_EQ(WorkRow(1), "    Num: 2");
    EXPECT_EQ(WorkRow(2), "   Date: " + date);
    EXPECT_EQ(WorkRow(3), "   From: Alice Sender");
    EXPECT_EQ(WorkRow(4), "     To: Bob Receiver");
    EXPECT_EQ(WorkRow(5), "Subject: Test of the reader");
    EXPECT_EQ(WorkRow(8), "Hello Bob,");
    EXPECT_EQ(WorkRow(10), "this message was written by crashwrite and tossed by crashmail.");
    // Every stored line in its row, kludges empty. The lines after the
    // tenth are hidden ones, which the last row takes in without a page of
    // their own: the next page starts the message again.
    ASSERT_EQ(stored.size(), 12u);
    ASSERT_TRUE(Kludge(stored[10]) && stored[11].empty());
    for (int page = 0; page < 2; ++page, Key(' '))
        for (int row = 7; row <= 16; ++row)
            EXPECT_EQ(WorkRow(row), Kludge(stored[row - 7]) ? "" : stored[row - 7])
                << "page " << page << " row " << row;

    Key('N');
    EXPECT_EQ(WorkRow(3), "   From: Carol");
    EXPECT_EQ(WorkRow(8), "Row 1 of the long one");
    Key(' ');
    EXPECT_EQ(WorkRow(7), "Row 10 of the long one");
    Key('N');  // the last message shows again
    EXPECT_EQ(WorkRow(1), "    Num: 3");
    Key('P');
    EXPECT_EQ(WorkRow(1), "    Num: 2");
    EXPECT_EQ(ReadFile(cm.area / "2.msg") + ReadFile(cm.area / "3.msg"), before);
}

// The terminal during a transfer ------------------------------------------------

bool HaveTerminalTools() {
    return std::system("command -v tmux >/dev/null 2>&1 && command -v rz >/dev/null 2>&1") == 0;
}

TEST(MailTerminal, TheReaderAndTheFrontDoorScreensWhileAFileMoves) {
    if (!HaveCrashmail() || !HaveTerminalTools()) GTEST_SKIP() << "crashmail, tmux or rz missing";
    TempDir dir("mailterm");
    CrashmailArea cm(dir / "fido");
    cm.Write("Alice Sender", "Sysop", "First", kFirstText);
    cm.Write("Carol", "Sysop", "Second", TextOf(1, 25));
    ASSERT_EQ(cm.Toss().size(), 2u);
    fs::create_directories(dir / "fd");
    std::string lastcall(224, '\0');
    mailtest::PutWord(&lastcall, 168, 42);  // today's inbound mail
    WriteFile(dir / "fd/Lastcall.fd", lastcall);
    std::string history;
    for (int i = 0; i < 3; ++i)
        history +=
            mailtest::HistoryRecordBytes(7, 4, 12, 30, "2:200/" + std::to_string(i), 1, 2, 3);
    WriteFile(dir / "fd/inbound.his", history);

    // A copy of kobalin configured with the area and the FrontDoor directory.
    fs::copy_file(kBinDir + "/kobalin", dir / "kobalin");
    WriteFile(dir / "cfg.txt",
              "MailAreaTypes[1] = 2\nMailAreaNames[1] = \"TEST.AREA\"\n"
              "MailAreaPaths[1] = \"" +
                  cm.area.string() + "\"\n" + "FrontDoorPath = \"" + (dir / "fd").string() +
                  "\"\n");
    ASSERT_EQ(CommandOutput("cd " + ShellQuote(dir.path.string()) + " && " + kBinDir +
                            "/kocfg build cfg.txt KOCFG.DAT >/dev/null && " + kBinDir +
                            "/kopatch >/dev/null; echo $?"),
              "0\n");
    const std::string big = RandomBytes(400000, 22);
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "out");
    WriteFile(dir / "files/big.bin", big);
    LrzszOverLine rz(kBinDir, dir.path, {"--rate", "15000"}, {"rz", "-q"}, dir / "out");
    TmuxProgram t((dir / "kobalin").string(), dir.path,
                  "/LINE " + rz.link + " /DELAYTIME 2 SZ files/big.bin");
    ASSERT_TRUE(t.WaitFor("Sending data at", 20)) << t.Text();

    t.Keys("F9");
    ASSERT_TRUE(t.WaitForWorkRow("^║     1\\. TEST\\.AREA")) << t.Text();
    t.Keys("1");
    EXPECT_TRUE(t.WaitForWorkRow("^║   From: DELETED")) << t.Text();
    t.Keys("N");
    EXPECT_TRUE(t.WaitForWorkRow("^║   From: Alice Sender")) << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║Hello Bob, *║")) << t.Text();
    t.Keys("N");
    EXPECT_TRUE(t.WaitForWorkRow("^║Row 1 of the long one")) << t.Text();
    t.Keys("Space");
    EXPECT_TRUE(t.WaitForWorkRow("^║Row 10 of the long one")) << t.Text();
    t.Keys("P");
    EXPECT_TRUE(t.WaitForWorkRow("^║   From: Alice Sender")) << t.Text();
    t.Keys("F9");
    t.Keys("4");
    EXPECT_TRUE(t.WaitForWorkRow("^║ Inbound mail:  42  Outbound Mail:   0")) << t.Text();
    t.Keys("F9");
    t.Keys("5");
    EXPECT_TRUE(t.WaitForWorkRow("^║ 7-04 12:30p  2:200/1 ")) << t.Text();
    EXPECT_TRUE(t.WaitForWorkRow("^║ 7-04 12:30p  2:200/2 ")) << t.Text();
    EXPECT_TRUE(t.Running()) << "the transfer ended before the keys were tried";

    ASSERT_TRUE(
        WaitUntil([&] { return ReadFile(dir / "out/big.bin").size() == big.size(); }, 90, 100))
        << t.Text();
    EXPECT_TRUE(SameBytes(ReadFile(dir / "out/big.bin"), big));
    EXPECT_EQ(t.WaitExit(30), 0) << t.Text();
}

}  // namespace
