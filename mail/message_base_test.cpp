#include "mail/message_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mail.h"
#include "tests/support/files.h"

namespace {

using namespace mailtest;
namespace fs = std::filesystem;

MailMessage Decode(const std::string& bytes) {
    MailMessage m;
    DecodeMessageFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &m);
    return m;
}

std::vector<std::string> LinesOf(const MailMessage& m) {
    return std::vector<std::string>(m.Lines, m.Lines + m.LineCount);
}

std::string Numbered(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\r";
    return text;
}

struct TextCase {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
};

TEST(MessageFileText, LinesAsTheReaderBuildsThem) {
    const std::string a69(69, 'a'), b30(30, 'b'), c79(79, 'c');
    const std::string at50 = std::string(49, 'x') + " " + std::string(50, 'y');
    const std::string at60 = std::string(59, 'x') + " " + std::string(30, 'y');
    const std::string at61 = std::string(60, 'x') + " " + std::string(30, 'y');
    const TextCase cases[] = {
        {"carriage returns break lines; the empty line after the last counts",
         "one\rtwo\r",
         {"one", "two", ""}},
        {"soft returns and line feeds disappear",
         "on\x8D"
         "e\r\ntw\no",
         {"one", "two"}},
        {"the text ends at the first NUL",
         std::string("kept\rgone", 4) + '\0' + "lost\r",
         {"kept"}},
        {"no text is one empty line", "", {""}},
        {"100 characters, a space at column 70: 69 and the 30 after it",
         a69 + " " + b30,
         {a69, b30}},
        {"no space beyond column 60: cut at 79, the rest goes on",
         at50,
         {at50.substr(0, 79), at50.substr(79)}},
        {"exactly 79 characters wrap to an empty next line", c79, {c79, ""}},
        {"a space at column 60 is not beyond it", at60, {at60.substr(0, 79), at60.substr(79)}},
        {"a space at column 61 is", at61, {at61.substr(0, 60), at61.substr(61)}},
    };
    for (const TextCase& c : cases) {
        const MailMessage m = Decode(MessageFile({}, c.text));
        EXPECT_EQ(LinesOf(m), c.lines) << c.what;
    }
}

TEST(MessageFileText, NinetySevenLinesShowAllAndNinetyEightEndWithTheErrorLine) {
    MailMessage m = Decode(MessageFile({}, Numbered(97)));
    EXPECT_EQ(m.LineCount, 98);
    EXPECT_EQ(m.Lines[96], "line 97");
    EXPECT_EQ(m.Lines[97], "");

    m = Decode(MessageFile({}, Numbered(98)));
    EXPECT_EQ(m.LineCount, 99);
    EXPECT_EQ(m.Lines[97], "line 98");
    EXPECT_EQ(m.Lines[98], kTooManyLines);

    // A long text wrapping into line 99 stops there too; nothing runs past.
    m = Decode(MessageFile({}, std::string(200 * 79, 'w')));
    EXPECT_EQ(m.LineCount, 99);
    EXPECT_EQ(m.Lines[98], kTooManyLines);
    EXPECT_EQ(m.Lines[99], "");
}

TEST(MessageFileHeader, FieldsEndAtTheirNulAndAreCutToTheirWidth) {
    MsgHeader h;
    h.from = std::string("Alice") + '\0' + "garbage after the NUL";
    h.to = std::string(36, 'T');  // no NUL in the field: 35 characters
    h.subject = std::string(72, 'S');
    h.date = std::string(20, 'D');
    h.attribute = 1;
    std::string bytes = MessageFile(h, "text");
    MailMessage m = Decode(bytes);
    EXPECT_EQ(m.From, "Alice");
    EXPECT_EQ(m.To, std::string(35, 'T'));
    EXPECT_EQ(m.Subject, std::string(72, 'S'));
    EXPECT_EQ(m.Date, std::string(19, 'D'));
    EXPECT_EQ(m.DestNode, 1);
    EXPECT_EQ(m.OrigNode, 2);
    EXPECT_EQ(m.Cost, 3);
    EXPECT_EQ(m.OrigNet, 200);
    EXPECT_EQ(m.DestNet, 201);
    EXPECT_EQ(m.ReplyTo, 4);
    EXPECT_EQ(m.Attribute, 1);
    EXPECT_EQ(m.NextReply, 5);
    EXPECT_EQ(m.Lines[0], "text");

    MailMessage header;
    DecodeMessageHeader(reinterpret_cast<const uint8_t*>(bytes.data()), 190, &header);
    EXPECT_EQ(header.From, "Alice");
    EXPECT_EQ(header.LineCount, 0);
}

