// linesim: an imperfect line between two programs, for transfer tests.
//
//   linesim [options] -- CMD_A [ARGS...] --- CMD_B [ARGS...]
//
// Starts both commands with standard input and output connected to the
// simulator (socketpairs, or ptys in raw mode with --pty) and relays bytes
// A->B and B->A, applying per direction a rate, a buffer limit, latency and
// faults. Standard error of the children is linesim's. Each child runs in a
// session of its own without a controlling terminal, so a full-screen
// program runs headless. linesim exits when both children have exited (or
// the time limit kills them), with exit code 0, and reports the children's
// exit codes and byte counts on standard error and in --status-file.
//
// Options (a line option applies to both directions; prefix it with ab- or
// ba- for one direction only, e.g. --ab-bit-errors 0.001):
//   --rate BYTES_PER_SEC   bytes delivered per second (0: unlimited; 960 is 9600 bit/s)
//   --buffer BYTES         bytes in flight per direction (default 16384), like a modem's buffer
//   --latency MS           delay of every byte
//   --bit-errors P         probability per byte of one flipped bit
//   --drop P               probability per byte of losing it
//   --bursts EVERY:LEN     on average every EVERY bytes, LEN random bytes inserted
//   --drop-first HEX       drop the first occurrence of this byte string (e.g. 2a2a184230)
//   --eat-escapes          drop every ^] (1Dh, a telnet client's escape) and every ~ right
//                          after CR or LF (the escape of ssh and rlogin), as a program in
//                          the path that acts on them would
//   --hangup-after N       after N bytes relayed in both directions together, hang up both sides
//   --seed N               seed of the fault generator (default 1); same seed, same faults
//   --pty                  children talk through ptys instead of socketpairs
//   --pty-link PATH        side B is a pty whose slave is linked at PATH for a program that
//                          opens a device (kobalin /LINE PATH); CMD_B is then optional and
//                          gets /dev/null as standard input
//   --pty-link-a PATH      the same for side A, for two programs that each open a device
//                          (two copies of kobalin in terminals of their own); with both links
//                          and no commands the "--" may be left out, and linesim runs until
//                          it is signalled or its time limit
//   --listen PORT          side B is a TCP connection accepted on 127.0.0.1:PORT (0: any free
//                          port), for a program that connects (kobalin /LINE TCP:...); the
//                          text @PORT@ in CMD_B's words becomes the port. The kernel's
//                          socket buffers keep their usual size, as on a real link
//   --trace FILE           writes every delivery as "SECONDS ab|ba HEX" lines, for
//                          reading a failed transfer's exchange afterwards
//   --fault-log FILE       writes every flipped bit as "ab|ba OFFSET SENT_HEX DELIVERED_HEX",
//                          OFFSET counting the bytes delivered in that direction before it
//                          (with the trace, what was sent can be told from what arrived)
//   --status-file FILE     writes "key value" lines: a_exit, b_exit, ab_read, ab_delivered,
//                          ab_dropped, ab_flipped, ab_garbage, ab_pattern_dropped,
//                          ab_escapes_eaten, ba_...,
//                          hangup, timed_out, a_cpu_us and b_cpu_us (processor
//                          microseconds each program used)
//   --timeout SEC          kills both children after SEC seconds (default 300)
//   --quiet                no report on standard error
//
// When one side's program ends, what is queued towards the other side is
// still delivered and then that side sees end of file (socketpair) or a
// hang-up (pty): the carrier drops after the last byte.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kAB = 0, kBA = 1;
constexpr uint64_t kPatternIdleUs = 50000;  // a held-back partial match goes on after this
// A pty cannot be half closed and its hang-up discards what the program has
// not read yet, so it hangs up this long after the last byte went in.
constexpr uint64_t kPtyHangupGraceUs = 1000000;

struct DirectionConfig {
    double rate = 0;  // bytes per second, 0 unlimited
    size_t buffer = 16384;
    uint64_t latencyUs = 0;
    double bitErrors = 0, drop = 0;
    uint64_t burstEvery = 0, burstLen = 0;
    std::string dropFirst;
    bool eatEscapes = false;
};

struct Chunk {
    std::string bytes;
    size_t offset = 0;
    uint64_t due = 0;
};

