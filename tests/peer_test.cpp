// End-to-end: two copies of kobalin against each other, one SZ and one RZ,
// over a socketpair (FD:n) and over ptys, with a tap in between that keeps
// both directions as sent. The copies find each other, agree their options,
// send the transfer list first and carry the side channel beside the data.
// kobalin_probe (kobalin with a trace of its messages, receive list and
// peer state, and side-channel items sent from its service hook) stands in
// where a check needs to see inside a run; lrzsz stands in for a plain
// Zmodem sender.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/line.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = KOBALIN_BIN_DIR;
const std::string kKobalin = kBin + "/kobalin";
const std::string kProbe = kBin + "/tests/kobalin_probe";

// Every byte value, each many times, and the bytes that escaping cares
// about side by side.
std::string EveryByteValue() {
    std::string s;
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(round & 1 ? 255 - b : b));
    s += "@\r\x0e\x0e\x18\x18\x11\x13\x91\x93\x8e\x98";
    return s;
}

// Starts argv in `cwd` in a session of its own, standard input and output
// on /dev/null, standard error into `err`, `lineFd` (if any) as descriptor 3.
pid_t StartIn(const std::vector<std::string>& argv, const fs::path& cwd, int lineFd, int err,
              const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (lineFd >= 0) {
        int high = fcntl(lineFd, F_DUPFD, 64);
        dup2(high, 3);
    }
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    for (int fd = lineFd >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TZ", "UTC", 1);
    unsetenv("DSZLOG");
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

enum LinkKind { SocketLink, PtyLink };

// One end of the line as a program sees it, and the tap's side of it.
struct LineEnd {
    std::string word;  // the /LINE word
    int childFd = -1;  // handed to the program as descriptor 3 (FD:3)
    int tapFd = -1;
    int keepSlave = -1;
    bool Open(LinkKind kind) {
        if (kind == SocketLink) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
            tapFd = sv[0];
            childFd = sv[1];
            word = "FD:3";
            return true;
        }
        int master, slave;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        tapFd = master;
        keepSlave = slave;  // the master stays usable until the program has opened it
        word = name;
        return true;
    }
    void Close() {
        for (int* fd : {&childFd, &tapFd, &keepSlave}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
};

// Carries bytes between the two ends and keeps what each side sent.
struct Tap {
    int a = -1, b = -1;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::string fromA, fromB;
    std::thread thread;
    void Start() {
        thread = std::thread([this] { Run(); });
    }
    void Run() {
        uint8_t buf[65536];
        while (!stop) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) continue;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    (i == 0 ? fromA : fromB).append(reinterpret_cast<char*>(buf), n);
                }
                const int to = i == 0 ? b : a;
                for (ssize_t done = 0; done < n;) {
                    pollfd w = {to, POLLOUT, 0};
                    if (poll(&w, 1, 100) <= 0) {
                        if (stop) return;
                        continue;
                    }
                    const ssize_t put = write(to, buf + done, n - done);
                    if (put <= 0) break;
                    done += put;
                }
            }
        }
    }
    void Finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    bool Saw(bool fromTheA, const std::string& part) {
        std::lock_guard<std::mutex> lock(mu);
        return (fromTheA ? fromA : fromB).find(part) != std::string::npos;
    }
};

// One end's program and words.
struct Side {
    bool probe = true;
    std::vector<std::string> words;  // options before SZ / RZ
    std::vector<std::string> env;    // KOBALIN_PROBE_... settings
};

struct Outcome {
    int senderExit = -1, receiverExit = -1;
    bool timedOut = false;
    std::string senderErr, receiverErr;
    std::string fromSender, fromReceiver;
};

// What a probe's trace says.
struct Trace {
    std::vector<std::string> messages, lists, activity;
    std::string chat;  // the peer's characters, as bytes
    int peerCopy = -1, major = -1, minor = -1, escape = -1, maxBlock = -1, bigList = -1, page = -1;
    int sent = -1;  // side-channel items the probe sent
    bool Shown(const std::string& text) const {
        for (const std::string& m : messages)
            if (m == text) return true;
        return false;
    }
};

