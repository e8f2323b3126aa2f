#include "logs/transfer_logs.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Without hours the place of the hour digits is blank and the minutes are not zero-filled. The
// last case shows that 123 hours are not cut but make the text 9 characters long.
TEST(ElapsedText, Columns) {
    struct Case {
        int h, m, s;
        const char* want;
    } cases[] = {
        {1, 5, 7, "01:05:07"},   {0, 5, 7, "    5:07"},  {0, 0, 0, "    0:00"},
        {0, 12, 59, "   12:59"}, {10, 0, 1, "10:00:01"}, {123, 4, 5, "123:04:05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ElapsedText(c.h, c.m, c.s), c.want) << c.h << " " << c.m << " " << c.s;
    }
}

TEST(EstimateText, TenBitsAByteRounded) {
    EXPECT_EQ(EstimateTextAt(0, 2400), "    0:00");
    EXPECT_EQ(EstimateTextAt(0, 0), "    0:00");
    EXPECT_EQ(EstimateTextAt(5000, 0), "    0:00");  // unknown speed: no estimate
    EXPECT_EQ(EstimateTextAt(2400, 2400), "    0:10");
    EXPECT_EQ(EstimateTextAt(1439, 9600), "    0:01");  // 1.499 s
    EXPECT_EQ(EstimateTextAt(1440, 9600), "    0:02");  // 1.5 s rounds up
    // 10000000 bits at 2400 are 4166.67 seconds, rounded to 4167: 1 hour, 9 minutes and 27
    // seconds.
    EXPECT_EQ(EstimateTextAt(1000000, 2400), "01:09:27");
    // Beyond the columns the estimate stays at its largest form.
    EXPECT_EQ(EstimateTextAt(2000000000, 300), "99:59:59");
}

TEST(LogDateTimeText, Form) {
    std::string t = LogDateTimeText();
    // The year is counted from 1900, so "1\d\d" holds for the years 2000 to 2099.
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d\d [A-Z][a-z][a-z] 1\d\d  \d\d:\d\d:\d\d)")))
        << t;
    EXPECT_LE(t.size(), 20u);
}

TEST(LogStatusWord, EveryCode) {
    const char* want[] = {"ABORTED  ", "ABORTED  ", "ABORTED  ", "SENT     ",
                          "",          "",          "RECV     ", "R-SKIP   ",
                          "NO CARR  ", "UNKNOWN  ", "L-SKIP   ", "R-ZCAN   "};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(LogStatusWord(static_cast<uint8_t>(i)), want[i]) << i;
    // 200 lies outside the table of 12 words and must give an empty text rather than read past its
    // end.
    EXPECT_EQ(LogStatusWord(200), "");
}

namespace {

// Node number, peer version, escape mode, block size and list flag keep their defaults, so the
// header shows "?", "Normal Zmodem" and an empty option line until a test changes them.
LogRunInfo SampleRun() {
    LogRunInfo r;
    r.started = "18 Dec 126  11:00:00";
    r.ended = "18 Dec 126  11:05:00";
    r.commandWord = "RZ";
    r.firstName = "JOHN";
    r.lastName = "Q";
    r.comPort = 5;
    r.comSpeed = 38400;
    r.linkSpeed = 9600;
    return r;
}

// Rate, times, errors and description stay zero or empty; a test sets those it needs.
LogEntry Entry(const char* name, int32_t size, uint8_t status) {
    LogEntry e;
    e.name = name;
    e.size = size;
    e.status = status;
    return e;
}

}  // namespace

TEST(MainLogText, EmptyRunHasHeaderAndColumnLines) {
    std::string want = std::string(76, '-') +
                       "\r\n"
                       "STARTED: 18 Dec 126  11:00:00\r\n"
                       "ENDED:   18 Dec 126  11:05:00\r\n"
                       "CMD:     RZ\r\n"
                       "USER:    John Q\r\n"
                       "PORT:    COM5: 38400,N,8,1\r\n"
                       "NODE #:  ?\r\n"
                       "REMOTE:  Normal Zmodem\r\n"
                       "OPTIONS: \r\n"
                       " Name          Size     Status   Cps   Time      Estimate  Err\r\n"
                       " ------------  -------  -------  ----  --------  --------  ---\r\n"
                       "\r\n\r\n";
    // The whole text is compared, so the two blank lines that close each run's block are checked
    // too.
    EXPECT_EQ(MainLogText(SampleRun(), {}, {}), want);
}

TEST(MainLogText, RemoteAndOptions) {
    LogRunInfo r = SampleRun();
    r.nodeNumber = 3;
    r.peerMajor = 1;
    // The minor version is still 255 here, which prints as ".x"; the second half sets it to 60.
    std::string t = MainLogText(r, {}, {});
    EXPECT_NE(t.find("NODE #:  3\r\n"), std::string::npos);
    EXPECT_NE(t.find("REMOTE:  Kobalin ver 1.x\r\n"), std::string::npos);
    r.peerMinor = 60;
    r.escapeMode = 2;
    r.maxBlock = 4096;
    r.bigListOn = true;
    t = MainLogText(r, {}, {});
    EXPECT_NE(t.find("REMOTE:  Kobalin ver 1.60\r\n"), std::string::npos);
    EXPECT_NE(t.find("OPTIONS: KOTURBO  BIGBLOCK  BIGLIST  \r\n"), std::string::npos);
}