struct Direction {
    DirectionConfig cfg;
    std::mt19937_64 rng;
    std::deque<Chunk> queue;
    size_t queued = 0;
    std::string held;  // a partial match of dropFirst, not yet queued
    uint64_t heldSince = 0;
    bool patternDone = false;
    double nextSendUs = 0;  // rate limit: when the next byte may leave
    bool srcEnded = false, dstEnded = false;
    uint64_t drainedAt = 0;  // when the queue ran empty after the source ended
    uint64_t read = 0, delivered = 0, dropped = 0, flipped = 0, garbage = 0;
    int patternDropped = 0;
    uint64_t escapesEaten = 0;
    uint8_t lastIn = 0;        // the byte before, as the source sent it
    uint64_t emitted = 0;      // bytes put on the line: the offset of the next one delivered
    FILE* faultLog = nullptr;  // --fault-log, shared by both directions
    const char* name = "ab";
};

struct Side {
    int fd = -1;  // our end: a socket, or a pty master
    bool isPty = false;
    pid_t pid = -1;
    int status = -1;
    bool exited = false;
    long long cpuUs = 0;  // user and system time of the program, once it has exited
};

// The exit of a side's program as wait4 gives it.
void NoteExit(Side& s, int status, const struct rusage& ru) {
    s.exited = true;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    s.cpuUs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec +
              ru.ru_stime.tv_usec;
}

struct Sim {
    Direction dir[2];
    Side side[2];
    uint64_t hangupAfter = 0;
    bool hungUp = false, timedOut = false, quiet = false;
    uint64_t seed = 1;
    bool usePty = false;
    std::string ptyLink, ptyLinkA, statusFile;
    int listenPort = -1;  // side B accepted on this TCP port; -1 none
    FILE* trace = nullptr;
    uint64_t startUs = 0;
    int timeoutSec = 300;
    std::vector<char*> cmd[2];
};

volatile sig_atomic_t stopRequested = 0;
void OnSignal(int) {
    stopRequested = 1;
}

uint64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000;
}

double Uniform(std::mt19937_64& rng) {
    return (rng() >> 11) * (1.0 / 9007199254740992.0);
}

[[noreturn]] void Usage(const char* why) {
    if (why) std::fprintf(stderr, "linesim: %s\n", why);
    std::fprintf(
        stderr,
        "usage: linesim [options] -- CMD_A [ARGS...] --- CMD_B [ARGS...]\n"
        "line options (both directions, or prefixed ab- / ba-):\n"
        "  --rate BYTES_PER_SEC  --buffer BYTES  --latency MS  --bit-errors P\n"
        "  --drop P  --bursts EVERY:LEN  --drop-first HEX  --eat-escapes\n"
        "global: --hangup-after N  --seed N  --pty  --pty-link PATH  --pty-link-a PATH\n"
        "        --status-file FILE  --trace FILE  --fault-log FILE  --timeout SEC  --quiet\n"
        "See the top of tests/tools/linesim.cpp for the details.\n");
    std::exit(why ? 2 : 0);
}

double ParseNumber(const char* option, const char* text, double lo, double hi) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
        std::fprintf(stderr, "linesim: bad value for %s: %s\n", option, text);
        std::exit(2);
    }
    return v;
}