TEST(MessageFileHeader, AShortFileReadsAsZerosBeyondItsEnd) {
    // Each cut through the header gives the fields that are there, never more.
    const std::string whole = MessageFile({}, "");
    for (size_t cut : {size_t{0}, size_t{3}, size_t{40}, size_t{166}, size_t{167}, size_t{189}}) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
        MailMessage m;
        DecodeMessageFile(bytes.data(), bytes.size(), &m);
        EXPECT_EQ(m.From, std::string("Sysop").substr(0, cut)) << cut;
        EXPECT_EQ(m.DestNode, cut >= 167 ? 1 : 0) << cut;  // the low byte is enough
        EXPECT_EQ(m.LineCount, 1) << cut;
    }
}

TEST(QxDecoding, RecordTextsAreCutToTheirFieldsAndEmptyRecordsAreDeleted) {
    QxRecord r;
    r.from = "Bob";
    r.subject = std::string(72, 's');
    r.offset = 1024;
    r.length = 77;
    r.attribute = 1;
    std::string rec = QxIndexRecord(r);
    rec[36] = static_cast<char>(200);  // a length beyond the To field
    MailMessage m;
    DecodeQxRecord(reinterpret_cast<const uint8_t*>(rec.data()), rec.size(), &m);
    EXPECT_EQ(m.From, "Bob");
    EXPECT_EQ(m.To.size(), 35u);
    EXPECT_EQ(m.Subject, std::string(72, 's'));
    EXPECT_EQ(m.Date, r.date);
    EXPECT_EQ(m.BodyOffset, 1024u);
    EXPECT_EQ(m.BodyLength, 77);
    EXPECT_EQ(m.Attribute, 1);

    QxRecord empty;
    empty.from = empty.to = "";
    rec = QxIndexRecord(empty);
    DecodeQxRecord(reinterpret_cast<const uint8_t*>(rec.data()), rec.size(), &m);
    EXPECT_EQ(m.From, kDeletedFrom);
    // The same record with a body is a message without names.
    empty.length = 5;
    rec = QxIndexRecord(empty);
    DecodeQxRecord(reinterpret_cast<const uint8_t*>(rec.data()), rec.size(), &m);
    EXPECT_EQ(m.From, "");
}

TEST(QxDecoding, BodiesSplitAtCarriageReturns) {
    const std::string long90(90, 'L');
    const TextCase cases[] = {
        {"the last line needs no carriage return", "one\rtwo", {"one", "two"}},
        {"a closing carriage return adds no line", "one\rtwo\r", {"one", "two"}},
        {"a lone line feed is no line; a line feed that begins one stays",
         "one\r\n\r\ntwo\r",
         {"one", "\ntwo"}},
        {"lines are cut to 85", long90 + "\r", {long90.substr(0, 85)}},
        {"empty lines between count", "a\r\rb", {"a", "", "b"}},
    };
    for (const TextCase& c : cases) {
        MailMessage m;
        DecodeQxBody(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), &m);
        EXPECT_EQ(LinesOf(m), c.lines) << c.what;
    }

    // Of more than a hundred lines the first hundred are taken, the skipped
    // line-feed lines among them.
    std::string body = "\n\r" + Numbered(150);
    MailMessage m;
    DecodeQxBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &m);
    EXPECT_EQ(m.LineCount, 99);
    EXPECT_EQ(m.Lines[98], "line 99");

    // Beyond 16384 bytes nothing is looked at.
    body = std::string(kQxBodyMax, 'x') + "\rafter";
    DecodeQxBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &m);
    EXPECT_EQ(m.LineCount, 1);
}

TEST(MessageBaseNames, StemsAndMessageNumbers) {
    EXPECT_EQ(QxStem("NET.MAIL"), "NET$MAIL");
    EXPECT_EQ(QxStem("a/b:c\\d-e"), "A$B$C$D-E");
    const std::pair<const char*, int> names[] = {
        {"12.msg", 12}, {"1.MSG", 1},         {"0.msg", 0},     {"abc.msg", 0},
        {".msg", 0},    {"65535.msg", 65535}, {"65536.msg", 0}, {"123456.msg", 0},
        {"7", 7},       {"3a.msg", 0},        {"4.msg.bak", 4},
    };
    for (const auto& [name, number] : names) EXPECT_EQ(MessageFileNumber(name), number) << name;
}

