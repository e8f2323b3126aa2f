// kopatch, kostats and kocfg as a user runs them: real processes on real
// files in temporary directories, the built kobalin patched and run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "tests/support/files.h"
#include "tests/support/probe_clock.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const std::string kBin = KOBALIN_BIN_DIR;
const std::string kData = std::string(KOBALIN_SOURCE_DIR) + "/tests/data/kostats";
const std::string kKopatch = kBin + "/kopatch";
const std::string kKostats = kBin + "/kostats";
const std::string kKocfg = kBin + "/kocfg";
const std::string kKobalin = kBin + "/kobalin";
const std::string kProbe = kBin + "/tests/kobalin_probe";
const char kSignature[] = "KTVQ9CBM";

using namespace support;

// A default-constructed Outcome is also what RunProgram returns when it cannot make its pipes. Its
// code of -1 then fails a test that expects a particular exit code.
struct Outcome {
    int code = -1;  // -1: killed at the deadline or by a signal
    // The two streams are kept apart so that a test can compare standard output as a whole and
    // search standard error for a fragment.
    std::string out, err;
    double seconds = 0;
};

// Runs a program in `cwd` with standard input from /dev/null and without the
// environment variables that would change a kobalin run; kills it at the
// deadline.
Outcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
                   const fs::path& cwd, double deadline = 20) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    SteadyClock::time_point start = SteadyClock::now();
    pid_t pid = SpawnPiped(exe, args, cwd.string(), outPipe, errPipe,
                           {"DSZLOG", "DSZPORT", "KOBALIN_DRIVE_C"});
    // The parent has to drop its own copies of the write ends. While it held them, the reads below
    // would never reach end of file and each run would last until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome r;
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Counts the pipes that have not reached end of file. The loop ends when both have, not when
    // the child exits, and a count above zero after the loop means that the deadline came first.
    int open = 2;
    auto elapsed = [&] {
        return std::chrono::duration<double>(SteadyClock::now() - start).count();
    };
    while (open > 0 && elapsed() < deadline) {
        // The 50 ms timeout brings control back to the deadline test even when the child writes
        // nothing. An interrupted poll takes the same way round.
        if (poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            // A pipe closed with nothing left to read may report POLLHUP without POLLIN. If only
            // POLLIN were tested, its end would go unnoticed and the loop would spin until the
            // deadline.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            // Both pipes are drained in the same loop, because a child that fills one pipe blocks
            // until someone reads it. Reading all of one stream before the other could deadlock.
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the array keeps its two places and index 0
                // still means standard output.
                fds[i].fd = -1;
                open--;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    // The kill has to come before the blocking waitpid below, or a hung child would hang the test
    // too. ADD_FAILURE marks the test as failed but lets this function go on to reap the child and
    // return what it wrote.
    if (open > 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << exe << " still running after " << deadline << " s";
    }
    waitpid(pid, &status, 0);
    r.seconds = elapsed();
    // A child that died from a signal, including the SIGKILL above, has no exit status, so code
    // stays at -1.
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    return r;
}

std::string Bytes(size_t n, char c) {
    return std::string(n, c);
}

// A stand-in program file: filler with a block (length byte, signature, then
// bytes of 0xEE) whose length byte sits at `offset`.
std::string FakeProgram(size_t offset, size_t total) {
    // The filler byte 0x90 occurs nowhere in the signature, so the filler cannot form a match or
    // part of one.
    std::string image = Bytes(total, '\x90');
    // The 9 bytes taken off are the length byte and the eight signature characters, which makes
    // the block exactly kConfigBlockSize long. A byte of 0xEE left after a patch shows a place
    // that was not overwritten.
    std::string block = std::string(1, '\x08') + kSignature + Bytes(kConfigBlockSize - 9, '\xEE');
    // The replaced and inserted lengths are equal, so the image stays `total` bytes long as long
    // as offset plus kConfigBlockSize does not exceed `total`. A block reaching past the end would
    // lengthen the image.
    image.replace(offset, block.size(), block);
    return image;
}

// A whole configuration file with the same layout as the block in FakeProgram. The caller's fill
// byte should differ from 0xEE, so that patched and unpatched bytes can be told apart.
std::string Config(char fill) {
    std::string c = std::string(1, '\x08') + kSignature;
    return c + Bytes(kConfigBlockSize - c.size(), fill);
}

// kopatch writes this line first in the runs below, whether they succeed or fail, so each expected
// output begins with it.
const std::string kHello = "KOPATCH: For use with Kobalin.\n";
const std::string kUsage =
    "KOPATCH is used to apply a KOCFG.DAT file to a KOBALIN.EXE file.\n"
    "\n"
    "The first parameter is the name of the KOCFG.DAT file (if not KOCFG.DAT)\n"
    "The second parameter is the name of the KOBALIN.EXE file (if not KOBALIN.EXE)\n"
    "\n";

// Expected once both files have been found. Its presence in an output shows that kopatch got past
// the existence checks and began the search.
std::string Locating(const std::string& program) {
    return "Standby, Locating configuration data within " + program + ".\n";
}

TEST(Kopatch, UsageAndMissingFiles) {
    TempDir dir{"tools"};
    for (const char* word : {"?", "/?"}) {
        Outcome r = RunProgram(kKopatch, {word}, dir.path);
        // These runs end with exit code 0 even when a file is missing, so only the text tells one
        // outcome from another.
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, kHello + kUsage) << word;
    }
    // With neither file present only the configuration is reported, which fixes the order of the
    // two checks.
    Outcome r = RunProgram(kKopatch, {}, dir.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHello + "KOCFG.DAT does not exist.\n\n" + kUsage);

    // With the configuration in place the check moves on to the program. Its default name is
    // reported as "kobalin", although the usage text says KOBALIN.EXE.
    WriteFile(dir / "KOCFG.DAT", Config('\x01'));
    r = RunProgram(kKopatch, {}, dir.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHello + "kobalin does not exist.\n\n" + kUsage);

    r = RunProgram(kKopatch, {"KOCFG.DAT", "OTHER.EXE"}, dir.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHello + "OTHER.EXE does not exist.\n\n" + kUsage);
    EXPECT_EQ(r.err, "");
}