std::string ParseHex(const char* text) {
    std::string out;
    const size_t n = std::strlen(text);
    if (n == 0 || n % 2 != 0) Usage("--drop-first wants an even number of hex digits");
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        const long v = std::strtol(pair, &end, 16);
        if (*end != '\0') Usage("--drop-first wants hex digits");
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// Applies one line option to the directions in `mask`; false when it is not one.
bool LineOption(Sim* sim, const std::string& name, const char* value, int mask) {
    for (int d = 0; d < 2; ++d) {
        if (!(mask & (1 << d))) continue;
        DirectionConfig& c = sim->dir[d].cfg;
        if (name == "rate") {
            c.rate = ParseNumber("--rate", value, 0, 1e10);
        } else if (name == "buffer") {
            c.buffer = static_cast<size_t>(ParseNumber("--buffer", value, 1, 1 << 30));
        } else if (name == "latency") {
            c.latencyUs = static_cast<uint64_t>(ParseNumber("--latency", value, 0, 600000) * 1000);
        } else if (name == "bit-errors") {
            c.bitErrors = ParseNumber("--bit-errors", value, 0, 1);
        } else if (name == "drop") {
            c.drop = ParseNumber("--drop", value, 0, 1);
        } else if (name == "bursts") {
            unsigned long every = 0, len = 0;
            if (std::sscanf(value, "%lu:%lu", &every, &len) != 2 || every == 0)
                Usage("--bursts wants EVERY:LEN with EVERY above 0");
            c.burstEvery = every;
            c.burstLen = len;
        } else if (name == "drop-first") {
            c.dropFirst = ParseHex(value);

        } else {
            return false;
        }
    }
    return true;
}

void ParseArgs(Sim* sim, int argc, char** argv) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") Usage(nullptr);
        if (arg.rfind("--", 0) != 0) Usage(("unknown argument " + arg).c_str());
        std::string name = arg.substr(2);
        if (name == "pty") {
            sim->usePty = true;
            continue;
        }
        if (name == "quiet") {
            sim->quiet = true;
            continue;
        }
        int mask = 3;
        if (name.rfind("ab-", 0) == 0) {
            mask = 1 << kAB;
            name = name.substr(3);
        } else if (name.rfind("ba-", 0) == 0) {
            mask = 1 << kBA;
            name = name.substr(3);
        }
        if (name == "eat-escapes") {  // the one line option without a value
            for (int d = 0; d < 2; ++d)
                if (mask & (1 << d)) sim->dir[d].cfg.eatEscapes = true;
            continue;
        }
        if (i + 1 >= argc) Usage(("missing value for " + arg).c_str());
        const char* value = argv[++i];
        if (LineOption(sim, name, value, mask)) continue;
        if (mask != 3) Usage(("not a line option: " + arg).c_str());
        if (name == "hangup-after") {
            sim->hangupAfter = static_cast<uint64_t>(ParseNumber("--hangup-after", value, 1, 1e18));
        } else if (name == "seed") {
            sim->seed = static_cast<uint64_t>(ParseNumber("--seed", value, 0, 1e18));
        } else if (name == "pty-link") {
            sim->ptyLink = value;
        } else if (name == "pty-link-a") {
            sim->ptyLinkA = value;
        } else if (name == "listen") {
            sim->listenPort = static_cast<int>(ParseNumber("--listen", value, 0, 65535));
        } else if (name == "status-file") {
            sim->statusFile = value;
        } else if (name == "fault-log") {
            FILE* log = std::fopen(value, "we");
            if (log == nullptr) Usage(("cannot write " + arg + " " + value).c_str());
            setvbuf(log, nullptr, _IOLBF, 0);
            sim->dir[kAB].faultLog = sim->dir[kBA].faultLog = log;
        } else if (name == "trace") {
            sim->trace = std::fopen(value, "we");
            if (sim->trace == nullptr) Usage(("cannot write " + arg + " " + value).c_str());
            // Line by line, so that a test can follow the run as it goes.
            setvbuf(sim->trace, nullptr, _IOLBF, 0);
        } else if (name == "timeout") {
            sim->timeoutSec = static_cast<int>(ParseNumber("--timeout", value, 1, 1e7));
        } else {
            Usage(("unknown option " + arg).c_str());
        }
    }
    const bool bothLinked = !sim->ptyLink.empty() && !sim->ptyLinkA.empty();
    if (i >= argc && !bothLinked) Usage("missing -- before the commands");
    int which = 0;
    for (++i; i < argc; ++i) {
        if (std::strcmp(argv[i], "---") == 0 && which == 0) {
            which = 1;
            continue;
        }
        sim->cmd[which].push_back(argv[i]);
    }
    if (sim->cmd[0].empty() && sim->ptyLinkA.empty()) Usage("no command A");
    if (!sim->cmd[0].empty() && !sim->ptyLinkA.empty())
        Usage("--pty-link-a goes without command A");
    if (sim->listenPort >= 0 && (!sim->ptyLink.empty() || sim->usePty))
        Usage("--listen goes with neither --pty nor --pty-link");
    if (sim->cmd[1].empty() && sim->ptyLink.empty() && sim->listenPort < 0)
        Usage("no command B (after ---)");
    for (auto& c : sim->cmd) c.push_back(nullptr);
}

