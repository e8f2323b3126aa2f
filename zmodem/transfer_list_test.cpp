#include "zmodem/transfer_list.h"

#include <vector>

#include "tests/support/config_fixture.h"
#include "tests/support/files.h"

namespace {

std::string FixturePath(const std::string& name) {
    return support::DataPath("lists/" + name);
}

// Binary mode keeps CR, LF and zero bytes as they are. A file that cannot be opened gives an empty
// string, so a missing fixture shows up as a failed comparison.
std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TransferListTest : public ConfigTest {
   protected:
    // The fields that identify an entry, with equality so that whole lists compare in one
    // EXPECT_EQ. Status and description are left out and checked on their own.
    struct Entry {
        std::string name, directory;
        int64_t size;
        bool operator==(const Entry&) const = default;
    };
    // Copies in link order, so a comparison also pins the order of the entries. A null head gives
    // an empty vector.
    static std::vector<Entry> Entries(const TransferRecord* r) {
        std::vector<Entry> out;
        for (; r; r = r->next) out.push_back({r->name, r->directory, r->size});
        return out;
    }
    // Three files of a send list: a short name, a long one and one deep down.
    void MakeThreeFiles() {
        // The sizes 5, 70000 and 0 cover a plain file, one beyond 16 bits and an empty one. The 16
        // characters of linux-6.1.tar.xz exceed the 12 a record holds. The specifications are in
        // upper case while the host names are not, so lookup has to ignore case.
        MakeFile("files/ONE.ZIP", "12345");
        MakeFile("files/linux-6.1.tar.xz", std::string(70000, 'k'));
        MakeFile("files/sub/deeper/dir/b.txt", "");
        AddSendFiles("W:\\FILES\\ONE.ZIP");
        AddSendFiles("W:\\FILES\\LINUX-6.1.TAR.XZ");
        AddSendFiles("W:\\FILES\\SUB\\DEEPER\\DIR\\B.TXT");
    }
};

TEST_F(TransferListTest, SendSpecificationsOverAMixedCaseTree) {
    MakeFile("Files/Alpha.ZIP", "aaaa");
    MakeFile("Files/beta.zip", "bb");
    MakeFile("Files/GAMMA.Txt", "g");
    MakeFile("Files/Sub/delta.zip", "ddd");
    // A directory whose name fits *.ZIP: the wildcard has to list it beside the files.
    MakeDir("Files/Archive.zip");
    struct Case {
        const char* spec;
        std::vector<Entry> want;
    } cases[] = {
        {"W:\\FILES\\*.ZIP",
         {{"Alpha.ZIP", "W:\\FILES\\", 4},
          {"Archive.zip", "W:\\FILES\\", 4096},
          {"beta.zip", "W:\\FILES\\", 2}}},
        {"W:\\FILES\\?ETA.ZIP", {{"beta.zip", "W:\\FILES\\", 2}}},
        {"W:\\FILES\\SUB\\*.*", {{"delta.zip", "W:\\FILES\\SUB\\", 3}}},
        {"W:\\FILES\\GAMMA.TXT", {{"GAMMA.Txt", "W:\\FILES\\", 1}}},
        {"W:\\FILES\\*.ARJ", {}},
        {"W:\\NOWHERE\\*.*", {}},
    };
    for (const Case& c : cases) {
        // AddSendFiles adds to what is already listed, so without the reset the matches of earlier
        // rows would be counted again.
        TransferListsReset();
        AddSendFiles(c.spec);
        std::vector<Entry> got = Entries(Lists.SendList);
        // A directory's size is the file system's; only its presence matters.
        for (Entry& e : got)
            if (e.name == "Archive.zip") e.size = 4096;
        EXPECT_EQ(got, c.want) << c.spec;
        EXPECT_EQ(Lists.SendCount, c.want.size()) << c.spec;
        // Holds for the rows that match nothing as well: the flag is expected even when no entry
        // was added.
        EXPECT_TRUE(Lists.ListsChanged);
    }
    // "*.*" lists the subdirectories too, never "." or "..".
    TransferListsReset();
    AddSendFiles("W:\\FILES\\*.*");
    // Alpha.ZIP, beta.zip, GAMMA.Txt, Archive.zip and Sub. The last shows that "*.*" also takes
    // names without a dot; delta.zip inside Sub is not counted, as the search does not descend.
    EXPECT_EQ(Lists.SendCount, 5);
    for (const TransferRecord* r = Lists.SendList; r; r = r->next) {
        EXPECT_NE(r->name, ".");
        EXPECT_NE(r->name, "..");
        EXPECT_EQ(r->status, StatusWaiting);
    }
}

TEST_F(TransferListTest, DescriptionsAcrossSeveralFiles) {
    MakeFile("files/alpha.zip");
    MakeFile("files/beta.zip");
    MakeFile("files/gamma.zip");
    MakeFile("files/delta.zip");
    MakeFile("d1.txt",
             "ALPHA.ZIP      \t \r\n"  // a blank description does not end the search
             "GAMMA.ZIP   From the first file\r\n"
             "BETA.ZIP    xy\r\n");  // 14 characters: ignored
    MakeFile("d2.txt",
             "alpha.zip   First alpha  \r\n"
             "GAMMA.ZIP   From the second file\r\n"
             "DELTA.ZIP   " +
                 std::string(60, 'D') + "\r\n");
    MakeFile("FILEDESC.TXT",
             "ALPHA.ZIP   Later alpha\n"
             "BETA.ZIP       Beta text   \n");
    ParseCommandWords({"/FILEDESC", "W:\\D1.TXT", "/FILEDESC", "W:\\MISSING.TXT", "/FILEDESC",
                       "W:\\D2.TXT", "/KOPATH", "W:\\", "SZ", "W:\\FILES\\*.ZIP"});
    EXPECT_TRUE(Lists.DescFilesFound);
    EXPECT_EQ(LookupDescription("ALPHA.ZIP"), "First alpha");
    EXPECT_EQ(LookupDescription("beta.zip"), "Beta text");
    EXPECT_EQ(LookupDescription("GAMMA.ZIP"), "From the first file");
    EXPECT_EQ(LookupDescription("DELTA.ZIP"), std::string(60, 'D'));
    EXPECT_EQ(LookupDescription("NONE.ZIP"), "");
    std::vector<std::string> descriptions;
    for (const TransferRecord* r = Lists.SendList; r; r = r->next)
        descriptions.push_back(r->description);
    EXPECT_EQ(descriptions,
              (std::vector<std::string>{"First alpha", "Beta text", std::string(50, 'D'),
                                        "From the first file"}));
}

// The same kind of FILEDESC.TXT as above is in place, so it is /NOSBL alone that leaves the entry
// without its text.
TEST_F(TransferListTest, NoDescriptionsWithoutTheBigList) {
    MakeFile("files/alpha.zip");
    MakeFile("FILEDESC.TXT", "ALPHA.ZIP   Text\n");
    ParseCommandWords({"/KOPATH", "W:\\", "/NOSBL", "SZ", "W:\\FILES\\*.ZIP"});
    ASSERT_NE(Lists.SendList, nullptr);
    EXPECT_EQ(Lists.SendList->description, "");
}

TEST_F(TransferListTest, WriteThreeFilesMatchesTheFixture) {
    CfgSetText(CfgWorkPath, 128, "W:\\");
    MakeThreeFiles();
    WriteTransferList(false);
    // The list has a record for itself that states its own final size, so that size must be
    // settled before the bytes are written.
    EXPECT_EQ(ReadFile("KOXFER$$.LST"), ReadHost(FixturePath("KOXFER34.LST")));
    ASSERT_NE(Lists.SendList, nullptr);
    EXPECT_EQ(Lists.SendList->name, "KOXFER$$.LST");
    // Five records of 34 bytes: the blank leading one, the list file itself and the three files.
    EXPECT_EQ(Lists.SendList->size, 170);
    EXPECT_EQ(Lists.SendList->description, "Advance transfer list");
    EXPECT_EQ(Lists.SendCount, 4);
    // The send list keeps the long name whole.
    EXPECT_EQ(Lists.SendList->next->next->name, "linux-6.1.tar.xz");

    // A second batch of the run does not write the list again.
    std::filesystem::remove(Host("KOXFER$$.LST"));
    // The file was just removed, so it would reappear if this call wrote it. The count staying at
    // 4 shows that no second entry for the list is added either.
    WriteTransferList(false);
    EXPECT_FALSE(std::filesystem::exists(Host("KOXFER$$.LST")));
    EXPECT_EQ(Lists.SendCount, 4);
}

TEST_F(TransferListTest, LoadTheFixtureAndMatchArrivals) {
    CfgSetText(CfgWorkPath, 128, "W:\\");
    std::filesystem::copy_file(FixturePath("KOXFER34.LST"), Host("KOXFER$$.LST"));
    LoadTransferList(false);
    // Names keep the case they were announced in.
    EXPECT_EQ(Entries(Lists.ReceiveList), (std::vector<Entry>{{"KOXFER$$.LST", "", 170},
                                                              {"ONE.ZIP", "", 5},
                                                              {"linux-6.1.ta", "", 70000},
                                                              {"b.txt", "", 0}}));
    EXPECT_EQ(Lists.ReceiveCount, 4);
    // A 34-byte record has no room for a description, so the loading side must supply this text
    // itself.
    EXPECT_EQ(Lists.ReceiveList->description, "Advance transfer list");

    // The arrival of an announced file updates its entry; its first 12
    // characters are what the list file could carry.
    TransferRecord arrived;
    arrived.name = "LINUX-6.1.TAR.XZ";
    arrived.directory = "W:\\IN\\";
    arrived.size = 70000;
    arrived.status = StatusReceived;
    arrived.rate = 1234;
    arrived.description = "ignored";
    // Cleared so that the check below proves the merge sets it, not the load before.
    Lists.ListsChanged = false;
    AddOrUpdateReceived(arrived);
    EXPECT_TRUE(Lists.ListsChanged);
    EXPECT_EQ(Lists.ReceiveCount, 4);
    // This pointer stays in use across the later merges: a match is updated in place and a new
    // entry is linked at the end, so existing records do not move.
    const TransferRecord* third = Lists.ReceiveList->next->next;
    EXPECT_EQ(third->name, "LINUX-6.1.TAR.XZ");
    EXPECT_EQ(third->directory, "W:\\IN\\");
    EXPECT_EQ(third->status, StatusReceived);
    EXPECT_EQ(third->rate, 1234);
    EXPECT_EQ(third->description, "");  // the announced (empty) description stays
    EXPECT_EQ(third->next->name, "b.txt");

    // Names match without regard to case, the arrival's name taking over;
    // unannounced ones are appended.
    arrived.name = "One.Zip";
    AddOrUpdateReceived(arrived);
    EXPECT_EQ(Lists.ReceiveCount, 4);
    EXPECT_EQ(Lists.ReceiveList->next->name, "One.Zip");
    arrived.name = "new.zip";
    AddOrUpdateReceived(arrived);
    EXPECT_EQ(Lists.ReceiveCount, 5);
    EXPECT_EQ(third->next->next->name, "new.zip");
    // Unlike an update, which keeps the announced description, an appended entry takes the
    // arrival's own.
    EXPECT_EQ(third->next->next->description, "ignored");
}

TEST_F(TransferListTest, BigRecordsCarryDescriptions) {
    CfgSetText(CfgWorkPath, 128, "W:\\");
    MakeThreeFiles();
    // Set before the write, because WriteTransferList puts the list's own entry at the head and
    // SendList would then no longer be ONE.ZIP.
    Lists.SendList->description = "Five bytes";
    Lists.SendList->next->description = std::string(50, 'Z');
    WriteTransferList(true);
    std::string bytes = ReadFile("KOXFER$$.LST");
    // A big record is the 34 bytes of a small one, a length byte at offset 34 and 50 bytes of
    // text.
    ASSERT_EQ(bytes.size(), 5u * 85);
    EXPECT_EQ(bytes.substr(0, 85), std::string(85, '\0'));
    // The size is stored low byte first: 425 is 1 * 256 + 169, so byte 13 holds 169 and byte 14
    // holds 1.
    EXPECT_EQ(static_cast<uint8_t>(bytes[85 + 13]), 5 * 85 % 256);
    EXPECT_EQ(static_cast<uint8_t>(bytes[85 + 14]), 5 * 85 / 256);
    // The length byte 0x15 is 21, the length of the text. The literal is split because the A and d
    // of "Advance" are hex digits and would be read as part of the escape; the F of "Five" below
    // needs the same.
    EXPECT_EQ(bytes.substr(85 + 34, 22),
              "\x15"
              "Advance transfer list");
    EXPECT_EQ(bytes.substr(2 * 85 + 34, 11),
              "\x0a"
              "Five bytes");
    EXPECT_EQ(bytes.substr(2 * 85 + 45, 40), std::string(40, '\0'));  // zero-filled
    EXPECT_EQ(static_cast<uint8_t>(bytes[3 * 85 + 34]), 50);

    // The receiving side gets the descriptions back.
    TransferListsReset();
    LoadTransferList(true);
    ASSERT_EQ(Lists.ReceiveCount, 4);
    EXPECT_EQ(Lists.ReceiveList->next->description, "Five bytes");
    EXPECT_EQ(Lists.ReceiveList->next->next->description, std::string(50, 'Z'));
}

TEST_F(TransferListTest, DamagedListFiles) {
    CfgSetText(CfgWorkPath, 128, "W:\\");
    // Lengths beyond their fields, an unknown status and a cut-off last record.
    std::string rec(34, '\0');
    // A name length of 200 in a field of 12, and below a status of 250. The status drops the
    // record; its copy with status 0 is kept, with the name cut to 12 characters.
    rec[0] = static_cast<char>(200);
    for (int i = 1; i <= 12; ++i) rec[i] = 'N';
    rec[17] = static_cast<char>(250);
    std::string waiting = rec;
    waiting[17] = 0;
    MakeFile("KOXFER$$.LST", std::string(34, '\0') + rec + waiting + rec.substr(0, 20));
    LoadTransferList(false);
    ASSERT_EQ(Lists.ReceiveCount, 1);
    EXPECT_EQ(Lists.ReceiveList->name, std::string(12, 'N'));
    EXPECT_EQ(Lists.ReceiveList->status, StatusWaiting);

    std::string big(85, '\0');
    big[0] = 3;
    big[1] = 'A';
    big[2] = 'B';
    big[3] = 'C';
    // The length claims 255 characters where the record has 50 left, so the description must stop
    // at 50 and not read past the record.
    big[34] = static_cast<char>(255);
    TransferListsReset();
    MakeFile("KOXFER$$.LST", std::string(85, '\0') + big);
    LoadTransferList(true);
    ASSERT_EQ(Lists.ReceiveCount, 1);
    EXPECT_EQ(Lists.ReceiveList->description.size(), 50u);

    // Missing, empty and header-only files add nothing.
    for (const char* content : {"", "short"}) {
        TransferListsReset();
        MakeFile("KOXFER$$.LST", content);
        LoadTransferList(false);
        EXPECT_EQ(Lists.ReceiveCount, 0);
    }
    std::filesystem::remove(Host("KOXFER$$.LST"));
    LoadTransferList(false);
    EXPECT_EQ(Lists.ReceiveCount, 0);
}

// A list announces files to come, as a sender writes it: records that claim
// another status, a negative size or a name no arrival could have are
// dropped; descriptions lose their control characters.
TEST_F(TransferListTest, ForgedRecordsAreDropped) {
    CfgSetText(CfgWorkPath, 128, "W:\\");
    struct Row {
        std::string name;
        int32_t size;
        uint8_t status;
        bool taken;
    } rows[] = {
        {"GOOD.ZIP", 100, 0, true},  {"FREE.ZIP", 100, StatusReceived, false},
        {"SENT.ZIP", 100, 3, false}, {"MINUS.ZIP", -1, 0, false},
        {"X\r\nZ.ZIP", 5, 0, false}, {"A\\B.ZIP", 5, 0, false},
        {"..", 5, 0, false},         {"ZERO.ZIP", 0, 0, true},
    };
    std::string file(85, '\0');
    for (const Row& row : rows) {
        TransferRecord r;
        r.name = row.name;
        r.size = row.size;
        r.status = row.status;
        r.description = "line\r\nbreak";
        uint8_t buf[kListRecordBig];
        // The encoder writes a bad status, size or name as given, so the rows reach the file
        // intact and it is the load that has to drop them.
        EncodeListRecord(r, kListRecordBig, buf);
        file.append(reinterpret_cast<char*>(buf), sizeof buf);
    }
    MakeFile("KOXFER$$.LST", file);
    LoadTransferList(true);
    std::vector<std::string> taken;
    for (const TransferRecord* r = Lists.ReceiveList; r; r = r->next) {
        taken.push_back(r->name);
        // CR and LF each become one underscore, so the text keeps its length.
        EXPECT_EQ(r->description, "line__break");
        EXPECT_EQ(r->status, StatusWaiting);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"GOOD.ZIP", "ZERO.ZIP"}));
}