// Areas on disk ---------------------------------------------------------------

class MessageBaseFiles : public ::testing::Test {
   protected:
    support::TempDir dir{"mailbase"};
    void SetUp() override { MessageBaseReset(); }
    void TearDown() override { MessageBaseReset(); }
    std::string Dir(const std::string& sub) {
        fs::create_directories(dir / sub);
        return (dir / sub).string();
    }
    // Every file below the directory with its bytes, to show nothing changed.
    std::vector<std::pair<std::string, std::string>> Snapshot() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : fs::recursive_directory_iterator(dir.path))
            if (e.is_regular_file())
                out.push_back({e.path().string(), support::ReadFile(e.path())});
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(MessageBaseFiles, MessageAreaHighestNumberAndAMissingMessageIsDeleted) {
    const std::string area = Dir("area");
    for (int n : {2, 3, 11, 13}) {
        MsgHeader h;
        h.from = "From " + std::to_string(n);
        support::WriteFile(dir / "area" / (std::to_string(n) + ".msg"), MessageFile(h, "text"));
    }
    support::WriteFile(dir / "area/notes.msg", "x");
    support::WriteFile(dir / "area/0.msg", "x");
    support::WriteFile(dir / "area/99999.msg", "x");
    fs::create_directory(dir / "area/500.msg");
    ASSERT_EQ(mkfifo((dir / "area/4.msg").c_str(), 0644), 0);  // a pipe is no message
    SetBaseKind(MailMessageFiles);
    const auto before = Snapshot();

    uint16_t highest = 0;
    ASSERT_EQ(HighestMessageNumber("ANY", area, &highest), MailOk);
    EXPECT_EQ(highest, 13);
    MailMessage m;
    ASSERT_EQ(ReadMailMessage("ANY", area, 11, &m), MailOk);
    EXPECT_EQ(m.From, "From 11");
    EXPECT_EQ(m.Lines[0], "text");
    for (uint16_t n : {4, 12, 500}) {
        ASSERT_EQ(ReadMailMessage("ANY", area, n, &m), MailOk);
        EXPECT_EQ(m.From, kDeletedFrom) << n;
        EXPECT_EQ(m.To, "");
        EXPECT_EQ(m.LineCount, 0);
    }
    ASSERT_EQ(ReadMessageHeader("ANY", area + "\\", 13, &m), MailOk);
    EXPECT_EQ(m.From, "From 13");
    EXPECT_EQ(m.LineCount, 0);
    EXPECT_EQ(Snapshot(), before);

    ASSERT_EQ(HighestMessageNumber("ANY", Dir("empty"), &highest), MailOk);
    EXPECT_EQ(highest, 0);
    ASSERT_EQ(HighestMessageNumber("ANY", (dir / "missing").string(), &highest), MailOk);
    EXPECT_EQ(highest, 0);
}

TEST_F(MessageBaseFiles, ALargeMessageFileIsReadUpToTheLimit) {
    const std::string area = Dir("big");
    // Line feeds fill the first 64 KB; what follows them is not read.
    support::WriteFile(dir / "big/1.msg",
                       MessageFile({}, "start" + std::string(kMsgFileMax, '\n') + "\rlate"));
    MailMessage m;
    ASSERT_EQ(ReadMailMessage("ANY", area, 1, &m), MailOk);
    EXPECT_EQ(m.Lines[0], "start");
    EXPECT_EQ(m.LineCount, 1);
}

struct QxBase {
    std::string index, body;
    void Add(QxRecord r, const std::string& text) {
        if (body.empty()) body.assign(1024, '\0');
        r.offset = static_cast<uint32_t>(body.size());
        r.length = static_cast<uint16_t>(text.size());
        body += text;
        if (index.empty()) index = QxIndexRecord(QxRecord{"", "", "", "", 0, 0, 0});
        index += QxIndexRecord(r);
    }
};

