#include "mail/frontdoor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/mail.h"

namespace {

using namespace mailtest;

std::string LastCallBytes(const std::string& fromFirst, const std::string& fromSecond) {
    std::string b(224, '\0');
    PutCounted(&b, 0, fromFirst);
    PutCounted(&b, 31, fromSecond);
    PutWord(&b, 72, 65535);
    PutWord(&b, 74, 65535);
    PutWord(&b, 76, 65535);
    PutCounted(&b, 84, "Hub of the Net");
    PutCounted(&b, 115, "Stockholm");
    PutWord(&b, 156, 2);
    PutWord(&b, 158, 200);
    PutWord(&b, 160, 0);
    for (int i = 0; i < 8; ++i) {
        PutWord(&b, 168 + 2 * i, static_cast<uint16_t>(i + 1));
        PutWord(&b, 196 + 2 * i, static_cast<uint16_t>(100 + i));
    }
    PutLong(&b, 188, 123456);
    PutLong(&b, 192, 4000000000u);
    PutLong(&b, 216, 0);
    PutLong(&b, 220, 77);
    // Bytes that are not shown, so that a reader taking them would show.
    for (size_t at : {78, 162, 184, 212}) PutLong(&b, at, 0x39393939);
    return b;
}

class FrontDoorScreens : public MailScreenTest {
   protected:
    void SetUp() override {
        MailScreenTest::SetUp();
        CfgSetText(CfgFrontDoorPath, 128, Sub("fd"));
    }
    void WriteHistory(const std::string& name, int records) {
        std::string bytes;
        for (int i = 0; i < records; ++i)
            bytes +=
                HistoryRecordBytes(static_cast<uint16_t>(1 + i % 12), static_cast<uint16_t>(1 + i),
                                   static_cast<uint16_t>(i), static_cast<uint16_t>(i * 4),
                                   "2:200/" + std::to_string(i), 1000u * i, 7u * i, i);
        support::WriteFile(dir / "fd" / name, bytes);
    }
};

TEST_F(FrontDoorScreens, StatisticsFromLastcall) {
    support::WriteFile(dir / "fd/Lastcall.fd",
                       LastCallBytes("Kobalin Point", std::string(40, 'S')));
    DrawLastCallStatistics();
    ExpectMailGolden("statistics.txt", WorkAreaDump());
    // Titles and the names in the second colour, labels and figures in the first.
    EXPECT_EQ(CellAt(2, 9).attr & 0x0F, 15);
    EXPECT_EQ(CellAt(3, 10).attr & 0x0F, 7);
    EXPECT_EQ(CellAt(9, 19).attr & 0x0F, 15);
    EXPECT_EQ(CellAt(50, 19).attr & 0x0F, 7);
    // The second text of 40 characters and the address end in column 59.
    EXPECT_EQ(WorkRow(11).size(), 59u);
    EXPECT_EQ(WorkRow(12), std::string(19, ' ') + std::string(40, 'S'));
}

TEST_F(FrontDoorScreens, AnOverlongFirstTextIsCutAndTheAddressKeepsItsPlace) {
    std::string bytes = LastCallBytes(std::string(30, 'F'), "x");
    bytes[0] = 40;  // claims ten characters of the second text as well
    support::WriteFile(dir / "fd/LASTCALL.FD", bytes);
    DrawLastCallStatistics();
    EXPECT_EQ(WorkRow(11),
              " From: " + std::string(30, 'F') + std::string(5, ' ') + "65535:65535/65535");
}

TEST_F(FrontDoorScreens, AMissingOrShortLastcallGivesAMessage) {
    const std::string message = "Lastcall.fd cannot be read - no statistics to show.";
    DrawLastCallStatistics();
    EXPECT_EQ(WorkRow(1), message);
    support::WriteFile(dir / "fd/Lastcall.fd", LastCallBytes("a", "b").substr(0, 223));
    DrawLastCallStatistics();
    EXPECT_EQ(WorkRow(1), message);
    EXPECT_EQ(WorkRow(2), "");
    std::filesystem::remove(dir / "fd/Lastcall.fd");
    ASSERT_EQ(mkfifo((dir / "fd/Lastcall.fd").c_str(), 0644), 0);  // never waited on
    DrawLastCallStatistics();
    EXPECT_EQ(WorkRow(1), message);
}

TEST_F(FrontDoorScreens, HistoryListsAllButTheFirstRecordAndScrollsToTheLastTwelve) {
    WriteHistory("inbound.his", 14);
    Lists.ListsChanged = true;
    DrawHistory(InboundHistory);
    ExpectMailGolden("inbound_history.txt", WorkAreaDump());
    EXPECT_EQ(CellAt(2, 9).attr & 0x0F, 11);
    EXPECT_EQ(CellAt(2, 11).attr & 0x0F, 7);
    EXPECT_TRUE(Lists.ListsChanged) << "the history screens leave the flag set";

    // 13 records: Down moves the first shown to 1 and no further.
    for (int i = 0; i < 3; ++i) ScrollHistoryDown(InboundHistory);
    EXPECT_EQ(FrontDoor.Lists[InboundHistory].FirstShown, 1);
    DrawHistory(InboundHistory);
    EXPECT_EQ(WorkRow(3).substr(0, 12), " 3-03  2:08a");
    EXPECT_EQ(WorkRow(14).substr(0, 5), " 2-14");
    EXPECT_EQ(WorkRow(15), "");
    for (int i = 0; i < 3; ++i) ScrollHistoryUp(InboundHistory);
    EXPECT_EQ(FrontDoor.Lists[InboundHistory].FirstShown, 0);

    // Loaded once: a file that changes later is not read again.
    WriteHistory("inbound.his", 2);
    DrawHistory(InboundHistory);
    EXPECT_EQ(WorkRow(15).substr(0, 5), " 2-14");
}

TEST_F(FrontDoorScreens, FewRecordsAMissingFileAndTheFlagOff) {
    WriteHistory("inbound.his", 1);
    Lists.ListsChanged = true;
    DrawHistory(InboundHistory);
    EXPECT_EQ(WorkRow(3), "No inbound history records.");
    DrawHistory(OutboundHistory);  // no file at all
    EXPECT_EQ(WorkRow(3), "No outbound history records.");
    ScrollHistoryDown(OutboundHistory);
    EXPECT_EQ(FrontDoor.Lists[OutboundHistory].FirstShown, 0);

    // Twelve records listed never scroll; without the flag nothing is drawn.
    FrontDoorReset();
    WriteHistory("outbound.his", 13);
    DrawHistory(OutboundHistory);
    ScrollHistoryDown(OutboundHistory);
    EXPECT_EQ(FrontDoor.Lists[OutboundHistory].FirstShown, 0);
    ClrScr();
    Lists.ListsChanged = false;
    DrawHistory(OutboundHistory);
    EXPECT_EQ(WorkRow(1), "");
}

TEST(HistoryRows, TimesNodesAndFigures) {
    struct Case {
        uint16_t month, day, hour, minute;
        std::string node;
        std::string row;
    };
    const Case cases[] = {
        {1, 2, 12, 30, "2:200/1",
         " 1-02 12:30p  2:200/1                               7        9        3"},
        {12, 31, 0, 10, "x",
         "12-31  0:10a  x                                     7        9        3"},
        {6, 9, 13, 5, "",
         " 6-09  1:05p                                        7        9        3"},
        {6, 9, 23, 59, std::string(40, 'n'),
         " 6-09 11:59p  " + std::string(32, 'n') + "      7        9        3"},
        {6, 9, 11, 0, "y",
         " 6-09 11:00a  y                                     7        9        3"},
    };
    for (const Case& c : cases) {
        const std::string bytes =
            HistoryRecordBytes(c.month, c.day, c.hour, c.minute, c.node, 9, 7, 3);
        const HistoryRecord r =
            DecodeHistoryRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(HistoryRowText(r), c.row) << c.hour << ":" << c.minute;
    }
    // A node length byte beyond the record's text stops where the figures begin.
    std::string bytes = HistoryRecordBytes(1, 1, 1, 1, "", 0x41414141, 0, 0);
    bytes[20] = static_cast<char>(255);
    const HistoryRecord r =
        DecodeHistoryRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.Node, std::string(32, '\0'));
    EXPECT_EQ(r.Recv, 0x41414141u);

    // Short tails of a file are no records.
    const std::string file = std::string(102 * 3 + 101, '\0');
    EXPECT_EQ(DecodeHistoryFile(reinterpret_cast<const uint8_t*>(file.data()), file.size()).size(),
              2u);
    EXPECT_TRUE(DecodeHistoryFile(nullptr, 0).empty());
}

}  // namespace
