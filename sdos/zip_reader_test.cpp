#include "sdos/zip_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "tests/support/sdos.h"
#include "sdos/viewers.h"

namespace {

namespace fs = std::filesystem;
using sdostest::Row;
using sdostest::SdosTest;
using sdostest::WorkAreaDump;

size_t ReadMemory(void* context, uint64_t pos, uint8_t* buf, size_t n) {
    const std::string& s = *static_cast<const std::string*>(context);
    if (pos >= s.size()) return 0;
    const size_t got = std::min<size_t>(n, s.size() - pos);
    std::copy(s.begin() + static_cast<long>(pos), s.begin() + static_cast<long>(pos + got), buf);
    return got;
}

std::vector<ZipEntry> ReadArchive(const std::string& bytes) {
    ZipSource src{const_cast<std::string*>(&bytes), ReadMemory, bytes.size()};
    return ReadZipDirectory(src);
}

// Runs a shell command in `dir`; true when it succeeded.
bool Shell(const fs::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// Python's zipfile writes the archive that `script` builds with `z`.
bool Python(const fs::path& dir, const std::string& archive, const std::string& script) {
    std::ofstream(dir / "make.py") << "import zipfile\n"
                                   << "z = zipfile.ZipFile('" << archive << "', 'w')\n"
                                   << script << "\nz.close()\n";
    return Shell(dir, "python3 make.py");
}

class ZipViewTest : public SdosTest {
   protected:
    std::string View(const std::string& name) {
        ClearWorkArea();
        Command("ZIPVIEW " + name);
        EXPECT_EQ(::OperatorMenu.SdosPending, 0);
        return WorkAreaDump();
    }
    std::vector<ZipEntry> Entries(const std::string& name) {
        return ReadArchive(support::ReadFile(Path(name)));
    }
};

TEST_F(ZipViewTest, ListingOfAPythonArchiveMatchesItsGolden) {
    ASSERT_TRUE(Python(dir_.path, "T.ZIP", R"(
d = (2024, 10, 9, 23, 58, 30)
z.writestr(zipfile.ZipInfo('stored.txt', d), 'abc' * 10, zipfile.ZIP_STORED)
z.writestr(zipfile.ZipInfo('packed.txt', (1999, 1, 2, 3, 4, 0)), 'a' * 1000, zipfile.ZIP_DEFLATED)
z.writestr(zipfile.ZipInfo('a_name_of_twenty_ch', d), 'x', zipfile.ZIP_STORED)
z.writestr(zipfile.ZipInfo('empty', (1980, 1, 1, 0, 0, 0)), '', zipfile.ZIP_STORED)
)"));
    support::ExpectGoldenFile(sdostest::GoldenPath("zipview.txt"), View("T.ZIP"));
}

TEST_F(ZipViewTest, DebianZipArchivesStoredDeflatedAndLarge) {
    Make("notes.txt", std::string(3000, 'n'));
    Make("random.bin", support::RandomBytes(20000, 5));
    Make("a file with a long name.text", "long");
    ASSERT_TRUE(Shell(dir_.path, "zip -q -0 S.ZIP notes.txt && zip -q -9 D.ZIP notes.txt random.bin "
                                 "'a file with a long name.text'"));
    const std::vector<ZipEntry> s = Entries("S.ZIP");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].method, 0);
    EXPECT_EQ(s[0].uncompressed, 3000u);
    EXPECT_EQ(s[0].compressed, 3000u);
    ASSERT_GT(fs::file_size(Path("D.ZIP")), 8192u);
    const std::vector<ZipEntry> d = Entries("D.ZIP");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].name, "notes.txt");
    EXPECT_EQ(d[0].method, 8);
    EXPECT_LT(d[0].compressed, 100u);
    EXPECT_EQ(d[1].uncompressed, 20000u);
    EXPECT_EQ(d[2].name, "a file with ");
    const std::string screen = View("D.ZIP");
    EXPECT_NE(screen.find("notes.txt        3000"), std::string::npos) << screen;
    EXPECT_NE(screen.find("unknown  "), std::string::npos) << "method 8 keeps the table's name";
    EXPECT_NE(screen.find("           3    23004"), std::string::npos) << screen;
}