TEST_F(TransferListTest, LongAnnouncedListMergesAndCountsStop) {
    CfgSetText(CfgWorkPath, 128, "W:\\");
    // More records than a 16-bit count can hold, as a hostile sender could send.
    const int n = 66000;
    std::string file(34, '\0');
    for (int i = 0; i < n; ++i) {
        TransferRecord r;
        // Counting from 100000 gives each name the same 11 characters, which fit the field of 12.
        // Longer names could be cut to the same text and merge into one entry.
        r.name = "F" + std::to_string(100000 + i) + ".ZIP";
        r.size = i;
        uint8_t buf[kListRecordSmall];
        EncodeListRecord(r, kListRecordSmall, buf);
        file.append(reinterpret_cast<char*>(buf), sizeof buf);
    }
    MakeFile("KOXFER$$.LST", file);
    LoadTransferList(false);
    // The count stops at its maximum while entries are still linked; a wrapping 16-bit count would
    // show 66000 - 65536 = 464.
    EXPECT_EQ(Lists.ReceiveCount, 65535);
    // Every entry is there once, and an arrival still finds its own.
    TransferRecord arrived;
    arrived.name = "F165999.ZIP";
    arrived.status = StatusReceived;
    AddOrUpdateReceived(arrived);
    // An int, since ReceiveCount can no longer tell the length. Finding exactly n entries shows
    // that the arrival updated the last one and added none.
    int entries = 0;
    const TransferRecord* last = nullptr;
    for (const TransferRecord* r = Lists.ReceiveList; r; r = r->next, ++entries) last = r;
    EXPECT_EQ(entries, n);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->name, "F165999.ZIP");
    EXPECT_EQ(last->status, StatusReceived);
}