void RawMode(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Our end of a new line for one side, and the end the child gets (-1: none);
// with `link` the slave of a pty linked there instead.
bool MakeLine(Sim* sim, Side* side, int* childFd, const std::string& link) {
    if (sim->usePty || !link.empty()) {
        int master = -1, slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        RawMode(slave);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        side->fd = master;
        side->isPty = true;
        if (!link.empty()) {
            // The slave stays open here too, so that what arrives before the
            // program opens the link waits instead of failing.
            unlink(link.c_str());
            if (symlink(name, link.c_str()) != 0) return false;
            fcntl(slave, F_SETFD, FD_CLOEXEC);
            *childFd = -1;
        } else {
            *childFd = slave;
        }
    } else {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
        fcntl(sv[0], F_SETFD, FD_CLOEXEC);
        side->fd = sv[0];
        *childFd = sv[1];
    }
    SetNonBlocking(side->fd);
    return true;
}

// Kernel buffers no larger than the line's own, so that the line's buffer
// limit is what the programs feel.
void LimitSocketBuffers(int ours, int theirs, size_t buffer) {
    const int size = static_cast<int>(std::max<size_t>(buffer, 4096));
    for (int fd : {ours, theirs}) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

// A TCP socket listening on 127.0.0.1:port (0: any free port); its port.
int ListenTcp(int port, int* boundPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *boundPort = ntohs(addr.sin_port);
    return fd;
}

// Side B from the first connection to the listening socket, waiting at most
// the run's time limit; false when none came.
bool AcceptSide(Sim* sim, int listenFd, Side* side) {
    pollfd p = {listenFd, POLLIN, 0};
    if (poll(&p, 1, sim->timeoutSec * 1000) <= 0) return false;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    side->fd = fd;
    SetNonBlocking(fd);
    return true;
}

pid_t StartChild(char** argv, int childFd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    signal(SIGPIPE, SIG_DFL);
    if (childFd >= 0) {
        dup2(childFd, 0);
        dup2(childFd, 1);
        if (childFd > 1) close(childFd);
    } else {
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
    }
    execvp(argv[0], argv);
    std::fprintf(stderr, "linesim: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

void Queue(Direction& d, std::string bytes, uint64_t now) {
    if (bytes.empty()) return;
    d.queued += bytes.size();
    d.queue.push_back(Chunk{std::move(bytes), 0, now + d.cfg.latencyUs});
}

// The faults of the line, byte by byte, in a fixed order per byte so that a
// seed gives the same faults for the same bytes.
void Corrupt(Direction& d, uint8_t b, std::string* out) {
    if (d.cfg.drop > 0 && Uniform(d.rng) < d.cfg.drop) {
        ++d.dropped;
        return;
    }
    if (d.cfg.bitErrors > 0 && Uniform(d.rng) < d.cfg.bitErrors) {
        const uint8_t sent = b;
        b ^= static_cast<uint8_t>(1u << (d.rng() % 8));
        ++d.flipped;
        if (d.faultLog != nullptr)
            std::fprintf(d.faultLog, "%s %llu %02x %02x\n", d.name,
                         static_cast<unsigned long long>(d.emitted), sent, b);
    }
    out->push_back(static_cast<char>(b));
    ++d.emitted;
    if (d.cfg.burstEvery > 0 && d.rng() % d.cfg.burstEvery == 0) {
        for (uint64_t i = 0; i < d.cfg.burstLen; ++i) out->push_back(static_cast<char>(d.rng()));
        d.garbage += d.cfg.burstLen;
        d.emitted += d.cfg.burstLen;
    }
}

// Takes bytes from the source into the line: the first match of the
// drop-first pattern is cut out, partial matches are held back until they
// fail, complete or go stale.
void TakeIn(Direction& d, const uint8_t* buf, size_t n, uint64_t now) {
    std::string out;
    const std::string& pat = d.cfg.dropFirst;
    for (size_t i = 0; i < n; ++i) {
        if (d.cfg.eatEscapes) {
            const uint8_t before = d.lastIn;
            d.lastIn = buf[i];
            if (buf[i] == 0x1D || (buf[i] == '~' && (before == '\r' || before == '\n'))) {
                ++d.escapesEaten;
                continue;
            }
        }
        if (pat.empty() || d.patternDone) {
            Corrupt(d, buf[i], &out);
            continue;
        }
        if (d.held.empty()) d.heldSince = now;
        d.held.push_back(static_cast<char>(buf[i]));
        while (!d.held.empty() && pat.compare(0, d.held.size(), d.held) != 0) {
            Corrupt(d, static_cast<uint8_t>(d.held[0]), &out);
            d.held.erase(0, 1);
        }
        if (d.held == pat) {
            d.held.clear();
            d.patternDone = true;
            d.patternDropped = 1;
        }
    }
    Queue(d, std::move(out), now);
}

void ReleaseHeld(Direction& d, uint64_t now) {
    std::string out;
    for (char c : d.held) Corrupt(d, static_cast<uint8_t>(c), &out);
    d.held.clear();
    Queue(d, std::move(out), now);
}

void CloseSide(Side& s) {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
}

// The far side of a direction sees the end: end of file on a socket, a
// hang-up on a pty (which cannot be half closed).
void EndTowards(Sim* sim, int di) {
    Direction& d = sim->dir[di];
    Side& dst = sim->side[di == kAB ? 1 : 0];
    if (d.dstEnded) return;
    d.dstEnded = true;
    if (dst.fd < 0) return;
    if (dst.isPty)
        CloseSide(dst);
    else
        shutdown(dst.fd, SHUT_WR);
}

void HangUp(Sim* sim) {
    sim->hungUp = true;
    for (int di = 0; di < 2; ++di) {
        sim->dir[di].srcEnded = sim->dir[di].dstEnded = true;
        sim->dir[di].queue.clear();
        sim->dir[di].queued = 0;
    }
    for (Side& s : sim->side) CloseSide(s);
}

bool HangupDue(const Sim& sim) {
    return sim.hangupAfter > 0 && sim.dir[0].read + sim.dir[1].read >= sim.hangupAfter;
}

// Bytes of the queue's first chunk that may leave now: due, and within the rate.
size_t Sendable(Direction& d, uint64_t now) {
    if (d.queue.empty() || d.queue.front().due > now) return 0;
    const Chunk& c = d.queue.front();
    size_t n = c.bytes.size() - c.offset;
    if (d.cfg.rate > 0) {
        const double perByte = 1e6 / d.cfg.rate;
        // After an idle spell the line does not send a burst: at most 10 ms of credit.
        d.nextSendUs = std::max(d.nextSendUs, static_cast<double>(now) - 10000.0);
        const double credit = (static_cast<double>(now) - d.nextSendUs) / perByte;
        n = credit < 1 ? 0 : std::min(n, static_cast<size_t>(credit));
    }
    return n;
}

void Trace(Sim* sim, int di, uint64_t now, const char* bytes, ssize_t n) {
    std::fprintf(sim->trace, "%.6f %s ", (now - sim->startUs) / 1e6, di == kAB ? "ab" : "ba");
    for (ssize_t i = 0; i < n; ++i)
        std::fprintf(sim->trace, "%02x", static_cast<unsigned char>(bytes[i]));
    std::fputc('\n', sim->trace);
}

void Pump(Sim* sim, int di, uint64_t now) {
    Direction& d = sim->dir[di];
    Side& src = sim->side[di == kAB ? 0 : 1];
    Side& dst = sim->side[di == kAB ? 1 : 0];
    uint8_t buf[65536];
    while (!d.srcEnded && src.fd >= 0 && d.queued < d.cfg.buffer && !HangupDue(*sim)) {
        size_t want = std::min(sizeof buf, d.cfg.buffer - d.queued);
        if (sim->hangupAfter > 0)
            want =
                std::min<uint64_t>(want, sim->hangupAfter - (sim->dir[0].read + sim->dir[1].read));
        const ssize_t got = read(src.fd, buf, want);
        if (got > 0) {
            d.read += static_cast<uint64_t>(got);
            TakeIn(d, buf, static_cast<size_t>(got), now);
        } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A pty whose program has gone but whose slave is still open
            // elsewhere gives no end of file: once drained, its exit is the end.
            if (src.exited && src.isPty) d.srcEnded = true;
            break;
        } else {
            d.srcEnded = true;  // end of file, or EIO from a pty whose slave closed
        }
    }
    if (!d.held.empty() && (d.srcEnded || HangupDue(*sim) || now - d.heldSince >= kPatternIdleUs))
        ReleaseHeld(d, now);
    while (!d.queue.empty() && !d.dstEnded && dst.fd >= 0) {
        const size_t n = Sendable(d, now);
        if (n == 0) break;
        Chunk& c = d.queue.front();
        const ssize_t put = write(dst.fd, c.bytes.data() + c.offset, n);
        if (put < 0) {
            if (errno == EAGAIN || errno == EINTR) break;
            d.dstEnded = true;  // the program on that side is gone
            d.queue.clear();
            d.queued = 0;
            break;
        }
        if (d.cfg.rate > 0) d.nextSendUs += put * (1e6 / d.cfg.rate);
        if (sim->trace != nullptr) Trace(sim, di, now, c.bytes.data() + c.offset, put);
        c.offset += static_cast<size_t>(put);
        d.queued -= static_cast<size_t>(put);
        d.delivered += static_cast<uint64_t>(put);
        if (c.offset == c.bytes.size()) d.queue.pop_front();
    }
    if (d.srcEnded && d.queue.empty() && d.held.empty() && !d.dstEnded) {
        if (d.drainedAt == 0) d.drainedAt = now;
        if (!dst.isPty || now - d.drainedAt >= kPtyHangupGraceUs) EndTowards(sim, di);
    }
}

// Poll timeout: until the next byte is due or may leave under the rate.
int NextTimeoutMs(const Sim& sim, uint64_t now) {
    uint64_t next = now + 10000;
    for (const Direction& d : sim.dir) {
        if (!d.held.empty()) next = std::min(next, d.heldSince + kPatternIdleUs);
        if (d.drainedAt != 0 && !d.dstEnded) next = std::min(next, d.drainedAt + kPtyHangupGraceUs);
        if (d.queue.empty() || d.dstEnded) continue;
        uint64_t at = d.queue.front().due;
        if (d.cfg.rate > 0)
            at = std::max<uint64_t>(at, static_cast<uint64_t>(d.nextSendUs + 1e6 / d.cfg.rate));
        next = std::min(next, at);
    }
    return next <= now ? 0 : static_cast<int>((next - now + 999) / 1000);
}

void Reap(Sim* sim) {
    for (Side& s : sim->side) {
        if (s.pid <= 0 || s.exited) continue;
        int status = 0;
        struct rusage ru {};
        if (wait4(s.pid, &status, WNOHANG, &ru) == s.pid) NoteExit(s, status, ru);
    }
}

// With no children of its own (both sides linked) the line stays until the end.
bool AllExited(const Sim& sim) {
    bool any = false;
    for (const Side& s : sim.side) {
        any |= s.pid > 0;
        if (s.pid > 0 && !s.exited) return false;
    }
    return any;
}

void Run(Sim* sim) {
    sim->startUs = NowUs();
    const uint64_t deadline = NowUs() + static_cast<uint64_t>(sim->timeoutSec) * 1000000u;
    for (;;) {
        Reap(sim);
        if (AllExited(*sim)) break;
        const uint64_t now = NowUs();
        if (now >= deadline || stopRequested) {
            sim->timedOut = now >= deadline;
            for (Side& s : sim->side)
                if (s.pid > 0 && !s.exited) kill(s.pid, SIGKILL);
            for (Side& s : sim->side)
                if (s.pid > 0 && !s.exited) {
                    int status = 0;
                    struct rusage ru {};
                    wait4(s.pid, &status, 0, &ru);
                    NoteExit(s, status, ru);
                }
            break;
        }
        for (int di = 0; di < 2 && !sim->hungUp; ++di) Pump(sim, di, now);
        // The bytes before the hang-up still arrive; then both sides lose the line.
        if (!sim->hungUp && HangupDue(*sim) && sim->dir[0].queue.empty() &&
            sim->dir[1].queue.empty())
            HangUp(sim);
        pollfd fds[2];
        int n = 0;
        for (int s = 0; s < 2; ++s) {
            const Side& side = sim->side[s];
            if (side.fd < 0) continue;
            const Direction& out = sim->dir[s == 0 ? kAB : kBA];
            Direction& in = sim->dir[s == 0 ? kBA : kAB];
            short events = 0;
            if (!out.srcEnded && out.queued < out.cfg.buffer && !HangupDue(*sim)) events |= POLLIN;
            if (!in.dstEnded && Sendable(in, now) > 0) events |= POLLOUT;
            if (events) fds[n++] = {side.fd, events, 0};
        }
        const int timeout = std::min(NextTimeoutMs(*sim, now), 10);
        poll(fds, static_cast<nfds_t>(n), timeout);
    }
}

void Report(const Sim& sim) {
    const char* names[2] = {"ab", "ba"};
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line,
                  "a_exit %d\nb_exit %d\nhangup %d\ntimed_out %d\na_cpu_us %lld\nb_cpu_us %lld\n",
                  sim.side[0].status, sim.side[1].status, sim.hungUp ? 1 : 0, sim.timedOut ? 1 : 0,
                  sim.side[0].cpuUs, sim.side[1].cpuUs);
    text += line;
    for (int di = 0; di < 2; ++di) {
        const Direction& d = sim.dir[di];
        std::snprintf(line, sizeof line,
                      "%s_read %llu\n%s_delivered %llu\n%s_dropped %llu\n%s_flipped %llu\n"
                      "%s_garbage %llu\n%s_pattern_dropped %d\n%s_escapes_eaten %llu\n",
                      names[di], (unsigned long long)d.read, names[di],
                      (unsigned long long)d.delivered, names[di], (unsigned long long)d.dropped,
                      names[di], (unsigned long long)d.flipped, names[di],
                      (unsigned long long)d.garbage, names[di], d.patternDropped, names[di],
                      (unsigned long long)d.escapesEaten);
        text += line;
    }
    if (!sim.statusFile.empty()) {
        FILE* f = std::fopen(sim.statusFile.c_str(), "w");
        if (f) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
    }
    if (!sim.quiet) {
        std::fprintf(stderr,
                     "linesim: A exit %d, B exit %d%s%s; A->B read %llu delivered %llu; "
                     "B->A read %llu delivered %llu\n",
                     sim.side[0].status, sim.side[1].status, sim.hungUp ? ", hung up" : "",
                     sim.timedOut ? ", timed out" : "", (unsigned long long)sim.dir[0].read,
                     (unsigned long long)sim.dir[0].delivered, (unsigned long long)sim.dir[1].read,
                     (unsigned long long)sim.dir[1].delivered);
    }
}

}  // namespace

int main(int argc, char** argv) {
    static Sim sim;
    ParseArgs(&sim, argc, argv);
    for (int di = 0; di < 2; ++di) sim.dir[di].rng.seed(sim.seed * 2 + static_cast<uint64_t>(di));
    sim.dir[kBA].name = "ba";
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGHUP, OnSignal);
    int childFd[2] = {-1, -1};
    int listenFd = -1;
    if (sim.listenPort >= 0) {
        int port = 0;
        listenFd = ListenTcp(sim.listenPort, &port);
        if (listenFd < 0) {
            std::fprintf(stderr, "linesim: cannot listen: %s\n", std::strerror(errno));
            return 3;
        }
        // Command B names the port it is to connect to.
        static std::vector<std::string> words;
        for (char* w : sim.cmd[1]) {
            if (w == nullptr) break;
            std::string word = w;
            for (size_t at; (at = word.find("@PORT@")) != std::string::npos;)
                word.replace(at, 6, std::to_string(port));
            words.push_back(word);
        }
        for (size_t k = 0; k < words.size(); ++k) sim.cmd[1][k] = words[k].data();
    }
    for (int s = 0; s < 2; ++s) {
        if (s == 1 && listenFd >= 0) continue;  // accepted once B has started
        if (!MakeLine(&sim, &sim.side[s], &childFd[s], s == 0 ? sim.ptyLinkA : sim.ptyLink)) {
            std::fprintf(stderr, "linesim: cannot make the line: %s\n", std::strerror(errno));
            return 3;
        }
        if (!sim.side[s].isPty)
            LimitSocketBuffers(sim.side[s].fd, childFd[s], sim.dir[s].cfg.buffer);
    }
    for (int s = 0; s < 2; ++s) {
        if (sim.cmd[s].size() > 1) sim.side[s].pid = StartChild(sim.cmd[s].data(), childFd[s]);
        if (childFd[s] >= 0) close(childFd[s]);
    }
    if (listenFd >= 0) {
        const bool connected = AcceptSide(&sim, listenFd, &sim.side[1]);
        close(listenFd);
        if (!connected) {
            std::fprintf(stderr, "linesim: no connection came to the listening port\n");
            for (Side& s : sim.side)
                if (s.pid > 0) kill(s.pid, SIGKILL);
        }
    }
    Run(&sim);
    if (sim.trace != nullptr) std::fclose(sim.trace);
    if (sim.dir[kAB].faultLog != nullptr) std::fclose(sim.dir[kAB].faultLog);
    for (Side& s : sim.side) CloseSide(s);
    for (const std::string& link : {sim.ptyLinkA, sim.ptyLink})
        if (!link.empty()) unlink(link.c_str());
    Report(sim);
    return 0;
}