Trace ReadTrace(const fs::path& p) {
    Trace t;
    std::istringstream in(support::ReadFile(p));
    for (std::string line; std::getline(in, line);) {
        const size_t sp = line.find(' ');
        const std::string key = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "message") t.messages.push_back(rest);
        if (key == "list") t.lists.push_back(rest);
        if (key == "activity") t.activity.push_back(rest);
        if (key == "sent") t.sent = std::stoi(rest);
        if (key == "chat")
            for (size_t i = 0; i + 1 < rest.size(); i += 2)
                t.chat.push_back(static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16)));
        if (key == "peer")
            std::istringstream(rest) >> t.peerCopy >> t.major >> t.minor >> t.escape >>
                t.maxBlock >> t.bigList >> t.page;
    }
    return t;
}

// The status of each entry of a "list" trace line, by name.
std::vector<std::pair<std::string, std::string>> ListEntries(const std::string& list) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(list);
    for (std::string e; std::getline(in, e, '|');) {
        const size_t c1 = e.find(':'), c2 = e.find(':', c1 + 1);
        out.push_back({e.substr(0, c1), e.substr(c1 + 1)});  // "STATUS:DESCRIPTION"
        (void)c2;
    }
    return out;
}

class TwoCopies : public ::testing::Test {
   protected:
    void SetUp() override {
        for (const fs::path& p : {src(), out(), sendWork(), recvWork()}) fs::create_directories(p);
    }
    fs::path src() const { return tmp.path / "src"; }
    fs::path out() const { return tmp.path / "out"; }
    fs::path sendWork() const { return tmp.path / "sw"; }
    fs::path recvWork() const { return tmp.path / "rw"; }
    fs::path senderTrace() const { return tmp.path / "sender.trace"; }
    fs::path receiverTrace() const { return tmp.path / "receiver.trace"; }
    std::string Src(const std::string& name) const { return "C:" + (src() / name).string(); }
    std::string SenderLog() const { return support::ReadFile(sendWork() / "KOBALIN.LOG"); }
    std::string ReceiverLog() const { return support::ReadFile(recvWork() / "KOBALIN.LOG"); }

    // A description file for the sender: every name in `names` gets "About NAME".
    void Describe(const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) {
            std::string col = n;
            col.resize(12, ' ');
            text += col + "About " + n + "\r\n";
        }
        support::WriteFile(sendWork() / "FILEDESC.TXT", text);
    }

    Outcome Transfer(LinkKind kind, const std::vector<std::string>& files, const Side& sender,
                     const Side& receiver, int limit = 60) {
        Outcome o;
        LineEnd s, r;
        if (!s.Open(kind) || !r.Open(kind)) {
            ADD_FAILURE() << "no line";
            return o;
        }
        Tap tap;
        tap.a = s.tapFd;
        tap.b = r.tapFd;
        tap.Start();
        int sErr[2], rErr[2];
        if (pipe(sErr) != 0 || pipe(rErr) != 0) return o;
        auto argv = [](const Side& side, const std::string& line) {
            std::vector<std::string> a = {
                side.probe ? kProbe : kKobalin, "/LINE", line, "SPEED", "38400", "/DT", "0"};
            a.insert(a.end(), side.words.begin(), side.words.end());
            return a;
        };
        std::vector<std::string> sa = argv(sender, s.word);
        sa.push_back("SZ");
        sa.insert(sa.end(), files.begin(), files.end());
        std::vector<std::string> ra = argv(receiver, r.word);
        ra.push_back("RZ");
        ra.push_back("C:" + out().string());
        std::vector<std::string> se = sender.env, re = receiver.env;
        se.push_back("KOBALIN_PROBE_TRACE=" + senderTrace().string());
        re.push_back("KOBALIN_PROBE_TRACE=" + receiverTrace().string());
        pid_t rp = StartIn(ra, recvWork(), r.childFd, rErr[1], re);
        pid_t sp = StartIn(sa, sendWork(), s.childFd, sErr[1], se);
        close(sErr[1]);
        close(rErr[1]);
        std::thread readers[2] = {std::thread([&] { o.senderErr = ReadAll(sErr[0]); }),
                                  std::thread([&] { o.receiverErr = ReadAll(rErr[0]); })};
        o.senderExit = support::WaitExit(sp, limit, &o.timedOut);
        o.receiverExit = support::WaitExit(rp, 15, &o.timedOut);
        tap.Finish();
        s.Close();
        r.Close();
        for (std::thread& t : readers) t.join();
        close(sErr[0]);
        close(rErr[0]);
        o.fromSender = tap.fromA;
        o.fromReceiver = tap.fromB;
        return o;
    }

    static std::string ReadAll(int fd) {
        std::string s;
        char buf[512];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, n);
        return s;
    }

    // The options line of a main log.
    static std::string Options(const std::string& log) {
        const size_t at = log.find("OPTIONS: ");
        return at == std::string::npos ? "" : log.substr(at + 9, log.find('\r', at) - at - 9);
    }

    support::TempDir tmp{"peer"};
};