TEST_F(MessageBaseFiles, QxBaseByItsStemReadOnlyAndKeptOpen) {
    const std::string qx = Dir("qx") + "/";
    QxBase base;
    for (int n = 1; n <= 3; ++n) {
        QxRecord r;
        r.from = "From " + std::to_string(n);
        base.Add(r, "Text of " + std::to_string(n) + "\rsecond line\r");
    }
    support::WriteFile(dir / "qx/NET$MAIL.IDX", base.index);
    support::WriteFile(dir / "qx/NET$MAIL.BDY", base.body);
    SetBaseKind(MailQxBase);
    SetQxDirectory(qx);
    const auto before = Snapshot();

    uint16_t highest = 0;
    ASSERT_EQ(HighestMessageNumber("net.mail", "", &highest), MailOk);
    EXPECT_EQ(highest, 3);
    EXPECT_EQ(MessageBase.OpenStem, "NET$MAIL");
    const int fd = MessageBase.IndexFd;
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);

    MailMessage m;
    ASSERT_EQ(ReadMailMessage("NET.MAIL", "", 2, &m), MailOk);
    EXPECT_EQ(m.From, "From 2");
    EXPECT_EQ(LinesOf(m), (std::vector<std::string>{"Text of 2", "second line"}));
    ASSERT_EQ(ReadMessageHeader("NET.MAIL", "", 3, &m), MailOk);
    EXPECT_EQ(m.From, "From 3");
    EXPECT_EQ(m.LineCount, 0);
    EXPECT_EQ(MessageBase.IndexFd, fd) << "the base was opened again";
    EXPECT_EQ(fcntl(MessageBase.BodyFd, F_GETFL) & O_ACCMODE, O_RDONLY);

    // Beyond the index: deleted, From and To.
    ASSERT_EQ(ReadMailMessage("NET.MAIL", "", 4, &m), MailOk);
    EXPECT_EQ(m.From, kDeletedFrom);
    EXPECT_EQ(m.To, kDeletedFrom);
    EXPECT_EQ(m.LineCount, 0);

    // Another area closes this base; a missing index is an empty area and
    // nothing is created for it.
    ASSERT_EQ(HighestMessageNumber("OTHER", "", &highest), MailOk);
    EXPECT_EQ(highest, 0);
    EXPECT_EQ(MessageBase.OpenStem, "");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the old index is still open";
    EXPECT_FALSE(fs::exists(dir / "qx/OTHER.IDX"));
    EXPECT_FALSE(fs::exists(dir / "qx/OTHER.BDY"));

    ASSERT_EQ(ReadMessageHeader("NET.MAIL", "", 1, &m), MailOk);
    const int again = MessageBase.IndexFd;
    CloseMessageBases();
    EXPECT_EQ(fcntl(again, F_GETFD), -1);
    EXPECT_EQ(MessageBase.OpenStem, "");
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(MessageBaseFiles, QxBaseFaultsAreReportedNotHidden) {
    const std::string qx = Dir("qx") + "/";
    SetBaseKind(MailQxBase);
    SetQxDirectory(qx);
    QxBase base;
    base.Add(QxRecord{}, "text\r");
    uint16_t highest = 0;
    MailMessage m;

    // An index that is a directory or a pipe cannot be read (and is never
    // waited on).
    fs::create_directory(dir / "qx/DIR.IDX");
    EXPECT_EQ(HighestMessageNumber("DIR", "", &highest), MailBaseUnreadable);
    ASSERT_EQ(mkfifo((dir / "qx/PIPE.IDX").c_str(), 0644), 0);
    EXPECT_EQ(HighestMessageNumber("PIPE", "", &highest), MailBaseUnreadable);

    // An index without its body file: headers read, bodies do not.
    support::WriteFile(dir / "qx/NOBODY.IDX", base.index);
    ASSERT_EQ(ReadMessageHeader("NOBODY", "", 1, &m), MailOk);
    EXPECT_EQ(m.From, "Sysop");
    EXPECT_EQ(ReadMailMessage("NOBODY", "", 1, &m), MailBaseUnreadable);

    // A body place beyond the body file gives an empty text; a partial
    // record at the end of the index is no message.
    QxRecord far;
    far.offset = 1u << 30;
    far.length = 100;
    support::WriteFile(dir / "qx/FAR.IDX", base.index + QxIndexRecord(far) + "partial");
    support::WriteFile(dir / "qx/FAR.BDY", base.body);
    ASSERT_EQ(HighestMessageNumber("FAR", "", &highest), MailOk);
    EXPECT_EQ(highest, 2);
    ASSERT_EQ(ReadMailMessage("FAR", "", 2, &m), MailOk);
    EXPECT_EQ(m.From, "Sysop");
    EXPECT_EQ(m.LineCount, 0);
}

}  // namespace