TEST_F(ZipViewTest, ManySmallFilesAreAllListed) {
    // The central directory is most of this archive, far more than its last 5 %.
    ASSERT_TRUE(Python(dir_.path, "MANY.ZIP", R"(
for i in range(3000):
    z.writestr('f%04d' % i, 'x')
)"));
    const std::vector<ZipEntry> e = Entries("MANY.ZIP");
    ASSERT_EQ(e.size(), 3000u);
    EXPECT_EQ(e.front().name, "f0000");
    EXPECT_EQ(e.back().name, "f2999");
    const std::string screen = View("MANY.ZIP");
    EXPECT_NE(screen.find("        3000     3000     3000"), std::string::npos) << screen;
}

TEST_F(ZipViewTest, Zip64ArchiveIsFoundThroughItsLocator) {
    // More entries than the end record can count: Python writes the ZIP64 records.
    ASSERT_TRUE(Python(dir_.path, "BIG.ZIP", R"(
for i in range(65540):
    z.writestr('%05d' % i, '')
z.writestr('last', 'data')
)"));
    const std::string bytes = support::ReadFile(Path("BIG.ZIP"));
    ASSERT_NE(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos) << "no ZIP64 locator";
    const std::vector<ZipEntry> e = ReadArchive(bytes);
    ASSERT_EQ(e.size(), 65541u);
    EXPECT_EQ(e.back().name, "last");
    EXPECT_EQ(e.back().uncompressed, 4u);
}

TEST_F(ZipViewTest, EmptyArchivesAndFilesThatAreNone) {
    ASSERT_TRUE(Python(dir_.path, "EMPTY.ZIP", ""));
    Make("TEXT.ZIP", "This is no archive at all.\r\n");
    Make("NUL.ZIP", "");
    for (const char* name : {"EMPTY.ZIP", "TEXT.ZIP", "NUL.ZIP"}) {
        const std::string screen = View(name);
        EXPECT_EQ(Row(2), "Filename      Length   Size     Method     Date      Time   Ratio") << name;
        EXPECT_EQ(Row(4), "No valid file entries detected.") << name;
        EXPECT_EQ(Row(5), "") << name;
        EXPECT_EQ(Row(6), "W:\\>_") << name;
    }
}

TEST_F(ZipViewTest, WithoutAnEndRecordTheScanFindsTheSignatures) {
    ASSERT_TRUE(Python(dir_.path, "T.ZIP", "z.writestr('one', 'a')\nz.writestr('two', 'bb')"));
    std::string bytes = support::ReadFile(Path("T.ZIP"));
    bytes.resize(bytes.size() - 22);  // the end record cut off
    const std::vector<ZipEntry> e = ReadArchive(bytes);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].name, "two");
    // A large one is scanned over its last 5 % only, from a 2048-byte boundary.
    std::string large = support::RandomBytes(100000, 9);
    large[1000] = 'P';  // a record before the scan start is not found
    large.replace(1000, 4, "PK\x01\x02");
    std::string record = std::string("PK\x01\x02", 4) + std::string(42, '\0') + "late";
    record[4 + 24] = 4;  // name length
    large.replace(99000, record.size(), record);
    const std::vector<ZipEntry> l = ReadArchive(large);
    bool late = false, early = false;
    for (const ZipEntry& z : l) {
        late = late || z.name == "late";
        early = early || z.uncompressed == 0x10101010;
    }
    EXPECT_TRUE(late);
    EXPECT_FALSE(early);
}

TEST(ZipReader, HostileDirectoriesStayInsideTheFile) {
    // An end record whose directory lies outside the file, and one whose
    // count is far larger than what is there.
    std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    std::string a = end;
    a[10] = '\xFF';
    a[11] = '\xFF';
    a[12] = '\x10';  // size 16
    a[16] = '\xFF';  // offset far away
    a[19] = '\x7F';
    EXPECT_TRUE(ReadArchive(a).empty());
    std::string rec = std::string("PK\x01\x02", 4) + std::string(42, '\0') + "n";
    rec[28] = 1;
    std::string b = rec + end;
    b[rec.size() + 10] = '\xFF';  // 255 entries claimed, one there
    b[rec.size() + 12] = static_cast<char>(rec.size());
    const std::vector<ZipEntry> e = ReadArchive(b);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].name, "n");
}

}  // namespace