// Bytes that follow ZDLE in a stream: KOTURBO escapes only 0Eh and 18h, so
// nothing else may appear after ZDLE but their escaped forms, the header
// forms and the frame ends.
std::string EscapedAfterZdle(const std::string& wire) {
    std::string after;
    for (size_t i = 0; i + 1 < wire.size(); ++i)
        if (wire[i] == '\x18') after.push_back(wire[++i]);
    return after;
}

size_t CountOf(const std::string& s, char c) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), c));
}

size_t CountOf(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

class TwoCopiesOver : public TwoCopies, public ::testing::WithParamInterface<LinkKind> {};

}  // namespace

TEST_P(TwoCopiesOver, BothDefaultAgreeEverythingAndSendTheListFirst) {
    const std::string every = EveryByteValue(), noise = support::RandomBytes(300000, 7);
    support::WriteFile(src() / "EVERY.BIN", every);
    support::WriteFile(src() / "NOISE.DAT", noise);
    support::WriteFile(src() / "EMPTY.TXT", "");
    Describe({"EVERY.BIN", "NOISE.DAT", "EMPTY.TXT"});
    Side shipped;
    shipped.probe = false;
    Outcome o = Transfer(GetParam(), {Src("EVERY.BIN"), Src("NOISE.DAT"), Src("EMPTY.TXT")},
                         shipped, shipped);
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.senderExit, 0) << o.senderErr;
    EXPECT_EQ(o.receiverExit, 0) << o.receiverErr;
    EXPECT_TRUE(support::SameBytes(support::ReadFile(out() / "EVERY.BIN"), every));
    EXPECT_TRUE(support::SameBytes(support::ReadFile(out() / "NOISE.DAT"), noise));
    EXPECT_TRUE(fs::exists(out() / "EMPTY.TXT"));
    for (const std::string& log : {SenderLog(), ReceiverLog()}) {
        EXPECT_NE(log.find("REMOTE:  Kobalin ver 1.60\r\n"), std::string::npos) << log;
        EXPECT_EQ(Options(log), "KOTURBO  BIGBLOCK  BIGLIST  ") << log;
    }
    // The list file went first, with 85-byte records: its own, the three
    // files and the empty first record; neither end keeps it.
    EXPECT_NE(ReceiverLog().find(" KOXFER$$.LST      425  RECV"), std::string::npos)
        << ReceiverLog();
    EXPECT_FALSE(fs::exists(recvWork() / "KOXFER$$.LST"));
    EXPECT_FALSE(fs::exists(sendWork() / "KOXFER$$.LST"));
    EXPECT_FALSE(fs::exists(out() / "KOXFER$$.LST"));
    // Names go out as they are on disk.
    EXPECT_LT(o.fromSender.find("KOXFER$$.LST"), o.fromSender.find("EVERY.BIN"));
    // KOTURBO on the wire: 91h, 11h and 13h of the file go out as they are.
    const std::string data = o.fromSender.substr(o.fromSender.find("EVERY.BIN"));
    EXPECT_GE(CountOf(data, '\x91'), CountOf(every, '\x91'));
    EXPECT_GE(CountOf(data, '\x11'), CountOf(every, '\x11'));
    EXPECT_GE(CountOf(data, '\x13'), CountOf(every, '\x13'));
    for (char c : EscapedAfterZdle(data))
        EXPECT_NE(std::string("NX"
                              "ABC"
                              "hijk")
                      .find(c),
                  std::string::npos)
            << "escaped byte " << static_cast<int>(static_cast<uint8_t>(c) ^ 0x40);
    // No XON after the hex headers once KOTURBO is on.
    // (The last challenge itself still goes in standard mode, with its XON.)
    std::string later =
        o.fromReceiver.substr(o.fromReceiver.rfind("**\x18"
                                                   "B0e"));
    later = later.substr(later.find('\n') + 1);
    if (!later.empty() && later[0] == '\x11') later.erase(0, 1);
    EXPECT_NE(later.find("**\x18"
                         "B01"),
              std::string::npos)
        << "no ZRINIT";
    EXPECT_EQ(CountOf(later, '\x11'), 0u);
}