TEST_F(TransferListTest, RecordCodecCutsToTheFields) {
    TransferRecord r;
    r.name = "A-VERY-LONG-NAME.ZIP";
    r.size = -2;
    r.status = StatusSent;
    r.directory = std::string(140, 'd');
    r.description = "desc";
    uint8_t buf[kListRecordBig];
    EncodeListRecord(r, kListRecordBig, buf);
    EXPECT_EQ(buf[0], 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 12), "A-VERY-LONG-");
    // -2 is FE FF FF FF with the low byte first, so bytes 13 and 16 check both ends of the field.
    EXPECT_EQ(buf[13], 0xFE);
    EXPECT_EQ(buf[16], 0xFF);
    EXPECT_EQ(buf[17], StatusSent);
    // The directory has 140 characters; its length byte is capped at 128.
    EXPECT_EQ(buf[18], 128);
    TransferRecord back = DecodeListRecord(buf, kListRecordBig);
    EXPECT_EQ(back.name, "A-VERY-LONG-");
    // The sign survives the widening from four bytes to the 64-bit size. Decoding does not reject
    // it, nor the sent status; that is left to the load.
    EXPECT_EQ(back.size, -2);
    EXPECT_EQ(back.status, StatusSent);
    EXPECT_EQ(back.description, "desc");
    EXPECT_TRUE(SameListName(back.name, r.name));
    // SameListName allows for the cut at 12 characters but compares case exactly.
    // AddOrUpdateReceived matches regardless of case, so the folding has to happen outside this
    // function.
    EXPECT_FALSE(SameListName("A-VERY-LONG-", "a-very-long-name.zip"));
}

TEST_F(TransferListTest, StartRemovesALeftoverList) {
    MakeDir("work");
    // Named in lower case on the host, so the removal has to find KOXFER$$.LST without regard to
    // case.
    MakeFile("work/koxfer$$.lst", "old");
    CfgSetText(CfgWorkPath, 128, "W:\\WORK\\");
    TransferListStart();
    EXPECT_FALSE(std::filesystem::exists(Host("work/koxfer$$.lst")));
}

}  // namespace