TEST(Kopatch, FindsTheFirstSignatureWhereverTheReadsSplitIt) {
    TempDir dir{"tools"};
    WriteFile(dir / "new.dat", Config('\x42'));
    // The offsets are chosen around multiples of 1024. At 1020 the signature covers bytes 1021 to
    // 1028 and crosses 1024; at 3068 it covers 3069 to 3076 and crosses 3072; at 1023 the length
    // byte ends one stretch of 1024 bytes and the signature begins the next.
    struct {
        const char* what;
        size_t offset, total;
    } cases[] = {
        {"split over the first read", 1020, 4000},
        {"split over a later read", 3 * 1024 - 4, 6000},
        {"right after a read boundary", 1023, 3000},
        {"at the start of the file", 0, 2000},
        {"block ends the file", 5000 - kConfigBlockSize, 5000},
    };
    for (const auto& c : cases) {
        std::string image = FakeProgram(c.offset, c.total);
        // A false start just before the real signature must not hide it.
        if (c.offset >= 5) image.replace(c.offset - 5, 5, "KTVQ9");
        WriteFile(dir / "prog", image);
        Outcome r = RunProgram(kKopatch, {"new.dat", "prog"}, dir.path);
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(r.out, kHello + Locating("prog")) << c.what;
        std::string expect = image;
        expect.replace(c.offset, kConfigBlockSize, Config('\x42'));
        // Comparing the whole file also shows that its length and the bytes on both sides of the
        // block are unchanged.
        EXPECT_EQ(ReadFile(dir / "prog"), expect) << c.what;
    }

    // Two blocks: only the first is patched.
    std::string twice = FakeProgram(100, 4000);
    // FakeProgram(0, kConfigBlockSize) is a bare block without filler, so this puts a second
    // complete block at 2500 and leaves the length at 4000.
    twice.replace(2500, kConfigBlockSize, FakeProgram(0, kConfigBlockSize));
    WriteFile(dir / "prog", twice);
    ASSERT_EQ(RunProgram(kKopatch, {"new.dat", "prog"}, dir.path).code, 0);
    std::string patched = ReadFile(dir / "prog");
    EXPECT_EQ(patched.substr(100, kConfigBlockSize), Config('\x42'));
    EXPECT_EQ(patched.substr(2500), twice.substr(2500));
}

TEST(Kopatch, AShortConfigurationReplacesOnlyItsBytes) {
    TempDir dir{"tools"};
    const std::string image = FakeProgram(2000, 5000);
    // Three lengths against a block of fixed size: a part of it, nothing at all, and 50 bytes too
    // many. The empty file must leave the program as it was, and the extra bytes must not spill
    // over what follows the block.
    for (size_t size : {size_t{100}, size_t{0}, size_t{kConfigBlockSize + 50}}) {
        WriteFile(dir / "prog", image);
        std::string config = Config('\x33') + Bytes(50, '\x77');
        // The text built above is exactly kConfigBlockSize + 50 bytes long, so resize only ever
        // cuts here and never pads with zero bytes.
        config.resize(size);
        WriteFile(dir / "short.dat", config);
        Outcome r = RunProgram(kKopatch, {"short.dat", "prog"}, dir.path);
        EXPECT_EQ(r.code, 0);
        std::string expect = image;
        // Both lengths are the smaller of the file and the block, so the image keeps its size.
        // With 100 bytes, positions 2000 to 2099 come from the configuration and the rest of the
        // block keeps its 0xEE.
        expect.replace(2000, std::min(size, size_t{kConfigBlockSize}),
                       config.substr(0, kConfigBlockSize));
        EXPECT_EQ(ReadFile(dir / "prog"), expect) << size;
    }
}

TEST(Kopatch, NoSignatureLeavesTheFileAlone) {
    TempDir dir{"tools"};
    WriteFile(dir / "KOCFG.DAT", Config('\x01'));
    // A compressed program: the signature is not there in plain form.
    std::string image = Bytes(3000, 'x') + "KTVQ9CB" + Bytes(10, 'y') + "TVQ9CBM";
    // The image holds the signature once without its last letter and once without its first. A
    // search that accepted seven matching characters, or joined the two pieces, would patch this
    // file.
    WriteFile(dir / "kobalin", image);
    Outcome r = RunProgram(kKopatch, {}, dir.path);
    // A failed search still exits with 0, so a calling script can only learn of it from the text.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHello + Locating("kobalin") +
                         "ERROR: Can not find configuration data within kobalin.\n"
                         "\n"
                         "There are several possibilities:\n"
                         "\n"
                         "1> You are trying to configure a version previous to 1.60.\n"
                         "\n"
                         "2> You have used a compressor such as DIET, PKLTE, etc on your "
                         "kobalin.exe\n"
                         "\n"
                         "3> Your kobalin.exe is corrupt and needs replacement.\n");
    EXPECT_EQ(ReadFile(dir / "kobalin"), image);
}