TEST_P(TwoCopiesOver, TheProbeSeesVersionsAndTheAnnouncedList) {
    support::WriteFile(src() / "ONE.BIN", support::RandomBytes(70000, 1));
    support::WriteFile(src() / "TWO.BIN", support::RandomBytes(9000, 2));
    Describe({"ONE.BIN", "TWO.BIN"});
    Outcome o = Transfer(GetParam(), {Src("ONE.BIN"), Src("TWO.BIN")}, {}, {});
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.senderExit, 0) << o.senderErr;
    EXPECT_EQ(o.receiverExit, 0) << o.receiverErr;
    Trace s = ReadTrace(senderTrace()), r = ReadTrace(receiverTrace());
    EXPECT_TRUE(s.Shown("Remote is version 1.60."));
    EXPECT_TRUE(r.Shown("Remote is version 1.60."));
    EXPECT_TRUE(r.Shown("Initiating ZChallenge 2"));
    for (const Trace* t : {&s, &r}) {
        EXPECT_EQ(t->peerCopy, 1);
        EXPECT_EQ(t->major, 1);
        EXPECT_EQ(t->minor, 60);
        EXPECT_EQ(t->escape, 2);
        EXPECT_EQ(t->maxBlock, 4096);
        EXPECT_EQ(t->bigList, 1);
        EXPECT_EQ(t->page, 1);
    }
    // While the first file's data comes in, the list file has arrived and
    // every announced file waits with its description.
    ASSERT_FALSE(r.lists.empty());
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ListEntries(r.lists.front()), (Entries{{"KOXFER$$.LST", "6:Advance transfer list"},
                                                     {"ONE.BIN", "0:About ONE.BIN"},
                                                     {"TWO.BIN", "0:About TWO.BIN"}}));
    EXPECT_EQ(ListEntries(r.lists.back()), (Entries{{"KOXFER$$.LST", "6:Advance transfer list"},
                                                    {"ONE.BIN", "6:About ONE.BIN"},
                                                    {"TWO.BIN", "6:About TWO.BIN"}}));
}

INSTANTIATE_TEST_SUITE_P(Links, TwoCopiesOver, ::testing::Values(SocketLink, PtyLink),
                         [](const ::testing::TestParamInfo<LinkKind>& i) {
                             return std::string(i.param == SocketLink ? "SocketPair" : "Pty");
                         });

