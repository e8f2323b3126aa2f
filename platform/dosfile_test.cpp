#include "platform/dosfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

// A temporary directory with a small tree, removed afterwards; the working
// directory and the drive variables the tests change are restored.
class DosFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        cwd_ = buf;
        for (const char* v : {"KOBALIN_DRIVE_C", "KOBALIN_DRIVE_P", "KOBALIN_DRIVE_Q"}) unsetenv(v);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
        for (const char* v : {"KOBALIN_DRIVE_C", "KOBALIN_DRIVE_P", "KOBALIN_DRIVE_Q"}) unsetenv(v);
        std::error_code ec;
        // Read-only entries must become writable again for the removal.
        for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec))
            chmod(e.path().c_str(), e.is_directory(ec) ? 0755 : 0644);
    }
    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
    void MakeFile(const std::string& rel, const std::string& content = "x") const {
        std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
        FILE* f = fopen(Path(rel).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    std::string Host(const std::string& dos) const {
        std::string host;
        EXPECT_TRUE(DosToHostPath(dos, &host)) << dos;
        return host;
    }
    std::vector<std::string> Find(const std::string& spec, uint8_t attr) const {
        std::vector<std::string> names;
        DosSearchRec rec;
        for (bool ok = DosFindFirst(spec, attr, &rec); ok; ok = DosFindNext(&rec))
            names.push_back(rec.name);
        EXPECT_EQ(rec.dir, nullptr);
        return names;
    }
    support::TempDir dir_{"dosfile"};
    const std::string root_ = dir_.path.string();
    std::string cwd_;
};

// Three names differ only in case, so the test needs a host file system that tells case apart.
// Their contents differ too, which shows below which of them was really opened.
TEST_F(DosFileTest, LookupIgnoresCaseAndPrefersTheExactName) {
    MakeFile("Upload/REPORT.TXT", "upper");
    MakeFile("Upload/Report.Txt", "mixed");
    MakeFile("Upload/report.txt", "lower");
    MakeFile("Upload/Notes/Todo.md");
    struct {
        const char* dos;
        const char* host;
    } cases[] = {
        {"/UPLOAD/REPORT.TXT", "/Upload/REPORT.TXT"},
        {"/upload/report.txt", "/Upload/report.txt"},
        {"\\Upload\\Report.Txt", "/Upload/Report.Txt"},
        // No exact match: the first in byte order.
        {"/UPLOAD/rEPORT.TXT", "/Upload/REPORT.TXT"},
        {"/UPLOAD/NOTES/TODO.MD", "/Upload/Notes/Todo.md"},
        // Missing components are kept as given, and nothing below them is matched.
        {"/UPLOAD/NEW.TXT", "/Upload/NEW.TXT"},
        {"/UPLOAD/NEWDIR/TODO.MD", "/Upload/NEWDIR/TODO.MD"},
        {"/UPLOAD/./NOTES/../REPORT.TXT", "/Upload/REPORT.TXT"},
        {"//UPLOAD\\/NOTES\\", "/Upload/Notes"},
    };
    // The rows begin with a separator, so they can follow root_ directly. In the last one the
    // doubled and mixed separators count as one and the trailing one is dropped.
    for (const auto& c : cases) EXPECT_EQ(Host(root_ + c.dos), root_ + c.host) << c.dos;

    // A relative DOS path stays relative on the host, and the empty path becomes "." and not an
    // empty string.
    ASSERT_EQ(chdir(Path("Upload").c_str()), 0);
    EXPECT_EQ(Host("NOTES\\TODO.MD"), "Notes/Todo.md");
    EXPECT_EQ(Host(""), ".");
    DosFile f;
    ASSERT_TRUE(DosOpen(&f, "REPORT.TXT", DosReadOnly));
    char buf[8];
    size_t got = 0;
    ASSERT_TRUE(DosRead(&f, buf, sizeof buf, &got));
    EXPECT_EQ(std::string(buf, got), "upper");
    DosClose(&f);
}

// The steps build on each other: first only Q: is mapped, then C: to the same directory, then P:
// to a directory inside it. Moving a setenv or chdir changes what the later expectations mean.
TEST_F(DosFileTest, DrivesMapToTheirDirectories) {
    MakeFile("Files/Area1/Game.zip");
    // The slash at the end is deliberate: the root of Q: is expected further down as root_ without
    // it.
    setenv("KOBALIN_DRIVE_Q", (root_ + "/").c_str(), 1);
    EXPECT_TRUE(DosDriveExists('Q'));
    EXPECT_TRUE(DosDriveExists('q'));
    EXPECT_TRUE(DosDriveExists('C'));
    EXPECT_FALSE(DosDriveExists('P'));
    std::string host;
    EXPECT_FALSE(DosToHostPath("P:\\FILES", &host));
    EXPECT_EQ(Host("Q:\\FILES\\AREA1\\GAME.ZIP"), Path("Files/Area1/Game.zip"));
    EXPECT_EQ(Host("q:/files/area1/"), Path("Files/Area1"));
    // ".." never climbs out of a drive.
    EXPECT_EQ(Host("Q:\\..\\..\\FILES"), Path("Files"));
    EXPECT_EQ(Host("Q:\\"), root_);
    // With no variable set, C: is the host's root directory, and TMP finds "tmp" there by the
    // lookup that ignores case.
    EXPECT_EQ(Host("C:\\TMP"), "/tmp");

    setenv("KOBALIN_DRIVE_C", root_.c_str(), 1);
    EXPECT_EQ(Host("C:\\FILES"), Path("Files"));

    // The current drive is the one whose directory is the longest prefix of
    // the working directory; a drive-relative path starts there.
    setenv("KOBALIN_DRIVE_P", Path("Files").c_str(), 1);
    // C: and Q: are now root_, P: is root_/Files. All three are prefixes of this directory; P: is
    // the longest and leaves "\Area1" as the current directory.
    ASSERT_EQ(chdir(Path("Files/Area1").c_str()), 0);
    EXPECT_EQ(DosCurrentDrive(), 'P');
    EXPECT_EQ(DosCurrentDir(), "\\Area1");
    EXPECT_EQ(Host("P:GAME.ZIP"), Path("Files/Area1/Game.zip"));
    // Starts in \Area1: the first ".." reaches the root of P:, the other two have no effect there,
    // and AREA1 then leads back down to Area1.
    EXPECT_EQ(Host("P:..\\..\\..\\AREA1"), Path("Files/Area1"));
    EXPECT_EQ(Host("P:"), Path("Files/Area1"));
    EXPECT_EQ(Host("Q:FILES"), Path("Files"));  // another drive: its root
    // A leading "\\" without a drive is the current drive's root, not the host's.
    EXPECT_EQ(Host("\\AREA1\\GAME.ZIP"), Path("Files/Area1/Game.zip"));
    EXPECT_EQ(Host("\\"), Path("Files"));
    EXPECT_EQ(Host("\\..\\AREA1"), Path("Files/Area1"));
    // The full path is worked out from the text: the file on disk is Game.zip, yet the name stays
    // as typed. Only the drive letter is turned into upper case, as the "q:" row shows.
    EXPECT_EQ(DosFullPath("game.zip"), "P:\\Area1\\game.zip");
    EXPECT_EQ(DosFullPath("..\\X\\.\\Y"), "P:\\X\\Y");
    EXPECT_EQ(DosFullPath("P:SUB"), "P:\\Area1\\SUB");
    EXPECT_EQ(DosFullPath("q:\\A\\..\\B"), "Q:\\B");
    EXPECT_EQ(DosFullPath("Q:\\.."), "Q:\\");
    ASSERT_EQ(chdir(Path("Files").c_str()), 0);
    EXPECT_EQ(DosCurrentDir(), "\\");
    // C: and Q: both name this directory, so their prefixes are equally long and C: wins. Once its
    // variable is gone, C: falls back to "/", and Q: is the longer match.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    EXPECT_EQ(DosCurrentDrive(), 'C');
    unsetenv("KOBALIN_DRIVE_C");
    EXPECT_EQ(DosCurrentDrive(), 'Q');
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(DosCurrentDrive(), 'C');
    EXPECT_EQ(DosCurrentDir(), "\\");
    EXPECT_EQ(Host("\\TMP"), "/tmp");
}

// The rows fix the less obvious rules: "*.*" also takes names without a dot, "GAME.*" takes plain
// GAME, "*." takes only names without an extension, and "?" does not stand for a dot.
TEST(DosWildcard, MatchesAsDosDoes) {
    struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "README", true},
        {"*.*", "archive.tar.gz", true},
        {"*.*", ".profile", true},
        {"*", "README.TXT", true},
        {"*.ZIP", "game.zip", true},
        {"*.ZIP", "game.zipx", false},
        {"*.ZIP", "game.tar.zip", true},
        {"*.ZIP", "zip", false},
        {"GAME.*", "GAME", true},
        {"GAME.*", "GAME.ZIP", true},
        {"GAME.*", "GAMES.ZIP", false},
        {"*.", "README", true},
        {"*.", "README.TXT", false},
        {"?.TXT", "A.TXT", true},
        {"?.TXT", "AB.TXT", false},
        {"FILE????.TXT", "FILE1.TXT", true},  // "?" past the name's end matches nothing
        {"FILE????.TXT", "FILE12345.TXT", false},
        {"FILE?", "FILE", true},
        {"A?C", "A.C", false},
        {"A*B*C", "AxxBxxC", true},
        {"A*B*C", "AxxBxx", false},
        {"readme.txt", "README.TXT", true},
        {"README.TXT", "README.TX", false},
        {"", "", true},
        {"", "A", false},
        {"Long File Name*.txt", "long file name (2).TXT", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST_F(DosFileTest, FindReportsNamesSizesAndAttributes) {
    MakeFile("Dir/plain.txt", "12345");
    MakeFile("Dir/.hidden", "h");
    MakeFile("Dir/locked.dat", "");
    MakeFile("Dir/Sub/inner.txt");
    MakeFile("Dir/A very long file name.archive.zip", "zz");
    ASSERT_EQ(chmod(Path("Dir/locked.dat").c_str(), 0444), 0);
    // A pipe is neither a file nor a directory; such an entry is expected to show as a system file
    // of size 0.
    ASSERT_EQ(mkfifo(Path("Dir/pipe").c_str(), 0644), 0);

    // Attribute 0 still returns read-only files, but leaves out hidden and system entries and
    // directories. Upper case sorts before lower case in byte order, hence "A very..." ahead of
    // "locked.dat".
    EXPECT_EQ(
        Find(Path("DIR/*.*"), 0),
        (std::vector<std::string>{"A very long file name.archive.zip", "locked.dat", "plain.txt"}));
    EXPECT_EQ(Find(Path("DIR/*.*"), AttrAnyFile),
              (std::vector<std::string>{".hidden", "A very long file name.archive.zip", "Sub",
                                        "locked.dat", "pipe", "plain.txt"}));
    // Asking for directories adds them to the ordinary files and does not select them alone.
    // Hidden and system entries stay out.
    EXPECT_EQ(Find(Path("DIR/*.*"), AttrDirectory),
              (std::vector<std::string>{"A very long file name.archive.zip", "Sub", "locked.dat",
                                        "plain.txt"}));
    EXPECT_EQ(Find(Path("DIR/*.TXT"), AttrAnyFile), (std::vector<std::string>{"plain.txt"}));
    EXPECT_EQ(Find(Path("DIR\\"), 0).size(), 3u);  // no name: every name
    EXPECT_TRUE(Find(Path("DIR/*.BAK"), AttrAnyFile).empty());
    EXPECT_TRUE(Find(Path("NODIR/*.*"), AttrAnyFile).empty());

    struct {
        const char* name;
        uint8_t attr;
        int64_t size;
    } expect[] = {
        {".hidden", AttrArchive | AttrHidden, 1},
        {"Sub", AttrDirectory, 0},
        {"locked.dat", AttrArchive | AttrReadOnly, 0},
        {"pipe", AttrSystem, 0},
        {"plain.txt", AttrArchive, 5},
    };
    // The exact name serves as the pattern. The search record and DosGetAttr must report the same
    // attributes for it.
    for (const auto& e : expect) {
        DosSearchRec rec;
        ASSERT_TRUE(DosFindFirst(Path("Dir/") + e.name, AttrAnyFile, &rec)) << e.name;
        EXPECT_EQ(rec.attr, e.attr) << e.name;
        EXPECT_EQ(rec.size, e.size) << e.name;
        uint8_t attr = 0;
        ASSERT_TRUE(DosGetAttr(Path("DIR/") + e.name, &attr));
        EXPECT_EQ(attr, e.attr) << e.name;
        // The search stopped at its first hit, so its directory is still open and has to be closed
        // here.
        DosFindClose(&rec);
    }

    // Read-only is the write permission, both ways.
    ASSERT_TRUE(DosSetAttr(Path("Dir/PLAIN.TXT"), AttrReadOnly | AttrArchive));
    struct stat st;
    ASSERT_EQ(stat(Path("Dir/plain.txt").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others; read-only has to clear the three of
    // them.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_TRUE(DosSetAttr(Path("Dir/plain.txt"), AttrArchive));
    uint8_t attr = 0;
    ASSERT_TRUE(DosGetAttr(Path("Dir/plain.txt"), &attr));
    EXPECT_EQ(attr, AttrArchive);
}

TEST_F(DosFileTest, KeepsHiddenSystemAndArchiveBitsThatTheHostLacks) {
    MakeFile("Dir/a.txt");
    MakeFile("Dir/.dot");
    MakeFile("Dir/Sub/x");
    // Some file systems refuse user attributes; there the test is skipped and not failed. The
    // probe has a name of its own, so it cannot be mistaken for the stored DOS attributes.
    if (setxattr(Path("Dir/a.txt").c_str(), "user.kobalin.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    removexattr(Path("Dir/a.txt").c_str(), "user.kobalin.probe");
    uint8_t attr = 0;
    ASSERT_TRUE(DosSetAttr(Path("DIR/A.TXT"), AttrHidden | AttrArchive));
    ASSERT_TRUE(DosGetAttr(Path("Dir/a.txt"), &attr));
    EXPECT_EQ(attr, AttrHidden | AttrArchive);
    // A hidden file is found only when hidden files are asked for.
    EXPECT_EQ(Find(Path("Dir/*.*"), 0), (std::vector<std::string>{}));
    EXPECT_EQ(Find(Path("Dir/*.TXT"), AttrHidden), (std::vector<std::string>{"a.txt"}));
    // Setting attributes replaces the whole set: hidden, set before, must be gone from the result.
    ASSERT_TRUE(DosSetAttr(Path("Dir/a.txt"), AttrSystem | AttrReadOnly));
    ASSERT_TRUE(DosGetAttr(Path("Dir/a.txt"), &attr));
    EXPECT_EQ(attr, AttrSystem | AttrReadOnly);
    // A plain file reads as archive by default, so even "no attributes" has to be remembered to
    // read back as 0. The file is read-only at this point, so the call also has to give back the
    // write permission.
    ASSERT_TRUE(DosSetAttr(Path("Dir/a.txt"), 0));
    ASSERT_TRUE(DosGetAttr(Path("Dir/a.txt"), &attr));
    EXPECT_EQ(attr, 0);
    // Back to what the host gives: nothing is left stored.
    ASSERT_TRUE(DosSetAttr(Path("Dir/a.txt"), AttrArchive));
    char buf[4];
    EXPECT_LT(getxattr(Path("Dir/a.txt").c_str(), "user.kobalin.dosattrib", buf, sizeof buf), 0);
    // A dot name stays hidden; a directory can be hidden too.
    ASSERT_TRUE(DosSetAttr(Path("Dir/.dot"), 0));
    ASSERT_TRUE(DosGetAttr(Path("Dir/.dot"), &attr));
    // The dot alone makes the name hidden, so asking for 0 clears only the archive bit.
    EXPECT_EQ(attr, AttrHidden);
    ASSERT_TRUE(DosSetAttr(Path("Dir/SUB"), AttrHidden));
    ASSERT_TRUE(DosGetAttr(Path("Dir/sub"), &attr));
    // The directory bit was not passed in; it comes from what the entry is on the host.
    EXPECT_EQ(attr, AttrDirectory | AttrHidden);
}

// The packed value holds, from the top, year minus 1980 (7 bits), month (4), day (5), hour (5),
// minute (6) and half the seconds (5). The 2026 row shows it: 46, 6, 15, 12, 30, and 10 seconds
// stored as 5.
TEST(DosDate, PacksAndUnpacksAtTheEdges) {
    struct {
        DosDateTime dt;
        uint32_t packed;
    } cases[] = {
        {{1980, 1, 1, 0, 0, 0}, 0x00210000},
        {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
        {{1999, 12, 31, 23, 59, 59}, (19u << 25) | (12u << 21) | (31u << 16) | 0xBF7D},
        {{2026, 6, 15, 12, 30, 10},
         (46u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5) | 5u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackDosDateTime(c.dt), c.packed) << c.dt.year;
        DosDateTime back = UnpackDosDateTime(c.packed);
        EXPECT_EQ(back.year, c.dt.year);
        EXPECT_EQ(back.month, c.dt.month);
        EXPECT_EQ(back.day, c.dt.day);
        EXPECT_EQ(back.hour, c.dt.hour);
        EXPECT_EQ(back.minute, c.dt.minute);
        // Only even seconds fit: 59 is stored as 29 and comes back as 58.
        EXPECT_EQ(back.second, c.dt.second & ~1);
        // Through Unix time (local) and back.
        EXPECT_EQ(UnixToDosDateTime(DosDateTimeToUnix(c.packed)), c.packed) << c.dt.year;
    }
    // Out of range years clamp to the first and the last packed time.
    EXPECT_EQ(PackDosDateTime({1970, 1, 1, 0, 0, 0}) >> 25, 0u);
    // Unix time 0 lies ten years before the first packed year, so it gives 1 January 1980 at
    // midnight, and so does a negative time.
    EXPECT_EQ(UnixToDosDateTime(0), 0x00210000u);
    EXPECT_EQ(UnixToDosDateTime(-100000), 0x00210000u);
    EXPECT_EQ(UnixToDosDateTime(int64_t{5000000000}), 0xFF9FBF7Du);  // 2128
    // Two seconds after the last packed time begins the year 2108, whose offset of 128 does not
    // fit into seven bits. The result must stay at the last time and not wrap to 1980.
    EXPECT_EQ(UnixToDosDateTime(DosDateTimeToUnix(0xFF9FBF7D) + 2), 0xFF9FBF7Du);
}

TEST_F(DosFileTest, FileDatesRoundTripOnRealFiles) {
    MakeFile("stamp.txt");
    // The first and the last packed time and one in between. Each is set under the name in another
    // case, then read back both directly and through a search.
    for (uint32_t packed : {0x00210000u, 0xFF9FBF7Du, 0x5A8F6B25u}) {
        ASSERT_TRUE(DosSetFileDate(Path("STAMP.TXT"), packed));
        uint32_t got = 0;
        ASSERT_TRUE(DosGetFileDate(Path("stamp.txt"), &got));
        EXPECT_EQ(got, packed);
        DosSearchRec rec;
        ASSERT_TRUE(DosFindFirst(Path("STAMP.*"), 0, &rec));
        EXPECT_EQ(rec.time, packed);
        DosFindClose(&rec);
    }
    DosFile f;
    ASSERT_TRUE(DosOpen(&f, Path("stamp.txt"), DosReadWrite));
    // The same through an open file: the new time must be readable before the file is closed.
    ASSERT_TRUE(DosSetFileTime(&f, 0x3C210000u));
    uint32_t got = 0;
    ASSERT_TRUE(DosGetFileTime(&f, &got));
    EXPECT_EQ(got, 0x3C210000u);
    DosClose(&f);
}

TEST_F(DosFileTest, ReadsWritesSeeksAndTruncates) {
    DosFile f;
    ASSERT_TRUE(DosCreate(&f, Path("New File.Bin")));
    ASSERT_TRUE(DosWrite(&f, "0123456789", 10));
    EXPECT_EQ(DosTell(&f), 10);
    EXPECT_EQ(DosFileSize(&f), 10);
    ASSERT_TRUE(DosSeek(&f, 4));
    char buf[16];
    size_t got = 0;
    // The buffer holds 16 bytes but only 6 are left after position 4. A short read succeeds, and
    // the count tells how much of the buffer is valid.
    ASSERT_TRUE(DosRead(&f, buf, sizeof buf, &got));
    EXPECT_EQ(std::string(buf, got), "456789");
    // At the end of the file a read still succeeds, with a count of 0; false is kept for errors.
    ASSERT_TRUE(DosRead(&f, buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(DosSeek(&f, 3));
    // Cuts the file at the current position, here 3, so the seek before it decides the new length.
    ASSERT_TRUE(DosTruncate(&f));
    EXPECT_EQ(DosFileSize(&f), 3);
    EXPECT_FALSE(DosSeek(&f, -1));
    ASSERT_TRUE(DosClose(&f));
    // A closed file refuses a second close as well as reads and writes.
    EXPECT_FALSE(DosClose(&f));
    EXPECT_FALSE(DosWrite(&f, "x", 1));
    EXPECT_FALSE(DosRead(&f, buf, 1, &got));
    // The name is kept as given.
    EXPECT_TRUE(std::filesystem::exists(Path("New File.Bin")));
    int64_t size = 0;
    ASSERT_TRUE(DosFileSizeOf(Path("NEW FILE.BIN"), &size));
    EXPECT_EQ(size, 3);

    // Creating an existing name in another case replaces that file.
    ASSERT_TRUE(DosCreate(&f, Path("NEW FILE.BIN")));
    DosClose(&f);
    // The file keeps its first spelling, New File.Bin, and the new one does not appear beside it.
    // Its size of 0 shows that the old contents went.
    EXPECT_FALSE(std::filesystem::exists(Path("NEW FILE.BIN")));
    ASSERT_TRUE(DosFileSizeOf(Path("new file.bin"), &size));
    EXPECT_EQ(size, 0);

    EXPECT_FALSE(DosOpen(&f, Path("missing"), DosReadOnly));
    // A failed open leaves the descriptor at -1, so callers can tell from fd alone whether there
    // is something to close.
    EXPECT_EQ(f.fd, -1);
    EXPECT_FALSE(DosOpen(&f, root_, DosReadOnly));  // a directory is no file
    // Creating a file does not make the directories above it.
    EXPECT_FALSE(DosCreate(&f, Path("nodir/x")));
    EXPECT_FALSE(DosOpen(&f, "P:\\X", DosReadOnly));

    // A read-only file is only read, whoever runs the program.
    ASSERT_TRUE(DosSetAttr(Path("new file.bin"), AttrReadOnly));
    for (DosOpenMode mode : {DosWriteOnly, DosReadWrite})
        EXPECT_FALSE(DosOpen(&f, Path("new file.bin"), mode));
    EXPECT_FALSE(DosCreate(&f, Path("NEW FILE.BIN")));
    EXPECT_FALSE(DosAppendText(Path("new file.bin"), "x"));
    ASSERT_TRUE(DosOpen(&f, Path("new file.bin"), DosReadOnly));
    DosClose(&f);
    ASSERT_TRUE(DosFileSizeOf(Path("new file.bin"), &size));
    EXPECT_EQ(size, 0);

    ASSERT_TRUE(DosAppendText(Path("log.txt"), "one\r\n"));
    // The first call created log.txt; this one must find it despite the case and add to it, 5 + 5
    // = 10 bytes.
    ASSERT_TRUE(DosAppendText(Path("LOG.TXT"), "two\r\n"));
    ASSERT_TRUE(DosFileSizeOf(Path("log.txt"), &size));
    EXPECT_EQ(size, 10);
}

TEST_F(DosFileTest, ReadsTextLines) {
    // Longer than the 255 characters a line holds by default. The remaining 45 are dropped and do
    // not turn up as a line of their own.
    std::string longLine(300, 'L');
    MakeFile("text.txt", "first\r\nsecond\n\n" + longLine + "\r\nlast");
    MakeFile("dos.txt",
             "line\r\n\x1A"
             "garbage\r\n");
    DosFile f;
    ASSERT_TRUE(DosOpen(&f, Path("text.txt"), DosReadOnly));
    std::string line;
    std::vector<std::string> lines;
    while (DosReadLine(&f, &line)) lines.push_back(line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"first", "second", "", std::string(255, 'L'), "last"}));
    DosClose(&f);

    ASSERT_TRUE(DosOpen(&f, Path("text.txt"), DosReadOnly));
    // With a limit of 3, "first" gives "fir", and the rest of the line is read past. The next call
    // therefore starts at "second".
    ASSERT_TRUE(DosReadLine(&f, &line, 3));
    EXPECT_EQ(line, "fir");
    ASSERT_TRUE(DosReadLine(&f, &line, 3));
    EXPECT_EQ(line, "sec");
    // Reading lines leaves the file positioned after the line.
    EXPECT_EQ(DosTell(&f), 14);
    DosClose(&f);

    // A read error ends the lines and says so.
    f.fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    // The descriptor of a directory is put in by hand, as DosOpen refuses directories. It opens
    // for reading, but each read fails with EISDIR.
    ASSERT_GE(f.fd, 0);
    EXPECT_FALSE(DosReadLine(&f, &line));
    EXPECT_EQ(f.readError, EISDIR);
    DosClose(&f);

    // The DOS end-of-file mark ends the text.
    ASSERT_TRUE(DosOpen(&f, Path("dos.txt"), DosReadOnly));
    ASSERT_TRUE(DosReadLine(&f, &line));
    EXPECT_EQ(line, "line");
    // The text after the mark is not returned, and asking again does not get past it. readError is
    // 0 although the same DosFile held an error before, so a caller can tell the end from a
    // failure.
    EXPECT_FALSE(DosReadLine(&f, &line));
    EXPECT_FALSE(DosReadLine(&f, &line));
    EXPECT_EQ(f.readError, 0);
    DosClose(&f);
}

TEST_F(DosFileTest, RenamesDeletesAndMakesDirectories) {
    MakeFile("a.txt", "a");
    MakeFile("b.txt", "b");
    EXPECT_FALSE(DosRename(Path("A.TXT"), Path("B.TXT")));  // never replaces a file
    EXPECT_FALSE(DosRename(Path("missing"), Path("c.txt")));
    // The source finds a.txt, and the target finds that same entry. The rule against replacing
    // files must not apply to it, and the new spelling is taken as given.
    ASSERT_TRUE(DosRename(Path("A.TXT"), Path("A.TXT")));  // a change of case
    EXPECT_TRUE(std::filesystem::exists(Path("A.TXT")));
    EXPECT_FALSE(std::filesystem::exists(Path("a.txt")));
    ASSERT_TRUE(DosMkDir(Path("Sub")));
    EXPECT_FALSE(DosMkDir(Path("SUB")));
    EXPECT_TRUE(DosIsDirectory(Path("sub")));
    // Directories in the target are looked up without regard to case, so SUB leads to Sub; the
    // last name is new and keeps its spelling.
    ASSERT_TRUE(DosRename(Path("a.txt"), Path("SUB/Moved.txt")));
    EXPECT_TRUE(std::filesystem::exists(Path("Sub/Moved.txt")));
    EXPECT_FALSE(DosRmDir(Path("SUB")));  // not empty
    EXPECT_FALSE(DosDelete(Path("SUB")));
    // On the host, deleting depends on the directory's permissions and not the file's. The refusal
    // has to come from a check of the attribute, and clearing it makes the deletion work.
    ASSERT_TRUE(DosSetAttr(Path("sub/moved.txt"), AttrReadOnly));
    EXPECT_FALSE(DosDelete(Path("sub/moved.txt")));  // read-only stays
    ASSERT_TRUE(DosSetAttr(Path("sub/moved.txt"), 0));
    ASSERT_TRUE(DosDelete(Path("sub/moved.txt")));
    EXPECT_FALSE(DosExists(Path("sub/moved.txt")));
    ASSERT_TRUE(DosRmDir(Path("sub")));
    EXPECT_FALSE(DosExists(Path("Sub")));
    EXPECT_TRUE(DosExists(Path("B.TXT")));
}

TEST_F(DosFileTest, ReportsSpaceAndMemory) {
    setenv("KOBALIN_DRIVE_Q", root_.c_str(), 1);
    // Drives are numbered from A: as 1, so 3 is C:, 16 is P: and 17 is Q:; 0 means the current
    // drive. Numbers past 26 have no letter and give -1, as an unmapped drive does.
    EXPECT_GT(DosDiskSize(3), 0);
    // A full disk has 0 bytes free, which is a valid answer; failure is -1.
    EXPECT_GE(DosDiskFree(3), 0);
    EXPECT_LE(DosDiskFree(3), DosDiskSize(3));
    EXPECT_GT(DosDiskSize(17), 0);  // Q:
    EXPECT_GT(DosDiskSize(0), 0);
    EXPECT_EQ(DosDiskFree(16), -1);  // P: is not mapped
    EXPECT_EQ(DosDiskSize(27), -1);
    std::string label;
    EXPECT_FALSE(DosVolumeLabel(16, &label));
    EXPECT_GT(DosFreeMemory(), 0);
}

}  // namespace

// The receiver's open: never through a link at the name, new files only where
// nothing of that name exists (a dangling link included).
TEST_F(DosFileTest, OpensInADirectoryWithoutFollowingLinks) {
    MakeFile("in/PLAIN.TXT", "plain");
    MakeFile("out/target.txt", "outside");
    // A relative target is resolved from the directory of the link, so "../out" leads from "in" to
    // its neighbour "out".
    ASSERT_EQ(symlink("../out/target.txt", Path("in/LINK.TXT").c_str()), 0);
    // Nothing exists at this target. A create that followed the link would make out/new.txt, which
    // is looked for after the loop.
    ASSERT_EQ(symlink("../out/new.txt", Path("in/DANGLING.TXT").c_str()), 0);
    // Opening a pipe for reading can block until a writer appears, so its row also checks that the
    // refusal comes back at all.
    mkfifo(Path("in/FIFO").c_str(), 0644);
    const std::string dir = Path("in");
    struct Row {
        const char* name;
        bool create, ok;
    } rows[] = {
        {"PLAIN.TXT", false, true},
        {"PLAIN.TXT", true, false},
        {"LINK.TXT", false, false},
        {"LINK.TXT", true, false},
        {"DANGLING.TXT", true, false},
        {"DANGLING.TXT", false, false},
        {"FIFO", false, false},
        {"NEW.TXT", true, true},
        {"../out/x.txt", true, false},
        {"..", false, false},
        {"", true, false},
    };
    // The rows share one directory and run in order; NEW.TXT can be created only because no
    // earlier row did so. Names with a path in them, ".." and the empty name are refused.
    for (const Row& row : rows) {
        DosFile f;
        EXPECT_EQ(DosOpenInDirectory(&f, dir, row.name, row.create), row.ok)
            << row.name << " create " << row.create;
        if (f.fd >= 0) DosClose(&f);
    }
    // A false result alone would not show that a file was made outside before the refusal, so the
    // disk is checked too.
    EXPECT_FALSE(std::filesystem::exists(Path("out/new.txt")));
    EXPECT_FALSE(std::filesystem::exists(Path("out/x.txt")));
    DosSearchRec rec;
    ASSERT_TRUE(DosFindFirst(Path("in/LINK.TXT"), AttrAnyFile, &rec));
    EXPECT_TRUE(rec.link);
    DosFindClose(&rec);
    ASSERT_TRUE(DosFindFirst(Path("in/PLAIN.TXT"), AttrAnyFile, &rec));
    EXPECT_FALSE(rec.link);
    DosFindClose(&rec);
}

TEST_F(DosFileTest, SameEntryResolvesCaseAndLinkedDirectories) {
    MakeFile("work/KOBALIN.LOG");
    // "alias" leads to "work", so one file can be reached through two directory paths.
    ASSERT_EQ(symlink("work", Path("alias").c_str()), 0);
    EXPECT_TRUE(DosSameEntry(Path("work/KOBALIN.LOG"), Path("alias/kobalin.log")));
    // Neither file exists. It is enough that the directory does and that the last names agree
    // apart from case.
    EXPECT_TRUE(DosSameEntry(Path("work/dsz.log"), Path("work/./DSZ.LOG")));
    EXPECT_FALSE(DosSameEntry(Path("work/KOBALIN.LOG"), Path("work/FILELOG.TXT")));
    EXPECT_FALSE(DosSameEntry(Path("work/KOBALIN.LOG"), Path("KOBALIN.LOG")));
    // Even two identical paths are not the same entry when their directory cannot be found.
    EXPECT_FALSE(DosSameEntry(Path("missing/A"), Path("missing/A")));
}