TEST(MainLogText, FileLineColumns) {
    // 123456 bytes at the sample's 9600 take 128.6 seconds, rounded to 129, so the estimate column
    // shows 2:09, the same as the elapsed time set below.
    LogEntry e = Entry("FOO.ZIP", 123456, 6);
    e.rate = 960;
    e.minutes = 2;
    e.seconds = 9;
    e.errors = 3;
    LogEntry gap = Entry("ODD.DAT", 10, 4);
    std::string t = MainLogText(SampleRun(), {Entry("SEND.TXT", 0, 0)}, {e, gap});
    EXPECT_NE(t.find(" SEND.TXT            0  ABORTED     0      0:00      0:00    0\r\n"),
              std::string::npos);
    std::string line = " FOO.ZIP        123456  RECV      960      2:09      2:09    3";
    // 1 blank, name 14, size 7, gap 2, word 9, rate 4, gap 2, time 8, gap 2, estimate 8, gap 2 and
    // errors 3 add up to 62.
    ASSERT_EQ(line.size(), 62u);
    EXPECT_NE(t.find(line + "\r\n"), std::string::npos);
    // The columns that kostats reads.
    EXPECT_EQ(line.substr(15, 7), " 123456");
    EXPECT_EQ(line.substr(24, 7), "RECV   ");
    EXPECT_EQ(line.substr(33, 4), " 960");
    // No word: the rest of the line closes up by 9 columns.
    EXPECT_NE(t.find(" ODD.DAT            10     0      0:00      0:00    0\r\n"),
              std::string::npos);
}

// A rate beyond four digits (a fast link) keeps the columns of the line and
// shows as the most the column holds.
TEST(MainLogText, RateColumnKeepsItsFourColumns) {
    struct Case {
        uint16_t rate;
        const char* shown;
    } cases[] = {{960, " 960"}, {9999, "9999"}, {10000, "9999"}, {12345, "9999"}, {65535, "9999"}};
    for (const Case& c : cases) {
        LogEntry e = Entry("FOO.ZIP", 123456, 6);
        e.rate = c.rate;
        const std::string t = MainLogText(SampleRun(), {}, {e});
        const size_t at = t.find(" FOO.ZIP");
        ASSERT_NE(at, std::string::npos) << c.rate;
        const std::string line = t.substr(at, t.find("\r\n", at) - at);
        EXPECT_EQ(line.size(), 62u) << c.rate;
        EXPECT_EQ(line.substr(33, 4), c.shown) << c.rate;
        EXPECT_EQ(line.substr(37, 8), "      0:") << c.rate;
    }
}

TEST(FileListText, OnlyReceivedFilesWithoutTheList) {
    LogEntry a = Entry("FOO.ZIP", 1234, 6);
    a.description = "Some text";
    LogEntry b = Entry("README", 7, 6);
    // The transfer list is dropped by its name although its status is 6, and BAD.ZIP by its status
    // 9. README has no dot, so its extension column is 8 blanks, and its empty description leaves
    // two blanks at the end of the line.
    std::vector<LogEntry> list = {a, Entry("KOXFER$$.LST", 170, 6), Entry("BAD.ZIP", 9, 9), b};
    EXPECT_EQ(FileListText(list),
              "FOO     .ZIP         1234  Some text\r\n"
              "README                  7  \r\n");
}

TEST(DszLogText, SentThenReceivedSuccessfulOnly) {
    LogEntry s = Entry("UP.ZIP", 5000, 3);
    s.rate = 230;
    LogEntry r = Entry("DOWN.ZIP", 12345678, 6);
    r.rate = 65000;
    r.errors = 12345;
    // Statuses 7 and 8 are left out. DOWN.ZIP has 8 size digits for a field of 7 and a rate that
    // fills its 5 columns, so each gets one extra blank before it.
    std::vector<LogEntry> sent = {Entry("SKIP.ZIP", 1, 7), s};
    std::vector<LogEntry> received = {Entry("KOXFER$$.LST", 170, 6), r, Entry("CUT.ZIP", 4, 8)};
    EXPECT_EQ(DszLogText(sent, received, 2400),
              "z   5000  2400 bps  230 cps   0 errors     0    0 UP.ZIP   -1\r\n"
              "Z 12345678  2400 bps 65000 cps12345 errors     0    0 DOWN.ZIP   -1\r\n");
}

// BBS software splits the line at blanks: the size and the rate must be
// fields of their own at every width; a wider number widens the line.
TEST(DszLogText, FieldsSplitAtBlanksForEveryWidth) {
    for (int64_t size : {123456LL, 1234567LL, 1234567890LL}) {
        for (uint16_t rate : {230, 9999, 65535}) {
            LogEntry e = Entry("A.ZIP", size, 6);
            e.rate = rate;
            const std::string line = DszLogText({}, {e}, 57600);
            std::istringstream in(line);
            std::vector<std::string> f;
            // Reading by words skips runs of blanks and the closing CR LF, so only real fields are
            // collected.
            for (std::string w; in >> w;) f.push_back(w);
            // The 12 fields are the kind, size, speed, "bps", rate, "cps", error count, "errors",
            // two zeros, the name and -1. A name with a blank in it would add to the count.
            ASSERT_EQ(f.size(), 12u) << line;
            EXPECT_EQ(f[0], "Z") << line;
            EXPECT_EQ(f[1], std::to_string(size)) << line;
            EXPECT_EQ(f[2], "57600") << line;
            EXPECT_EQ(f[3], "bps") << line;
            EXPECT_EQ(f[4], std::to_string(rate)) << line;
            EXPECT_EQ(f[5], "cps") << line;
            EXPECT_EQ(f[10], "A.ZIP") << line;
            // Columns stay where they were while the numbers fit.
            if (size < 1000000) {
                // The kind takes 1 column, the size 7 and the speed 6, so " bps" starts at offset
                // 14.
                EXPECT_EQ(line.find(" bps"), 14u) << line;
            }
        }
    }
}