namespace {

struct FlagCase {
    const char* name;
    std::vector<std::string> senderWords, receiverWords;
    bool describe;
    const char* options;           // the OPTIONS of both main logs
    int listSize;                  // of KOXFER$$.LST: three records of 34 or 85 bytes
    int senderPage, receiverPage;  // PeerPageAllowed at each end
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoCopiesFlags : public TwoCopies, public ::testing::WithParamInterface<FlagCase> {};

}  // namespace

TEST_P(TwoCopiesFlags, OptionsFollowBothEnds) {
    const FlagCase& c = GetParam();
    support::WriteFile(src() / "DATA.BIN", EveryByteValue());
    if (c.describe) Describe({"DATA.BIN"});
    Side sender, receiver;
    sender.words = c.senderWords;
    receiver.words = c.receiverWords;
    Outcome o = Transfer(SocketLink, {Src("DATA.BIN")}, sender, receiver);
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.senderExit, 0) << o.senderErr;
    EXPECT_EQ(o.receiverExit, 0) << o.receiverErr;
    EXPECT_TRUE(support::SameBytes(support::ReadFile(out() / "DATA.BIN"), EveryByteValue()));
    EXPECT_EQ(Options(SenderLog()), c.options);
    EXPECT_EQ(Options(ReceiverLog()), c.options);
    char line[40];
    snprintf(line, sizeof line, " KOXFER$$.LST  %7d  RECV", c.listSize);
    EXPECT_NE(ReceiverLog().find(line), std::string::npos) << ReceiverLog();
    Trace s = ReadTrace(senderTrace()), r = ReadTrace(receiverTrace());
    EXPECT_EQ(s.page, c.senderPage);
    EXPECT_EQ(r.page, c.receiverPage);
    EXPECT_EQ(s.escape, r.escape);
    EXPECT_EQ(s.maxBlock, r.maxBlock);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwoCopiesFlags,
    ::testing::Values(
        FlagCase{"Default", {}, {}, true, "KOTURBO  BIGBLOCK  BIGLIST  ", 255, 1, 1},
        FlagCase{"SoftSender", {"/SOFT"}, {}, true, "BIGBLOCK  BIGLIST  ", 255, 1, 1},
        FlagCase{"SoftReceiver", {}, {"/SOFT"}, true, "BIGBLOCK  BIGLIST  ", 255, 1, 1},
        FlagCase{"NbsSender", {"/NBS"}, {}, true, "KOTURBO  BIGLIST  ", 255, 1, 1},
        FlagCase{"NbsReceiver", {}, {"/NBS"}, true, "KOTURBO  BIGLIST  ", 255, 1, 1},
        FlagCase{"NosblSender", {"/NOSBL"}, {}, true, "KOTURBO  BIGBLOCK  ", 102, 1, 1},
        FlagCase{"NorblReceiver", {}, {"/NORBL"}, true, "KOTURBO  BIGBLOCK  ", 102, 1, 1},
        FlagCase{"NoDescriptionFile", {}, {}, false, "KOTURBO  BIGBLOCK  ", 102, 1, 1},
        FlagCase{"NopageSender", {"/NOPAGE"}, {}, true, "KOTURBO  BIGBLOCK  BIGLIST  ", 255, 1, 0},
        FlagCase{
            "NopageReceiver", {}, {"/NOPAGE"}, true, "KOTURBO  BIGBLOCK  BIGLIST  ", 255, 0, 1}),
    [](const ::testing::TestParamInfo<FlagCase>& i) { return std::string(i.param.name); });