TEST(Kopatch, AProgramFileTooShortForTheBlockStopsWithAnIoError) {
    TempDir dir{"tools"};
    WriteFile(dir / "KOCFG.DAT", Config('\x01'));
    // The file is 609 bytes long: 500 of filler, the length byte, the signature and 100 more. The
    // search succeeds, but a whole block does not fit behind the place it finds.
    std::string image = Bytes(500, 'x') + "\x08" + kSignature + Bytes(100, 'z');
    WriteFile(dir / "kobalin", image);
    Outcome r = RunProgram(kKopatch, {}, dir.path);
    EXPECT_NE(r.code, 0);
    // The search line is already out when the error strikes, and no "Can not find" text follows
    // it. The failure therefore lies after the search, and its message goes to standard error.
    EXPECT_EQ(r.out, kHello + Locating("kobalin"));
    EXPECT_NE(r.err.find("Runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "kobalin"), image);

    // A read-only program file cannot be opened for the write.
    image = FakeProgram(700, 3000);
    WriteFile(dir / "kobalin", image);
    fs::permissions(dir / "kobalin", fs::perms::owner_read | fs::perms::group_read);
    r = RunProgram(kKopatch, {}, dir.path);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, kHello + Locating("kobalin"));
    EXPECT_NE(r.err.find("Runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "kobalin"), image);
}

// kocfg ------------------------------------------------------------------

std::string Defaults() {
    uint8_t bytes[kConfigBlockSize];
    ConfigDefaultBytes(bytes);
    // The length is passed explicitly because the block is binary. Building the string from the
    // pointer alone would stop at the first zero byte.
    return std::string(reinterpret_cast<const char*>(bytes), kConfigBlockSize);
}

// The dump without its first line, which names the file and the offset.
std::string DumpBody(const std::string& out) {
    // If there is no newline, find returns npos, adding 1 wraps it to 0, and the whole text comes
    // back.
    return out.substr(out.find('\n') + 1);
}

TEST(Kocfg, BuildSetsTheNamedFieldsOverTheDefaults) {
    TempDir dir{"tools"};
    // The lines vary in form on purpose: both comment signs, a CRLF ending, leading blanks, no
    // blanks around the equals sign, and a hexadecimal number after "$". A quoted text has its
    // backslashes doubled as escapes, while the unquoted DorinfoPath keeps single ones as they are
    // and loses the blanks around it.
    WriteFile(dir / "cfg.txt",
              "# settings for node 1\n"
              "ExitDelay = 7\r\n"
              "  DszLogEnabled=1\n"
              "\n"
              "ColourFrame = 14\n"
              "ComSpeed = $E100\n"
              "WorkPath = \"C:\\\\BBS\\\\WORK\\\\\"\n"
              "DorinfoPath =   D:\\DOOR\\   \n"
              "MailAreaNames[2] = \"Net \\\"mail\\\"\"\n"
              "MailAreaTypes[3] = 2\n"
              "; old style comment\n");
    Outcome r = RunProgram(kKocfg, {"build", "cfg.txt", "KOCFG.DAT"}, dir.path);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string got = ReadFile(dir / "KOCFG.DAT");
    ASSERT_EQ(got.size(), static_cast<size_t>(kConfigBlockSize));
    std::string expect = Defaults();
    expect[CfgExitDelay] = 7;
    expect[CfgDszLogEnabled] = 1;
    expect[CfgColourFrame] = 14;
    // The word is stored low byte first, so $E100 becomes 00 followed by E1.
    expect[CfgComSpeed] = '\x00';
    expect[CfgComSpeed + 1] = '\xE1';
    auto text = [&](int offset, const std::string& value) {
        // Writes a length byte and then the characters, and touches nothing beyond them. The rest
        // of the field is thus expected to keep its default bytes, not to be cleared.
        expect.replace(offset, value.size() + 1, static_cast<char>(value.size()) + value);
    };
    text(CfgWorkPath, "C:\\BBS\\WORK\\");
    text(CfgDorinfoPath, "D:\\DOOR\\");
    // Indices in the text start at 1 and an element takes 21 bytes, one for the length and 20 for
    // characters, so element 2 begins 21 bytes in.
    text(CfgMailAreaNames + 21, "Net \"mail\"");
    // The types are single bytes, so element 3 lies at offset 2.
    expect[CfgMailAreaTypes + 2] = 2;
    EXPECT_EQ(got, expect);

    // An empty text gives the defaults.
    WriteFile(dir / "empty.txt", "");
    ASSERT_EQ(RunProgram(kKocfg, {"build", "empty.txt", "DEF.DAT"}, dir.path).code, 0);
    EXPECT_EQ(ReadFile(dir / "DEF.DAT"), Defaults());
}

TEST(Kocfg, ADumpFedBackToBuildGivesTheSameBytes) {
    TempDir dir{"tools"};
    // WorkPath holds a control character and a byte of 0xFF, which the dump has to write back as
    // escapes. The "a" after \x09 is itself a hexadecimal digit, so the escape must end after two
    // digits. NotRead396 gets its full 32 bytes: 01 to 1F and then FF.
    WriteFile(dir / "cfg.txt",
              "ExitDelay = 30\nComPort = 5\nWorkPath = \"tab\\x09and \\xFF\"\n"
              "ArchiveExtensions[10] = \"RAR\"\nNotRead396 = " +
                  std::string("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 ") +
                  "11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F FF\n");
    ASSERT_EQ(RunProgram(kKocfg, {"build", "cfg.txt", "A.DAT"}, dir.path).code, 0);
    Outcome dump = RunProgram(kKocfg, {"dump", "A.DAT"}, dir.path);
    ASSERT_EQ(dump.code, 0) << dump.err;
    // The newlines on both sides make each search match a complete line, so a longer name or
    // number cannot pass for the expected one.
    EXPECT_NE(dump.out.find("\nExitDelay = 30\n"), std::string::npos);
    EXPECT_NE(dump.out.find("\nWorkPath = \"tab\\x09and \\xFF\"\n"), std::string::npos);
    // Neither this element nor ColourChatActivity is set in cfg.txt, so both lines show values
    // that come from the defaults.
    EXPECT_NE(dump.out.find("\nArchiveExtensions[1] = \"ZIP\"\n"), std::string::npos);
    EXPECT_NE(dump.out.find("\nColourChatActivity = 141\n"), std::string::npos);
    // The whole output goes back in, including the first line with the file name and offset, so
    // build has to accept that line as well.
    WriteFile(dir / "dump.txt", dump.out);
    ASSERT_EQ(RunProgram(kKocfg, {"build", "dump.txt", "B.DAT"}, dir.path).code, 0);
    EXPECT_EQ(ReadFile(dir / "B.DAT"), ReadFile(dir / "A.DAT"));

    // Every field of the table appears, by name.
    for (const ConfigField& f : kConfigFields) {
        // A raw field is one value made of several bytes, so it appears without an index although
        // its count is above 1. Other fields with more than one element are written one per line,
        // starting at [1].
        std::string name =
            std::string("\n") + f.name + (f.count > 1 && f.kind != FieldRaw ? "[1]" : "");
        EXPECT_NE(dump.out.find(name + " = "), std::string::npos) << f.name;
    }

    // The block inside the built kobalin dumps as the defaults.
    Outcome exe = RunProgram(kKocfg, {"dump", kKobalin}, dir.path);
    ASSERT_EQ(exe.code, 0) << exe.err;
    // This check must stay ahead of the build two lines down, which creates the file it expects to
    // be missing.
    ASSERT_EQ(RunProgram(kKocfg, {"dump", "DEF.DAT"}, dir.path).code, 1);  // missing
    WriteFile(dir / "empty.txt", "");
    ASSERT_EQ(RunProgram(kKocfg, {"build", "empty.txt", "DEF.DAT"}, dir.path).code, 0);
    // The first lines are cut off because the two dumps name different files. From there on the
    // built executable has to agree with the defaults in every field.
    EXPECT_EQ(DumpBody(exe.out), DumpBody(RunProgram(kKocfg, {"dump", "DEF.DAT"}, dir.path).out));
}

TEST(Kocfg, RefusesBadLinesAndWritesNothing) {
    TempDir dir{"tools"};
    // Each case pairs a bad line with a fragment of its message. The numeric ones lie just outside
    // a limit, such as 31 for a range of 0 to 30. A minus sign is refused as not being a number,
    // and names are compared with their case.
    struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"ColourFrame = 256", "ColourFrame must be 0 to 255"},
        {"ComPort = 6", "ComPort must be 1 to 5"},
        {"ComPort = 0", "ComPort must be 1 to 5"},
        {"ExitDelay = 31", "ExitDelay must be 0 to 30"},
        {"SoundStart = 11", "SoundStart must be 0 to 10"},
        {"ComSpeed = 65536", "ComSpeed must be 0 to 65535"},
        {"ExitDelay = seven", "ExitDelay takes a number"},
        {"ExitDelay = -1", "ExitDelay takes a number"},
        {"Bogus = 1", "unknown field \"Bogus\""},
        {"exitdelay = 3", "unknown field \"exitdelay\""},
        {"ExitDelay 7", "expected \"name = value\""},
        {"MailAreaPaths = \"C:\\\\MAIL\"", "MailAreaPaths has 3 elements"},
        {"MailAreaTypes[4] = 1", "no element 4 in MailAreaTypes"},
        {"ExitDelay[1] = 1", "no element 1 in ExitDelay"},
        {"MailAreaNames[1] = \"123456789012345678901\"", "holds at most 20 characters"},
        {"ArchiveExtensions[1] = ZIPX", "holds at most 3 characters"},
        {"WorkPath = \"open", "closing quote"},
        {"WorkPath = \"bad\\q\"", "unknown escape"},
        {"Signature = 00 00 00 00 00 00 00 00", "the signature cannot be changed"},
        {"SignatureLength = 9", "SignatureLength must be 8 to 8"},
        {"NotRead396 = 00 11", "NotRead396 takes 32 bytes, not 2"},
        {"NotRead428 = 1", "two-digit hexadecimal"},
    };
    // An existing output is tried beside a new one, because opening the old file for writing too
    // early would empty it even when the build fails later.
    WriteFile(dir / "OLD.DAT", "old");
    for (const auto& c : cases) {
        // The bad line comes third, after a valid setting and a comment. Comments must therefore
        // count in the reported line number, and a setting already accepted must not lead to a
        // partial output.
        WriteFile(dir / "cfg.txt", "ExitDelay = 5\n# fine so far\n" + std::string(c.line) + "\n");
        for (const char* out : {"NEW.DAT", "OLD.DAT"}) {
            Outcome r = RunProgram(kKocfg, {"build", "cfg.txt", out}, dir.path);
            EXPECT_EQ(r.code, 1) << c.line;
            EXPECT_NE(r.err.find("cfg.txt line 3: "), std::string::npos) << c.line << ": " << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.line << ": " << r.err;
        }
        EXPECT_FALSE(fs::exists(dir / "NEW.DAT")) << c.line;
        EXPECT_EQ(ReadFile(dir / "OLD.DAT"), "old") << c.line;
    }
    // A 128-character text fits, 129 does not.
    WriteFile(dir / "cfg.txt", "WorkPath = " + Bytes(128, 'w') + "\n");
    EXPECT_EQ(RunProgram(kKocfg, {"build", "cfg.txt", "NEW.DAT"}, dir.path).code, 0);
    WriteFile(dir / "cfg.txt", "WorkPath = " + Bytes(129, 'w') + "\n");
    EXPECT_EQ(RunProgram(kKocfg, {"build", "cfg.txt", "NEW2.DAT"}, dir.path).code, 1);
    // The three entries are OLD.DAT, cfg.txt and NEW.DAT. The count shows that the refused build
    // left neither NEW2.DAT nor a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 3);

    // Files without a whole block, and bad command lines.
    WriteFile(dir / "plain.bin", Bytes(5000, 'p'));
    // This file has a valid start, so the signature is found, but it breaks off after 600 bytes,
    // before the block is complete. plain.bin has no signature at all.
    WriteFile(dir / "cut.dat", Config('\x01').substr(0, 600));
    for (const char* file : {"plain.bin", "cut.dat", "missing.dat"}) {
        Outcome r = RunProgram(kKocfg, {"dump", file}, dir.path);
        EXPECT_EQ(r.code, 1) << file;
        EXPECT_EQ(r.out, "") << file;
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    }
    // A wrong command line gives 2, while a file or setting that cannot be used gives 1.
    EXPECT_EQ(RunProgram(kKocfg, {}, dir.path).code, 2);
    EXPECT_EQ(RunProgram(kKocfg, {"make", "a", "b"}, dir.path).code, 2);
}

// kocfg, kopatch and kobalin together -------------------------------------

// Copies the built kobalin into `dir` as an executable named kobalin.
// A copy named kobalin of the program, or of `exe` built from the same code.
fs::path CopyKobalin(const TempDir& dir, const std::string& exe = kKobalin) {
    fs::path copy = dir / "kobalin";
    fs::copy_file(exe, copy);
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
}

TEST(ToolsTogether, KocfgThenKopatchConfiguresTheRealKobalin) {
    TempDir dir{"tools"};
    const std::string original = ReadFile(kKobalin);
    fs::path copy = CopyKobalin(dir);
    WriteFile(dir / "cfg.txt", "ExitDelay = 7\nDszLogEnabled = 1\nColourFrame = 14\n");
    // The file is written in lower case while kopatch's own default is KOCFG.DAT, so the next run
    // only works if the name is matched without regard to case.
    ASSERT_EQ(RunProgram(kKocfg, {"build", "cfg.txt", "kocfg.dat"}, dir.path).code, 0);
    // Both default names are found in the current directory, whatever their case.
    Outcome r = RunProgram(kKopatch, {}, dir.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHello + Locating("kobalin"));
    std::string patched = ReadFile(copy);
    ASSERT_EQ(patched.size(), original.size());
    // The block begins at the length byte, one before the signature. Taking the first occurrence
    // follows the same rule as kopatch, so both mean the same block.
    size_t at = original.find(kSignature) - 1;
    // Together with the next two checks this covers the whole file: the block equals the
    // configuration, and the parts before and after it are untouched.
    EXPECT_EQ(patched.substr(at, kConfigBlockSize), ReadFile(dir / "kocfg.dat"));
    EXPECT_EQ(patched.substr(0, at), original.substr(0, at));
    EXPECT_EQ(patched.substr(at + kConfigBlockSize), original.substr(at + kConfigBlockSize));
    // Once more changes nothing.
    ASSERT_EQ(RunProgram(kKopatch, {}, dir.path).code, 0);
    EXPECT_EQ(ReadFile(copy), patched);
    // The dump of the patched executable shows the settings.
    Outcome dump = RunProgram(kKocfg, {"dump", "kobalin"}, dir.path);
    // dump takes an executable as readily as a configuration file, since it looks for the block
    // inside whatever it is given.
    EXPECT_NE(dump.out.find("\nExitDelay = 7\n"), std::string::npos);
    EXPECT_NE(dump.out.find("\nDszLogEnabled = 1\n"), std::string::npos);
    EXPECT_NE(dump.out.find("\nColourFrame = 14\n"), std::string::npos);
}

// A tmux server of our own (own socket, no user configuration) with one
// 80x25 pane running `command`; killed with everything in it at the end.
struct TmuxPane {
    // Every call passes this name to TmuxRun, so start, capture and kill all reach the same
    // server.
    std::string socket;
    explicit TmuxPane(const std::string& command) {
        socket = TmuxSocketName("tools");
        // The command holds blanks, redirections and semicolons, so it is quoted to arrive at tmux
        // as one argument.
        Tmux("new-session -d -s t -x 80 -y 25 " + ShellQuote(command));
    }
    // Runs also when an ASSERT leaves the test early. A pane declared after its TempDir is
    // destroyed first, so the processes in it are stopped before their directory goes.
    ~TmuxPane() { Tmux("kill-server"); }
    std::string Tmux(const std::string& args) const { return TmuxRun(socket, args); }
    // The pane's text, with its colours as escape sequences when `colours`.
    std::string Capture(bool colours = false) const {
        return Tmux(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t t");
    }
    // Searches the plain capture, because colour sequences in the other form could fall in the
    // middle of the text being looked for.
    bool WaitFor(const std::string& text, double seconds) const {
        return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, seconds);
    }
};

TEST(ToolsTogether, ThePatchedKobalinCountsDownFromItsExitDelayAndWritesTheDszLog) {
    TempDir dir{"tools"};
    // The program with a time of day that moves only when the test says.
    CopyKobalin(dir, kProbe);
    ProbeClock clock(dir.path);
    WriteFile(dir / "cfg.txt", "ExitDelay = 7\nDszLogEnabled = 1\nColourFrame = 14\n");
    ASSERT_EQ(RunProgram(kKocfg, {"build", "cfg.txt", "KOCFG.DAT"}, dir.path).code, 0);
    ASSERT_EQ(RunProgram(kKopatch, {}, dir.path).code, 0);
    WriteFile(dir / "data.bin", Bytes(20000, 'q'));
    fs::create_directory(dir / "in");
    ASSERT_EQ(mkfifo((dir / "back").c_str(), 0600), 0);
    // A receive from sz over standard input and output, the screen in the pane.
    TmuxPane pane("cd " + dir.path.string() + " && (sz -q data.bin < back | " +
                  clock.Environment() + "./kobalin /LINE STDIO RZ in > back);" +
                  " echo $? > rc; sleep 60");
    // The countdown starts at 7 (the default delay would start it higher).
    EXPECT_TRUE(pane.WaitFor("Kobalin will exit in 7 seconds.", 30)) << pane.Capture();
    // Colour 14 is light yellow: the frame's first cell carries it.
    std::string first = pane.Capture(true);
    first = first.substr(0, first.find('\n'));
    EXPECT_EQ(first.rfind("\033[93m", 0), 0u) << first;
    EXPECT_NE(first.find("╔═"), std::string::npos) << first;
    ASSERT_TRUE(clock.Move(2));
    EXPECT_TRUE(pane.WaitFor("Kobalin will exit in 5 seconds.", 5)) << pane.Capture();
    ASSERT_TRUE(clock.Move(4));
    EXPECT_TRUE(pane.WaitFor("Kobalin will exit in 1 seconds.", 5)) << pane.Capture();
    EXPECT_TRUE(ReadFile(dir / "rc").empty()) << "ended with a second left";

    // The run ends when the countdown has run out.
    ASSERT_TRUE(clock.Move(1));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir / "rc") == "0\n"; }, 20))
        << ReadFile(dir / "rc");
    EXPECT_EQ(ReadFile(dir / "in" / "data.bin"), Bytes(20000, 'q'));
    std::string log = ReadFile(dir / "DSZ.LOG");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.substr(0, 18), "Z  20000  2400 bps") << log;
}

