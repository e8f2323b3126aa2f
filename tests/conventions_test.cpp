// The usual conventions of a Linux command-line program: --help and
// --version, a warning for each ignored word, the install rules with their
// manual pages and the Debian package that carries them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/headless.h"
#include "tests/support/lrzsz_line.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using namespace support;

namespace {

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";
const std::string kBinDir = KOBALIN_BIN_DIR;
constexpr char kVersionLine[] = "Kobalin version 1.60\n";

// --help and --version answer at once, on standard output, as a success,
// and leave no trace of a run (no log, no closing lines).
TEST(Conventions, HelpAndVersionWords) {
    struct Case {
        std::vector<std::string> args;
        bool help;
    } cases[] = {
        {{"--help"}, true},     {{"-h"}, true},  {{"/LINE", "STDIO", "--help", "SZ", "x"}, true},
        {{"--version"}, false}, {{"-V"}, false},
    };
    for (const Case& c : cases) {
        TempDir dir("conv");
        Result r = RunHeadless(kKobalin, c.args, dir.path, 10);
        EXPECT_EQ(r.code, 0) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_FALSE(fs::exists(dir.path / "KOBALIN.LOG")) << c.args[0];
        if (c.help) {
            EXPECT_EQ(r.out.rfind("Kobalin command line options help\n", 0), 0u);
            for (const char* text : {"2400 baud.\n", "/LINE", "STDIO", "FD:n", "TCP:host:port",
                                     "LISTEN:", "KOBALIN_DRIVE_C", "KOBALIN_DRIVE_X", "/TELNET",
                                     "/NOCARRIER", "/ESCALL"})
                EXPECT_NE(r.out.find(text), std::string::npos) << text;
        } else {
            EXPECT_EQ(r.out, kVersionLine);
        }
    }
}

// The design's lone /HELP keeps its exit code 1 and prints only its own text.
TEST(Conventions, DesignHelpStaysAsItIs) {
    TempDir dir("conv");
    Result r = RunHeadless(kKobalin, {"/HELP"}, dir.path, 10);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("/LINE"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 11), "2400 baud.\n");
}

// "kobalin /LINE STDIO SEND file" names both words it drops; the run goes on.
TEST(Conventions, IgnoredWordsAreNamedOnStandardError) {
    TempDir dir("conv");
    Result r = RunHeadless(kKobalin, {"/LINE", "STDIO", "/DT", "0", "/BOGUS", "SEND", "file"},
                           dir.path, 30);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("kobalin: ignoring \"/BOGUS\": unknown option\n"
                         "kobalin: ignoring \"SEND\": neither SZ nor RZ is given\n"
                         "kobalin: ignoring \"file\": neither SZ nor RZ is given\n"),
              0u)
        << r.err;
    EXPECT_TRUE(fs::exists(dir.path / "KOBALIN.LOG"));
}

// The Debian package holds the four programs, stripped, and their manual
// pages; the installed program runs and every page formats without a warning.
TEST(Conventions, DebianPackageInstallsProgramsAndManualPages) {
    TempDir dir("deb");
    std::string out = CommandOutput("cpack -G DEB --config '" + kBinDir +
                                    "/CPackConfig.cmake' -B '" + dir.path.string() + "/pkg' 2>&1");
    std::string deb;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path / "pkg"))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << out;
    fs::path root = dir.path / "root";
    CommandOutput("dpkg-deb -x '" + deb + "' '" + root.string() + "'");

    EXPECT_EQ(CommandOutput("'" + (root / "usr/bin/kobalin").string() + "' --version"),
              kVersionLine);
    for (const char* program : {"kobalin", "kopatch", "kostats", "kocfg"}) {
        fs::path exe = root / "usr/bin" / program;
        ASSERT_TRUE(fs::exists(exe)) << program;
        EXPECT_EQ(CommandOutput("readelf -S '" + exe.string() + "' | grep -c '\\.debug_'"), "0\n")
            << program;
        fs::path page = root / "usr/share/man/man1" / (std::string(program) + ".1");
        ASSERT_TRUE(fs::exists(page) || fs::exists(page.string() + ".gz")) << page;
        std::string shown = CommandOutput("MANWIDTH=80 man --warnings -l '" + page.string() +
                                          (fs::exists(page) ? "" : ".gz") + "' 2>&1");
        EXPECT_NE(shown.find("NAME"), std::string::npos) << program;
        EXPECT_NE(shown.find(std::string(program) + " - "), std::string::npos) << shown;
        EXPECT_EQ(shown.find("warning:"), std::string::npos) << shown;
    }
}

// Names keep their case, times go as UTC seconds to the second and the mode
// along, both ways, with kobalin in a time zone far from UTC.
TEST(Conventions, NamesTimesAndModesBothWaysWithLrzsz) {
    const mode_t mask = umask(0);
    umask(mask);
    const int64_t when = 1000000001;  // odd: finer than a DOS date
    // The file goes from send/ to in/: sz in send/ to kobalin RZ, or
    // kobalin SZ to rz in in/.
    struct Way {
        const char* word;
        std::vector<std::string> peer;
        const char* peerDir;
    } ways[] = {
        {"RZ", {"sz", "My Notes.txt"}, "send"},
        {"SZ", {"rz"}, "in"},
    };
    for (const Way& w : ways) {
        TempDir dir("names");
        fs::create_directories(dir.path / "send");
        fs::create_directories(dir.path / "in");
        const fs::path source = dir.path / "send" / "My Notes.txt";
        WriteFile(source, RandomBytes(70000, 3));
        fs::permissions(source, fs::perms(0640));
        SetMtime(source, when);
        LrzszOverLine peer(kBinDir, dir.path, {}, w.peer, dir.path / w.peerDir);
        std::vector<std::string> args = {
            "TZ=America/New_York", kKobalin, "/LINE", peer.link, "/DT", "0", w.word};
        args.push_back(w.word[0] == 'R' ? (dir.path / "in").string() : source.string());
        Result r = RunHeadless("/usr/bin/env", args, dir.path, 60);
        EXPECT_EQ(r.code, 0) << w.word << r.err;
        const fs::path arrived = dir.path / "in" / "My Notes.txt";
        ASSERT_TRUE(fs::exists(arrived)) << w.word;
        EXPECT_EQ(ReadFile(arrived), ReadFile(source)) << w.word;
        EXPECT_EQ(Mtime(arrived), when) << w.word;
        EXPECT_EQ(static_cast<mode_t>(fs::status(arrived).permissions()), 0640 & ~mask) << w.word;
    }
}

}  // namespace