namespace {

// Runs `line` (a shell command line) and returns its exit code.
int Shell(const std::string& line) {
    const int rc = std::system(line.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

long long StatusValue(const std::string& status, const std::string& key) {
    return support::LinesimStatusValue(status, key);
}

}  // namespace

// The sender's stage-2 answer is lost on the way: the receiver asks again
// and gets the same answer, so both ends use the agreed escaping and blocks
// and a file full of XON and XOFF bytes still arrives whole.
TEST_F(TwoCopies, LostStageTwoAnswerStillAgrees) {
    const std::string every = EveryByteValue();
    support::WriteFile(src() / "EVERY.BIN", every);
    const fs::path status = tmp.path / "status";
    auto side = [&](const fs::path& work, const fs::path& trace, const std::string& words) {
        return "env -C " + Quoted(work.string()) +
               " KOBALIN_PROBE_TRACE=" + Quoted(trace.string()) + " " + Quoted(kProbe) +
               " /LINE STDIO SPEED 38400 /DT 0 " + words;
    };
    // "**", ZDLE, "B", ZACK and the first byte "z" of the stage-2 answer, as hex digits.
    const std::string cmd =
        Quoted(kBin + "/tests/linesim") +
        " --quiet --timeout 60 --ab-drop-first 2a2a184230333761 --status-file " +
        Quoted(status.string()) + " -- " +
        side(sendWork(), senderTrace(), "SZ " + Quoted(Src("EVERY.BIN"))) + " --- " +
        side(recvWork(), receiverTrace(), "RZ " + Quoted("C:" + out().string()));
    ASSERT_EQ(Shell(cmd + " 2>/dev/null"), 0);
    const std::string st = support::ReadFile(status);
    EXPECT_EQ(StatusValue(st, "ab_pattern_dropped"), 1) << st;
    EXPECT_EQ(StatusValue(st, "a_exit"), 0) << st;
    EXPECT_EQ(StatusValue(st, "b_exit"), 0) << st;
    EXPECT_EQ(StatusValue(st, "timed_out"), 0) << st;
    EXPECT_TRUE(support::SameBytes(support::ReadFile(out() / "EVERY.BIN"), every));
    Trace s = ReadTrace(senderTrace()), r = ReadTrace(receiverTrace());
    EXPECT_EQ(s.escape, 2);
    EXPECT_EQ(r.escape, 2);
    EXPECT_EQ(s.maxBlock, 4096);
    EXPECT_EQ(r.maxBlock, 4096);
    EXPECT_TRUE(r.Shown("Remote is version 1.60."));
    EXPECT_EQ(Options(SenderLog()), "KOTURBO  BIGBLOCK  ");
    EXPECT_EQ(Options(ReceiverLog()), "KOTURBO  BIGBLOCK  ");
}

// lrzsz's sz is a plain Zmodem sender: it echoes the one challenge, and an
// SO in its data is data, not the start of a side-channel pair.
TEST_F(TwoCopies, PlainSenderGetsOneChallengeAndItsSoIsData) {
    std::string data = EveryByteValue();
    for (int i = 0; i < 200; ++i)
        data += std::string(
            "\x0e\xe6\x0e"
            "A",
            4);  // SO 230, SO "A"
    support::WriteFile(src() / "so.bin", data);
    LineEnd s, r;
    ASSERT_TRUE(s.Open(SocketLink));
    ASSERT_TRUE(r.Open(SocketLink));
    Tap tap;
    tap.a = s.tapFd;
    tap.b = r.tapFd;
    tap.Start();
    int null = open("/dev/null", O_WRONLY);
    pid_t sp = fork();
    if (sp == 0) {
        dup2(s.childFd, 0);
        dup2(s.childFd, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execlp("sz", "sz", "-q", (src() / "so.bin").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // As when a caller's sz is already waiting: its ZRQINIT is on the line
    // before the receiver starts, and the one challenge gets the echo.
    support::WaitUntil([&] { return tap.Saw(true, "**\x18" "B00"); }, 2.0, 20);
    pid_t rp = StartIn(
        {kProbe, "/LINE", r.word, "SPEED", "38400", "/DT", "0", "RZ", "C:" + out().string()},
        recvWork(), r.childFd, null, {"KOBALIN_PROBE_TRACE=" + receiverTrace().string()});
    close(null);
    bool timedOut = false;
    const int szExit = support::WaitExit(sp, 60, &timedOut);
    const int rExit = support::WaitExit(rp, 15, &timedOut);
    tap.Finish();
    s.Close();
    r.Close();
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(szExit, 0);
    EXPECT_EQ(rExit, 0);
    EXPECT_TRUE(support::SameBytes(support::ReadFile(out() / "so.bin"), data));
    EXPECT_EQ(CountOf(tap.fromB,
                      "**\x18"
                      "B0e"),
              1u)
        << "challenges sent";
    Trace t = ReadTrace(receiverTrace());
    EXPECT_TRUE(t.Shown("Remote is a normal Zmodem"));
    EXPECT_FALSE(t.Shown("Initiating ZChallenge 2"));
    EXPECT_EQ(t.peerCopy, 0);
    EXPECT_EQ(t.escape, 1);
    EXPECT_TRUE(t.activity.empty());
    EXPECT_EQ(t.chat, "");
    EXPECT_NE(ReceiverLog().find("REMOTE:  Normal Zmodem"), std::string::npos);
}

namespace {

// Side-channel items for KOBALIN_PROBE_SEND, and what the far end must see:
// the characters (CR followed by LF) and the activity codes, each in order.
struct SideItems {
    std::string spec, chars;
    std::vector<std::string> codes;
    void Char(uint8_t c) {
        spec += std::to_string(c) + ",";
        chars.push_back(static_cast<char>(c));
        if (c == '\r') chars.push_back('\n');
    }
    void Code(int code) {
        spec += std::to_string(code) + ",";
        codes.push_back(std::to_string(code));
    }
};

SideItems MakeItems(const std::string& text, int firstCode) {
    SideItems items;
    for (size_t i = 0; i < text.size(); ++i) {
        items.Char(static_cast<uint8_t>(text[i]));
        if (i % 3 == 2) items.Code(firstCode + static_cast<int>(i / 3) % 11);
    }
    items.Code(230);  // a page
    return items;
}

class TwoCopiesSideChannel : public TwoCopies, public ::testing::WithParamInterface<LinkKind> {};

}  // namespace

TEST_P(TwoCopiesSideChannel, CharactersAndCodesBothWaysDuringAMultiMegabyteFile) {
    const std::string data = support::RandomBytes(4 << 20, 42);
    support::WriteFile(src() / "BIG.BIN", data);
    // SO, ZDLE, XON and XOFF as payloads, and a CR that brings its LF.
    const SideItems fromSender = MakeItems("Hello, receiver\r\x0e\x18\x11\x13!", 220);
    const SideItems fromReceiver = MakeItems("Greetings back\r\x13\x11\x0e\x18?", 220);
    // The probe sees the peer's activity code between subpackets, the last
    // one that came: the codes go a few hundred kilobytes of file apart, more
    // than the link and both programs' FIFOs hold, so none comes before the
    // other end has seen the one before it. Every item still goes within the file.
    Side sender, receiver;
    sender.env = {"KOBALIN_PROBE_SEND=" + fromSender.spec, "KOBALIN_PROBE_EVERY=32"};
    receiver.env = {"KOBALIN_PROBE_SEND=" + fromReceiver.spec, "KOBALIN_PROBE_EVERY=32"};
    Outcome o = Transfer(GetParam(), {Src("BIG.BIN")}, sender, receiver, 120);
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.senderExit, 0) << o.senderErr;
    EXPECT_EQ(o.receiverExit, 0) << o.receiverErr;
    EXPECT_TRUE(support::SameBytes(support::ReadFile(out() / "BIG.BIN"), data));
    Trace s = ReadTrace(senderTrace()), r = ReadTrace(receiverTrace());
    EXPECT_EQ(r.chat, fromSender.chars);
    EXPECT_EQ(s.chat, fromReceiver.chars);
    EXPECT_EQ(r.activity, fromSender.codes);
    EXPECT_EQ(s.activity, fromReceiver.codes);
}

INSTANTIATE_TEST_SUITE_P(Links, TwoCopiesSideChannel, ::testing::Values(SocketLink, PtyLink),
                         [](const ::testing::TestParamInfo<LinkKind>& i) {
                             return std::string(i.param == SocketLink ? "SocketPair" : "Pty");
                         });

namespace {

// Two copies through the line simulator with noise both ways. Fixed seeds
// keep each case the same run after run; the slow cases carry small files,
// which already showed the old faults (a ZRPOS storm, blocks that never got
// shorter, a lost frame header that ended the file).
struct NoisyCase {
    const char* name;
    int kib;
    int speed;           // the SPEED both ends are given
    const char* faults;  // linesim options
};

class TwoCopiesNoisy : public TwoCopies, public ::testing::WithParamInterface<NoisyCase> {};

// How many of `want`'s characters `got` holds in order: a side-channel pair
// hit by a bit error is lost or changed, as on any line.
size_t InOrder(const std::string& want, const std::string& got) {
    size_t n = 0, at = 0;
    for (char c : want) {
        const size_t found = got.find(c, at);
        if (found == std::string::npos) continue;
        n++;
        at = found + 1;
    }
    return n;
}

}  // namespace

TEST_P(TwoCopiesNoisy, FileArrivesWholeAndTheSideChannelGoesOnBothWays) {
    const NoisyCase& c = GetParam();
    const std::string data = support::RandomBytes(static_cast<size_t>(c.kib) << 10, 24);
    support::WriteFile(src() / "NOISE.BIN", data);
    const std::string fromSender = "sender says hello", fromReceiver = "receiver answers";
    auto items = [](const std::string& text) {
        std::string spec;
        for (char ch : text) spec += std::to_string(static_cast<uint8_t>(ch)) + ",";
        return spec;
    };
    const fs::path status = tmp.path / "status";
    auto side = [&](const fs::path& work, const fs::path& trace, const std::string& text,
                    const std::string& words) {
        return "env -C " + Quoted(work.string()) +
               " KOBALIN_PROBE_TRACE=" + Quoted(trace.string()) +
               " KOBALIN_PROBE_SEND=" + items(text) + " KOBALIN_PROBE_EVERY=2 " + Quoted(kProbe) +
               " /LINE STDIO SPEED " + std::to_string(c.speed) + " /DT 0 " + words;
    };
    const std::string cmd =
        Quoted(kBin + "/tests/linesim") + " --quiet --timeout 280 " + c.faults + " --status-file " +
        Quoted(status.string()) + " -- " +
        side(sendWork(), senderTrace(), fromSender, "SZ " + Quoted(Src("NOISE.BIN"))) + " --- " +
        side(recvWork(), receiverTrace(), fromReceiver, "RZ " + Quoted("C:" + out().string()));
    ASSERT_EQ(Shell(cmd + " 2>/dev/null"), 0);
    const std::string st = support::ReadFile(status);
    EXPECT_EQ(StatusValue(st, "timed_out"), 0) << st;
    EXPECT_EQ(StatusValue(st, "a_exit"), 0) << st;
    EXPECT_EQ(StatusValue(st, "b_exit"), 0) << st;
    EXPECT_TRUE(support::SameBytes(support::ReadFile(out() / "NOISE.BIN"), data));
    // Side-channel characters went both ways during the file, and what went
    // arrived, but for a pair or two a bit error hit.
    Trace s = ReadTrace(senderTrace()), r = ReadTrace(receiverTrace());
    ASSERT_GT(s.sent, 0);
    ASSERT_GT(r.sent, 0);
    EXPECT_GE(InOrder(fromSender.substr(0, s.sent), r.chat) + 2, static_cast<size_t>(s.sent))
        << r.chat;
    EXPECT_GE(InOrder(fromReceiver.substr(0, r.sent), s.chat) + 2, static_cast<size_t>(r.sent))
        << s.chat;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TwoCopiesNoisy,
    ::testing::Values(
        NoisyCase{"Slow1e3Seed1", 16, 9600, "--rate 960 --buffer 2048 --bit-errors 1e-3 --seed 1"},
        NoisyCase{"Slow1e3Seed2", 16, 9600, "--rate 960 --buffer 2048 --bit-errors 1e-3 --seed 2"},
        NoisyCase{"Slow1e3Seed3", 16, 9600, "--rate 960 --buffer 2048 --bit-errors 1e-3 --seed 3"},
        NoisyCase{"Slow1e3Seed4", 16, 9600, "--rate 960 --buffer 2048 --bit-errors 1e-3 --seed 4"},
        NoisyCase{"Slow1e3Seed5", 16, 9600, "--rate 960 --buffer 2048 --bit-errors 1e-3 --seed 5"},
        NoisyCase{"Slow1e3Seed6", 16, 9600, "--rate 960 --buffer 2048 --bit-errors 1e-3 --seed 6"},
        NoisyCase{"SlowBursts", 16, 9600, "--rate 960 --buffer 2048 --bursts 4000:40 --seed 7"},
        NoisyCase{"SlowDrops", 16, 9600, "--rate 960 --buffer 2048 --drop 2e-4 --seed 8"},
        NoisyCase{"Fast1e4Seed1", 1024, 9600, "--bit-errors 1e-4 --seed 1"},
        NoisyCase{"Fast1e4Seed2", 1024, 9600, "--bit-errors 1e-4 --seed 2"},
        NoisyCase{"Fast1e4Seed3", 1024, 9600, "--bit-errors 1e-4 --seed 3"},
        NoisyCase{"FastBursts", 1024, 57600, "--bursts 20000:40 --seed 9"},
        NoisyCase{"FastDrops", 1024, 57600, "--drop 5e-5 --seed 10"}),
    [](const ::testing::TestParamInfo<NoisyCase>& i) { return std::string(i.param.name); });