// Real runs of kobalin ------------------------------------------------------

// A child process started with its standard input and output on given
// descriptors (and, when `lineFd` >= 0, that descriptor as fd 3).
pid_t Start(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd,
            int in, int out, int lineFd = -1) {
    // If fork fails, the -1 is returned as it is, and Wait turns it into a failed run.
    pid_t pid = fork();
    if (pid == 0) {
        // The child gets a session of its own, without the terminal the tests were started from,
        // so keys and signals from there do not reach it.
        setsid();
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Descriptor 3 is filled last, because `in` or `out` may themselves be number 3 and would
        // be lost if it were overwritten before they were copied.
        if (lineFd >= 0) dup2(lineFd, 3);
        // Inherited ptys, sockets and files are closed here. A forgotten copy of the far end of a
        // line would keep that line open after its real user had gone.
        for (int fd = 4; fd < 256; fd++) close(fd);
        for (const char* v : {"DSZLOG", "DSZPORT", "KOBALIN_DRIVE_C"}) unsetenv(v);
        // _exit leaves the copied test process without running its exit handlers or flushing its
        // buffers, which would repeat output of the parent. A wrong directory or a failed exec
        // thus shows up as exit code 127.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execvp searches PATH when a name has no slash, so "sz" and "rz" are found there, while
        // the full path of a kobalin copy is used as it stands.
        execvp(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Exit code of the child, or -1 after killing it at the deadline.
int Wait(pid_t pid, SteadyClock::time_point deadline) {
    if (pid <= 0) return -1;
    const ChildResult r =
        WaitChild(pid, std::chrono::duration<double>(deadline - SteadyClock::now()).count(), 20);
    if (r.timedOut) ADD_FAILURE() << "process " << pid << " still running at the deadline";
    return r.exitCode;
}

// A copy of kobalin in a directory of its own, patched with kocfg and kopatch
// for runs that end at once and write the DSZ log.
struct Station {
    TempDir dir{"tools"};
    Station() {
        CopyKobalin(dir);
        WriteFile(dir / "cfg.txt", "ExitDelay = 0\nDszLogEnabled = 1\n");
        // EXPECT is used because the ASSERT macros return from the function they stand in, which a
        // constructor does not allow. A failure here is recorded and the test goes on.
        EXPECT_EQ(RunProgram(kKocfg, {"build", "cfg.txt", "KOCFG.DAT"}, dir.path).code, 0);
        EXPECT_EQ(RunProgram(kKopatch, {}, dir.path).code, 0);
        // The receiving runs name this directory after RZ, so it has to exist before they start.
        fs::create_directory(dir / "in");
    }
    std::string Exe() const { return (dir / "kobalin").string(); }
};

// kobalin on a pty against lrzsz on the other side.
struct LrzszRun {
    // All handles start at -1. If no pty can be opened, the constructor returns early and Finish
    // then reports -1 for both processes.
    int master = -1, slave = -1, devNull = -1;
    pid_t kobalin = -1, peer = -1;
    LrzszRun(const Station& st, const std::vector<std::string>& words,
             const std::vector<std::string>& peerArgs) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        struct termios raw;
        tcgetattr(slave, &raw);
        // In its default mode a pty echoes input, translates line ends and turns some control
        // bytes into signals, which would damage the binary Zmodem data. Raw mode is set before
        // either side starts.
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        devNull = open("/dev/null", O_RDWR);
        // kobalin is told the name of the slave device and opens the line itself, so its standard
        // input and output stay free for /dev/null and the console file.
        std::vector<std::string> args{"/LINE", ttyname(slave)};
        args.insert(args.end(), words.begin(), words.end());
        int out = open((st.dir / "console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        kobalin = Start(st.Exe(), args, st.dir.path, devNull, out);
        // The peer uses the master side for both directions. It runs in the "peer" directory,
        // which the caller must have created, since Start gives up with 127 if it cannot change
        // there. Its standard error goes to the master too, so it is run with -q.
        peer = Start(peerArgs[0], {peerArgs.begin() + 1, peerArgs.end()}, st.dir / "peer", master,
                     master);
        close(out);
    }
    void Finish(SteadyClock::time_point deadline, int* kobalinCode, int* peerCode) {
        *peerCode = Wait(peer, deadline);
        *kobalinCode = Wait(kobalin, deadline);
        // The test's own copies of both sides stay open until the two processes have ended, so the
        // exit of one does not hang up the pty under the other.
        for (int fd : {master, slave, devNull}) close(fd);
    }
};

// Accepts LF and CRLF endings. "a\r\nb" gives "a" and "b", a final newline adds no empty line, and
// empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// What one run's log says, read word by word (not by column, so it checks the
// column reading of kostats from another side).
struct RunSummary {
    bool remote = false;
    // Totals are kept here and not averages, so that several runs can be added first and divided
    // once in StatsBlock.
    int64_t sent = 0, sentRate = 0, sentSize = 0, recv = 0, recvRate = 0, recvSize = 0;
};

RunSummary Summarise(const std::string& log) {
    RunSummary s;
    for (const std::string& line : Lines(log)) {
        // Anything other than plain Zmodem after the label counts as another kobalin at the far
        // end.
        if (line.rfind("REMOTE:  ", 0) == 0) s.remote = line != "REMOTE:  Normal Zmodem";
        char name[64], status[16];
        long long size, rate;
        // Headings, rules and other lines fail to give four values and are passed over. The widths
        // 63 and 15 leave room for the terminating zero in the two buffers. Unlike kostats, this
        // accepts a line that lacks its last columns or its leading blank.
        if (sscanf(line.c_str(), " %63s %lld %15s %lld", name, &size, status, &rate) != 4) continue;
        // Files that were skipped or aborted carry other words here and add nothing to the counts
        // or sums.
        if (strcmp(status, "SENT") == 0) {
            s.sent++;
            s.sentRate += rate;
            s.sentSize += size;
        } else if (strcmp(status, "RECV") == 0) {
            s.recv++;
            s.recvRate += rate;
            s.recvSize += size;
        }
    }
    return s;
}

std::string StatsBlock(int node, const RunSummary& s) {
    // Without files the result is "0" even where a decimal is asked for, which also avoids
    // dividing by zero. Sizes are rounded with halves going up: 32345 bytes in 2 files is 16172.5
    // and gives "16173".
    auto avg = [](int64_t sum, int64_t n, bool decimal) {
        if (n == 0) return std::string("0");
        char buf[64];
        if (decimal)
            snprintf(buf, sizeof buf, "%.1f", static_cast<double>(sum) / n);
        else
            snprintf(buf, sizeof buf, "%lld", std::llround(static_cast<double>(sum) / n));
        return std::string(buf);
    };
    auto row = [](const std::string& label, const std::string& a, const std::string& b) {
        std::string left = label + a;
        // The left half is padded to 39 columns, where the heading "Receiving:" also begins. The
        // labels take 31 of them, which leaves 8 for the value; a longer value pushes the right
        // half along and is not cut off.
        left.resize(std::max<size_t>(left.size(), 39), ' ');
        return left + label + b + "\n";
    };
    // The remote kind is known per summary and not per file, so either all of its files count as
    // exchanged with another kobalin or none do.
    int64_t sentPeer = s.remote ? s.sent : 0, recvPeer = s.remote ? s.recv : 0;
    return "\n\nNode " + std::to_string(node) + "\n--------\n\n" +
           "Sending:                               Receiving:\n" +
           row("Successful files transferred.: ", std::to_string(s.sent), std::to_string(s.recv)) +
           row("Files Xferred w/ remote kobal: ", std::to_string(sentPeer),
               std::to_string(recvPeer)) +
           row("Average CPS..................: ", avg(s.sentRate, s.sent, true),
               avg(s.recvRate, s.recv, true)) +
           row("Average File Size............: ", avg(s.sentSize, s.sent, false),
               avg(s.recvSize, s.recv, false));
}

// The left operand is a copy, so neither argument changes. The result keeps the left one's
// `remote` and does not look at the right one's.
RunSummary operator+(RunSummary a, const RunSummary& b) {
    // Runs of one node with the same remote kind only.
    a.sent += b.sent;
    a.sentRate += b.sentRate;
    a.sentSize += b.sentSize;
    a.recv += b.recv;
    a.recvRate += b.recvRate;
    a.recvSize += b.recvSize;
    return a;
}

TEST(KostatsOnRealRuns, NodesOneAndThreeWithLrzszAndAPeerCopy) {
    // Node 1 receives two files from sz and sends one to rz; on node 3 one
    // copy sends two files to another. The runs go side by side.
    Station fromSz, toRz, sender, receiver;
    WriteFile(fromSz.dir / "Alpha.txt", Bytes(12345, 'a'));
    WriteFile(fromSz.dir / "beta.bin", Bytes(20000, 'b'));
    WriteFile(toRz.dir / "gamma.dat", Bytes(5000, 'g'));
    WriteFile(sender.dir / "delta.zip", Bytes(30000, 'd'));
    WriteFile(sender.dir / "epsilon.arj", Bytes(7000, 'e'));
    // Only the two stations facing lrzsz need this directory. It has to exist before the files are
    // moved into it and before the peers start there.
    for (const Station* st : {&fromSz, &toRz}) fs::create_directory(st->dir / "peer");
    fs::rename(fromSz.dir / "Alpha.txt", fromSz.dir / "peer" / "Alpha.txt");
    fs::rename(fromSz.dir / "beta.bin", fromSz.dir / "peer" / "beta.bin");

    // One deadline covers all four transfers because they run at the same time. Waiting for one
    // uses up the same 60 seconds as waiting for the next.
    SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::seconds(60);
    LrzszRun a(fromSz, {"/DORINFO", "1", "RZ", "in"}, {"sz", "-q", "Alpha.txt", "beta.bin"});
    LrzszRun b(toRz, {"/DORINFO", "1", "SZ", "gamma.dat"}, {"rz", "-q"});
    int pair[2];
    // The socket pair serves as a two-way line between the two copies. Start places one end at
    // descriptor 3 in each, which is what "FD:3" refers to.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int devNull = open("/dev/null", O_RDWR);
    int outS = open((sender.dir / "console.out").c_str(), O_WRONLY | O_CREAT, 0644);
    int outR = open((receiver.dir / "console.out").c_str(), O_WRONLY | O_CREAT, 0644);
    pid_t rx = Start(receiver.Exe(), {"/LINE", "FD:3", "/DORINFO", "3", "RZ", "in"},
                     receiver.dir.path, devNull, outR, pair[0]);
    pid_t tx =
        Start(sender.Exe(), {"/LINE", "FD:3", "/DORINFO", "3", "SZ", "delta.zip", "epsilon.arj"},
              sender.dir.path, devNull, outS, pair[1]);
    // The test gives up its copies once both children have theirs. If it kept the socket ends, a
    // copy whose partner had exited would never see the line close.
    for (int fd : {pair[0], pair[1], devNull, outS, outR}) close(fd);
    int codeA, peerA, codeB, peerB;
    a.Finish(deadline, &codeA, &peerA);
    b.Finish(deadline, &codeB, &peerB);
    EXPECT_EQ(Wait(tx, deadline), 0) << ReadFile(sender.dir / "console.out");
    EXPECT_EQ(Wait(rx, deadline), 0) << ReadFile(receiver.dir / "console.out");
    EXPECT_EQ(codeA, 0) << ReadFile(fromSz.dir / "console.out");
    EXPECT_EQ(peerA, 0);
    EXPECT_EQ(codeB, 0) << ReadFile(toRz.dir / "console.out");
    EXPECT_EQ(peerB, 0);
    EXPECT_EQ(ReadFile(toRz.dir / "peer" / "gamma.dat"), Bytes(5000, 'g'));

    // The DSZ logs that the patched configuration switched on.
    std::vector<std::string> dszA = Lines(ReadFile(fromSz.dir / "DSZ.LOG"));
    // This has to be an ASSERT, as the lines below index the entries, which would be out of range
    // if one were missing.
    ASSERT_EQ(dszA.size(), 2u);
    EXPECT_EQ(dszA[0].substr(0, 18), "Z  12345  2400 bps") << dszA[0];
    EXPECT_EQ(dszA[1].substr(0, 18), "Z  20000  2400 bps") << dszA[1];
    std::vector<std::string> dszB = Lines(ReadFile(toRz.dir / "DSZ.LOG"));
    ASSERT_EQ(dszB.size(), 1u);
    // A sent file is logged with a small z and a received one with a capital. The size column is
    // seven wide, so 5000 has three blanks before it where 12345 has two.
    EXPECT_EQ(dszB[0].substr(0, 18), "z   5000  2400 bps") << dszB[0];
    EXPECT_EQ(dszB[0].substr(dszB[0].size() - 15), " gamma.dat   -1") << dszB[0];

    // One log of the four runs, node 1 and node 3 interleaved.
    TempDir stats{"tools"};
    std::string logA = ReadFile(fromSz.dir / "KOBALIN.LOG"),
                logB = ReadFile(toRz.dir / "KOBALIN.LOG");
    std::string logS = ReadFile(sender.dir / "KOBALIN.LOG"),
                logR = ReadFile(receiver.dir / "KOBALIN.LOG");
    // The order is node 1, node 3, node 1, node 3, so kostats has to return to a node it has
    // already seen and add to its earlier figures.
    WriteFile(stats / "KOBALIN.LOG", logA + logS + logB + logR);
    RunSummary node1 = Summarise(logA) + Summarise(logB);
    RunSummary node3 = Summarise(logS) + Summarise(logR);
    node3.remote = Summarise(logS).remote;
    // The transfers as the scenario made them: the two copies know each other,
    // and the sender sends its transfer list file first.
    EXPECT_FALSE(node1.remote);
    EXPECT_TRUE(node3.remote);
    EXPECT_TRUE(Summarise(logR).remote);
    EXPECT_EQ(node1.sent, 1);
    EXPECT_EQ(node1.sentSize, 5000);
    EXPECT_EQ(node1.recv, 2);
    // The sum of 12345 and 20000.
    EXPECT_EQ(node1.recvSize, 32345);
    // Two files and the transfer list make three. The files alone come to 37000 bytes, so the
    // total size must lie above that by the length of the list.
    EXPECT_EQ(node3.sent, 3);
    EXPECT_EQ(node3.recv, 3);
    EXPECT_GT(node3.sentSize, 37000);
    EXPECT_EQ(node3.recvSize, node3.sentSize);
    EXPECT_NE(logS.find(" KOXFER$$.LST "), std::string::npos);

    Outcome r = RunProgram(kKostats, {}, stats.path);
    EXPECT_EQ(r.code, 0);
    // The expected figures come from Summarise and not from fixed numbers, as the speeds differ
    // from run to run. Node 2 never occurs in the log and gets no block.
    EXPECT_EQ(r.out, "Reading KOBALIN.LOG.\n\n" + StatsBlock(1, node1) + StatsBlock(3, node3))
        << logA << logS << logB << logR;
}

// kostats ------------------------------------------------------------------

TEST(Kostats, SumsTheLogPerNode) {
    TempDir dir{"tools"};
    fs::copy_file(kData + "/KOBALIN.LOG", dir / "KOBALIN.LOG");
    Outcome r = RunProgram(kKostats, {}, dir.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, ReadFile(kData + "/expected.txt"));
    EXPECT_EQ(r.err, "");
    // Another name as the first argument; further arguments are ignored.
    fs::rename(dir / "KOBALIN.LOG", dir / "Other.Log");
    r = RunProgram(kKostats, {"OTHER.LOG", "extra"}, dir.path);
    EXPECT_EQ(r.code, 0);
    std::string expect = ReadFile(kData + "/expected.txt");
    // Only the first line depends on the name, so the rest of the stored output serves for this
    // run as well.
    expect.replace(0, strlen("Reading KOBALIN.LOG."), "Reading OTHER.LOG.");
    EXPECT_EQ(r.out, expect);
}

TEST(Kostats, ALogWithoutCountedLinesWritesOnlyTheReadingLine) {
    TempDir dir{"tools"};
    // None of these lines may count: two have other status words, SHORT.ZIP stops before the last
    // columns, and SENT.ZIP lacks the leading blank, so its columns are shifted by one. A node
    // number alone must not produce a block either.
    WriteFile(dir / "KOBALIN.LOG",
              "NODE #:  2\r\nREMOTE:  Normal Zmodem\r\n"
              " Name          Size     Status   Cps   Time      Estimate  Err\r\n"
              " ------------  -------  -------  ----  --------  --------  ---\r\n"
              " A.ZIP            100  ABORTED     0      0:01      0:00    0\r\n"
              " B.ZIP            100  L-SKIP      0      0:01      0:00    0\r\n"
              " SHORT.ZIP        100  SENT        0      0:01\r\n"
              "SENT.ZIP          100  SENT        0      0:01      0:00    0\r\n");
    Outcome r = RunProgram(kKostats, {}, dir.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Reading KOBALIN.LOG.\n\n");
}

TEST(Kostats, AMissingLogExitsWithTheErrorNumber) {
    TempDir dir{"tools"};
    Outcome r = RunProgram(kKostats, {}, dir.path);
    // 2 is the system's number for a file that does not exist (ENOENT).
    EXPECT_EQ(r.code, 2);
    // The reading line comes out before the log is opened, so it appears even when there is
    // nothing to read.
    EXPECT_EQ(r.out, "Reading KOBALIN.LOG.\n\n");
    EXPECT_NE(r.err.find("KOBALIN.LOG"), std::string::npos) << r.err;
    r = RunProgram(kKostats, {dir.path.string()}, dir.path);  // a directory is no log
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "Reading " + dir.path.string() + ".\n\n");
}

}  // namespace
