#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/line.h"
#include "platform/telnet.h"

static_assert(sizeof(termios) <= sizeof(Line::savedTermios));

struct LineBackend {
    const char* name;
    long (*read)(Line* line, uint8_t* buf, size_t n);
    long (*write)(Line* line, const uint8_t* buf, size_t n);
};

namespace {

// What the program and the tests give every line that opens: the callbacks
// of the waits for a connection, and a test's stand-in for modem lines
// (atomic: a test installs it while I/O threads may open lines).
struct LineSetup {
    LineCallbacks callbacks;
    std::atomic<LineTestModem*> testModem{nullptr};
};
LineSetup Setup;

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

long FdRead(Line* line, uint8_t* buf, size_t n) {
    const ssize_t got = ::read(line->readFd, buf, n);
    if (got > 0) return got;
    if (got < 0 && WouldBlock(errno)) return 0;
    return -1;  // end of file, or EIO of a hung-up pty
}

long FdWrite(Line* line, const uint8_t* buf, size_t n) {
    const ssize_t put = ::write(line->writeFd, buf, n);
    if (put >= 0) return put;
    return WouldBlock(errno) ? 0 : -1;
}

// Sockets take per-call flags, so an inherited socket keeps its own file flags.
long SocketRead(Line* line, uint8_t* buf, size_t n) {
    const ssize_t got = ::recv(line->readFd, buf, n, MSG_DONTWAIT);
    if (got > 0) return got;
    if (got < 0 && WouldBlock(errno)) return 0;
    return -1;
}

long SocketWrite(Line* line, const uint8_t* buf, size_t n) {
    const ssize_t put = ::send(line->writeFd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) return put;
    return WouldBlock(errno) ? 0 : -1;
}

const LineBackend kFdBackend = {"fd", FdRead, FdWrite};
const LineBackend kSocketBackend = {"socket", SocketRead, SocketWrite};

}  // namespace

// A telnet line: the codec and the backend it wraps.
struct LineTelnet {
    TelnetCodec codec;
    const LineBackend* inner = nullptr;
    std::string held;  // link bytes owed before any new data
    // Binary mode each way, as the codec last had it: read by the foreground.
    std::atomic<bool> binaryOut{false}, binaryIn{false};
    uint8_t scratch[2 * 16384 + 2];            // one write's data, encoded
    static constexpr size_t kChunk = 16384;    // data bytes encoded per write at most
    static constexpr size_t kMaxHeld = 65536;  // answers waiting, at most
};

size_t LineTelnetHeld(const LineTelnet* telnet) {
    return telnet->held.size();
}

long LineFlushHeld(Line* line) {
    LineTelnet* t = line->telnet;
    if (!t || t->held.empty()) return 0;
    const long put =
        t->inner->write(line, reinterpret_cast<const uint8_t*>(t->held.data()), t->held.size());
    if (put > 0) t->held.erase(0, static_cast<size_t>(put));
    return put;
}

namespace {

long TelnetRead(Line* line, uint8_t* buf, size_t n) {
    LineTelnet* t = line->telnet;
    // A read that held only negotiation reads on: "nothing now" would make a
    // line that has just hung up look empty while data still waits behind it.
    for (;;) {
        const long got = t->inner->read(line, buf, n);
        if (got <= 0) return got;
        const size_t before = t->held.size();
        const size_t kept = TelnetDecode(&t->codec, buf, static_cast<size_t>(got), buf, &t->held);
        t->binaryOut.store(TelnetBinaryOut(t->codec), std::memory_order_relaxed);
        t->binaryIn.store(TelnetBinaryIn(t->codec), std::memory_order_relaxed);
        // A peer that floods requests without reading the answers gets no
        // more of them once a good many wait: they would only pile up here.
        if (t->held.size() > LineTelnet::kMaxHeld) t->held.resize(before);
        // Answers go out at once when the kernel takes them; what it does not
        // take waits for the I/O loop, which sends held bytes before data.
        if (t->held.size() > before && LineFlushHeld(line) < 0) return -1;
        if (kept > 0) return static_cast<long>(kept);
    }
}

// Takes as many data bytes as the kernel took of their encoding; a byte of
// which only the first half went is taken and its second half held.
long TelnetWrite(Line* line, const uint8_t* buf, size_t n) {
    LineTelnet* t = line->telnet;
    if (LineFlushHeld(line) < 0) return -1;
    if (!t->held.empty()) return 0;
    n = std::min(n, LineTelnet::kChunk);
    size_t encoded = TelnetEncode(t->codec, buf, n, t->scratch);
    size_t end = encoded;
    // busybox's telnetd drops a NUL that ends what it reads (meant for the
    // NUL of a CR NUL split across reads); a write, such as a header, that
    // ends in NUL outside binary mode gets a NOP after it.
    if (encoded > 0 && t->scratch[encoded - 1] == 0 && !TelnetBinaryOut(t->codec)) {
        t->scratch[end++] = TelnetIac;
        t->scratch[end++] = TelnetNop;
    }
    const long put = t->inner->write(line, t->scratch, end);
    if (put <= 0) return put;
    size_t taken = 0, at = 0;
    while (taken < n && at < static_cast<size_t>(put))
        at += TelnetEncodedLength(t->codec, buf[taken++]);
    if (taken == n) at = end;
    if (at > static_cast<size_t>(put))
        t->held.assign(reinterpret_cast<const char*>(t->scratch) + put, at - put);
    return static_cast<long>(taken);
}

const LineBackend kTelnetBackend = {"telnet", TelnetRead, TelnetWrite};

// The system's reason, after `what` where the line word alone does not say
// what failed; the caller names the line.
bool Fail(std::string* error, const std::string& what) {
    *error = what.empty() ? std::strerror(errno) : what + ": " + std::strerror(errno);
    return false;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool ParseInt(const std::string& s, long lo, long hi, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Splits "host:port" or "[v6addr]:port"; the host is empty for a lone port.
bool SplitHostPort(const std::string& s, std::string* host, std::string* port) {
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos) {
        host->clear();
        *port = s;
    } else {
        *host = s.substr(0, colon);
        *port = s.substr(colon + 1);
    }
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    long p = 0;
    return ParseInt(*port, 1, 65535, &p);
}

void RawMode(Line* line, int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return;
    std::memcpy(line->savedTermios, &t, sizeof t);
    line->restoreTermios = true;
    line->isTty = true;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    int bits = 0;
    line->hasModemLines = ioctl(fd, TIOCMGET, &bits) == 0;
}

bool IsPtyMaster(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2;
}

// A descriptor of our own, without blocking, for an inherited one: pipes and
// devices are reopened through /proc so that the file flags of the program
// that handed them over stay as they were; elsewhere O_NONBLOCK is set and
// restored on close. Sockets need neither. Returns the descriptor to use.
int OwnNonBlocking(Line* line, int fd, int accessMode, int slot, bool* owned) {
    *owned = false;
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (S_ISSOCK(st.st_mode)) {
        line->isSocket = true;
        return fd;
    }
    if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && !IsPtyMaster(st))) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int own = ::open(path.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            *owned = true;
            return own;
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    if (!(flags & O_NONBLOCK)) {
        line->restoreFlagsFd[slot] = fd;
        line->savedFlags[slot] = flags;
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    return fd;
}

bool OpenInherited(Line* line, int readFd, int writeFd, std::string* error) {
    const bool same = readFd == writeFd;
    // FD:n names its descriptor already; STDIO has two.
    auto subject = [same](int fd) {
        return same ? std::string() : "descriptor " + std::to_string(fd);
    };
    struct stat st;
    if (fstat(readFd, &st) != 0) return Fail(error, subject(readFd));
    if (fstat(writeFd, &st) != 0) return Fail(error, subject(writeFd));
    line->readFd = OwnNonBlocking(line, readFd, same ? O_RDWR : O_RDONLY, 0, &line->ownsRead);
    if (line->readFd < 0) return Fail(error, subject(readFd));
    if (same) {
        line->writeFd = line->readFd;
    } else {
        line->writeFd = OwnNonBlocking(line, writeFd, O_WRONLY, 1, &line->ownsWrite);
        if (line->writeFd < 0) return Fail(error, subject(writeFd));
    }
    if (!line->isSocket && isatty(line->readFd)) RawMode(line, line->readFd);
    return true;
}

// An unreachable host would otherwise hold the start-up for minutes.
constexpr int kConnectTimeoutMs = 15000;

bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeoutMs) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool ok = connect(fd, addr, len) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        int err = ETIMEDOUT;
        socklen_t errLen = sizeof err;
        if (poll(&pfd, 1, timeoutMs) == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
        ok = err == 0;
        errno = err;
    }
    const int err = errno;
    fcntl(fd, F_SETFL, flags);
    errno = err;
    return ok;
}

void TuneSocket(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The stream addresses of host and port (getaddrinfo with `flags`); the
// resolver's reason in *error when there are none.
bool Resolve(const std::string& host, const std::string& port, int flags, addrinfo** res,
             std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, res);
    if (rc != 0) {
        *error = gai_strerror(rc);
        return false;
    }
    return true;
}

bool OpenTcp(Line* line, const std::string& hostPort, std::string* error) {
    std::string host, port;
    if (!SplitHostPort(hostPort, &host, &port) || host.empty()) {
        *error = "expected TCP:host:port";
        return false;
    }
    addrinfo* res = nullptr;
    if (!Resolve(host, port, 0, &res, error)) return false;
    int fd = -1;
    for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd >= 0 && !ConnectWithin(fd, ai->ai_addr, ai->ai_addrlen, kConnectTimeoutMs)) {
            const int err = errno;
            close(fd);
            fd = -1;
            errno = err;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) return Fail(error, "");
    TuneSocket(fd);
    line->readFd = line->writeFd = fd;
    line->ownsRead = true;
    line->isSocket = true;
    return true;
}

// "addr:port" of a bound socket, IPv6 addresses in brackets.
std::string BoundAddress(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV);
    return addr.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                      : std::string(host) + ":" + port;
}

// Waits for one connection; a wait the program gives up (a signal asked it
// to end) fails with EINTR.
int AcceptUnlessCancelled(int lfd) {
    constexpr int kCancelLookMs = 100;
    for (;;) {
        pollfd pfd{lfd, POLLIN, 0};
        const int n = poll(&pfd, 1, kCancelLookMs);
        if (n > 0) {
            const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 || (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)) return fd;
        } else if (n < 0 && errno != EINTR) {
            return -1;
        }
        if (Setup.callbacks.cancelled && Setup.callbacks.cancelled()) {
            errno = EINTR;
            return -1;
        }
    }
}

bool OpenListen(Line* line, const std::string& addrPort, std::string* error) {
    std::string host, port;
    if (!SplitHostPort(addrPort, &host, &port)) {
        *error = "expected LISTEN:port or LISTEN:addr:port";
        return false;
    }
    if (host.empty()) host = "127.0.0.1";
    addrinfo* res = nullptr;
    if (!Resolve(host, port, AI_PASSIVE, &res, error)) return false;
    int lfd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    const int one = 1;
    if (lfd >= 0) setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok =
        lfd >= 0 && bind(lfd, res->ai_addr, res->ai_addrlen) == 0 && listen(lfd, 1) == 0;
    freeaddrinfo(res);
    int fd = -1;
    if (ok) {
        if (Setup.callbacks.listening) Setup.callbacks.listening(BoundAddress(lfd));
        fd = AcceptUnlessCancelled(lfd);
    }
    const int err = errno;
    if (lfd >= 0) close(lfd);
    errno = err;
    if (fd < 0) return Fail(error, "");
    TuneSocket(fd);
    line->readFd = line->writeFd = fd;
    line->ownsRead = true;
    line->isSocket = true;
    return true;
}

bool OpenDevice(Line* line, const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(error, "");
    line->readFd = line->writeFd = fd;
    line->ownsRead = true;
    if (isatty(fd)) RawMode(line, fd);
    return true;
}

bool OpenByWord(Line* line, const std::string& word, std::string* error) {
    if (strcasecmp(word.c_str(), "STDIO") == 0) return OpenInherited(line, 0, 1, error);
    if (StartsWithNoCase(word, "FD:")) {
        long fd = 0;
        if (!ParseInt(word.substr(3), 0, 1 << 20, &fd)) {
            *error = "expected FD:n";
            return false;
        }
        return OpenInherited(line, static_cast<int>(fd), static_cast<int>(fd), error);
    }
    if (StartsWithNoCase(word, "TCP:")) return OpenTcp(line, word.substr(4), error);
    if (StartsWithNoCase(word, "LISTEN:")) return OpenListen(line, word.substr(7), error);
    if (word.empty()) {
        *error = "no line given";
        return false;
    }
    return OpenDevice(line, word, error);
}

speed_t NearestSpeed(int32_t speed) {
    struct Entry {
        int32_t bps;
        speed_t code;
    };
    static const Entry kSpeeds[] = {
        {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
        {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200},
    };
    const Entry* best = &kSpeeds[0];
    for (const Entry& e : kSpeeds)
        if (std::labs(e.bps - speed) < std::labs(best->bps - speed)) best = &e;
    return best->code;
}

// How LineParkedOutput asks the kernel. A TCP link counts only what is not
// yet sent: what is under way belongs to the network, and counting it would
// hold a distant fast link to a few hundred bytes per round trip. A local
// socket tells only the memory its queue takes, about 1 KiB for a small write.
void NoteParking(Line* line) {
    struct stat st;
    if (fstat(line->writeFd, &st) != 0) return;
    if (S_ISFIFO(st.st_mode)) line->parkedRequest = FIONREAD;  // on either end of a pipe
    if (!S_ISSOCK(st.st_mode)) return;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(line->writeFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    if (addr.ss_family == AF_UNIX) {
        line->parkedRequest = SIOCOUTQ;
        line->parkedPerWrite = 1024;
    } else if (addr.ss_family == AF_INET || addr.ss_family == AF_INET6) {
        line->parkedRequest = SIOCOUTQNSD;
    }
}

}  // namespace

void LineSetCallbacks(const LineCallbacks& c) {
    Setup.callbacks = c;
}

bool LineOpen(const std::string& word, Line* line, std::string* error) {
    *line = Line{};
    line->backend = &kFdBackend;
    if (!OpenByWord(line, word, error)) {
        LineClose(line);
        return false;
    }
    if (line->isSocket) line->backend = &kSocketBackend;
    NoteParking(line);
    line->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (line->wakeFd < 0) {
        Fail(error, "eventfd");
        LineClose(line);
        return false;
    }
    line->testModem = Setup.testModem.load();
    if (line->testModem) line->hasModemLines = true;
    return true;
}

void LineStartTelnet(Line* line) {
    if (line->telnet) return;
    line->telnet = new LineTelnet;
    line->telnet->inner = line->backend;
    TelnetOpen(&line->telnet->codec, &line->telnet->held);
    line->backend = &kTelnetBackend;
}

bool LineTelnetBinary(const Line* line, bool outgoing) {
    if (!line->telnet) return false;
    return (outgoing ? line->telnet->binaryOut : line->telnet->binaryIn)
        .load(std::memory_order_relaxed);
}

void LineClose(Line* line) {
    delete line->telnet;
    if (line->restoreTermios) {
        termios t;
        std::memcpy(&t, line->savedTermios, sizeof t);
        // DTR stays up after the port closes, so the call stays up for the
        // program that started this one.
        if (line->hasModemLines) t.c_cflag &= ~HUPCL;
        tcsetattr(line->readFd, TCSANOW, &t);
    }
    for (int i = 0; i < 2; ++i)
        if (line->restoreFlagsFd[i] >= 0)
            fcntl(line->restoreFlagsFd[i], F_SETFL, line->savedFlags[i]);
    if (line->ownsWrite && line->writeFd >= 0 && line->writeFd != line->readFd)
        close(line->writeFd);
    if (line->ownsRead && line->readFd >= 0) close(line->readFd);
    if (line->wakeFd >= 0) close(line->wakeFd);
    *line = Line{};
}

long LineRead(Line* line, uint8_t* buf, size_t n) {
    return line->backend->read(line, buf, n);
}

long LineWrite(Line* line, const uint8_t* buf, size_t n) {
    return line->backend->write(line, buf, n);
}

int LineWait(Line* line, bool wantRead, bool wantWrite, long timeoutUs) {
    // After a hang-up a descriptor is watched only while there is something
    // to do with it: poll would report the hang-up again at once, forever.
    pollfd fds[3];
    int n = 0, readAt = -1, writeAt = -1;
    const short hupEvents = line->isSocket ? POLLRDHUP : 0;
    if (wantRead || !line->hungUp) {
        fds[n] = {line->readFd, static_cast<short>((wantRead ? POLLIN : 0) | hupEvents), 0};
        readAt = n++;
    }
    if (line->writeFd == line->readFd && readAt >= 0) {
        if (wantWrite) fds[readAt].events |= POLLOUT;
        writeAt = readAt;
    } else if (wantWrite || !line->hungUp) {
        fds[n] = {line->writeFd, static_cast<short>(wantWrite ? POLLOUT : 0), 0};
        writeAt = n++;
    }
    fds[n] = {line->wakeFd, POLLIN, 0};
    const int wakeAt = n++;
    int result = 0;
    const timespec limit = {timeoutUs / 1000000, (timeoutUs % 1000000) * 1000};
    if (ppoll(fds, n, timeoutUs < 0 ? nullptr : &limit, nullptr) <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        if (i == wakeAt) continue;
        if (fds[i].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) {
            line->hungUp = true;
            result |= LineHangup;
        }
    }
    if (readAt >= 0 && (fds[readAt].revents & (POLLIN | POLLHUP | POLLERR))) result |= LineReadable;
    if (writeAt >= 0 && (fds[writeAt].revents & (POLLOUT | POLLERR))) result |= LineWritable;
    if (fds[wakeAt].revents & POLLIN) {
        uint64_t count;
        if (::read(line->wakeFd, &count, sizeof count) < 0) count = 0;
        result |= LineWoken;
    }
    return result;
}

void LineWake(Line* line) {
    const uint64_t one = 1;
    if (::write(line->wakeFd, &one, sizeof one) < 0) {
        // The counter is far from overflowing; a failed wake-up means one is pending.
    }
}

void LineSetParams(Line* line, int32_t speed, int dataBits, char parity, int stopBits) {
    if (!line->isTty) return;
    termios t;
    if (tcgetattr(line->readFd, &t) != 0) return;
    const speed_t code = NearestSpeed(speed);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= kSizes[dataBits >= 5 && dataBits <= 8 ? dataBits - 5 : 3];
    switch (parity) {
        case 'E':
        case 'e':
            t.c_cflag |= PARENB;
            break;
        case 'O':
        case 'o':
            t.c_cflag |= PARENB | PARODD;
            break;
        case 'M':
        case 'm':
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 'S':
        case 's':
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    tcsetattr(line->readFd, TCSANOW, &t);
    if (line->hasModemLines && !line->testModem) {
        int bits = TIOCM_DTR | TIOCM_RTS;
        ioctl(line->readFd, TIOCMBIS, &bits);
    }
}

void LineSetFlowControl(Line* line, bool soft, bool hard) {
    if (!line->isTty) return;
    termios t;
    if (tcgetattr(line->readFd, &t) != 0) return;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (soft) t.c_iflag |= IXON;
    t.c_cflag &= ~CRTSCTS;
    if (hard && line->hasModemLines && !line->testModem) t.c_cflag |= CRTSCTS;
    // Output stopped by an XOFF that the flow control no longer covers goes on.
    if (!soft) tcflow(line->readFd, TCOON);
    tcsetattr(line->readFd, TCSANOW, &t);
}

int LineModemLines(Line* line) {
    if (line->testModem)
        return (line->testModem->cts.load() ? LineCts : 0) |
               (line->testModem->dcd.load() ? LineDcd : 0);
    if (!line->hasModemLines) return -1;
    int bits = 0;
    if (ioctl(line->readFd, TIOCMGET, &bits) != 0) return -1;
    return ((bits & TIOCM_CTS) ? LineCts : 0) | ((bits & TIOCM_CAR) ? LineDcd : 0);
}

void LineDiscardOutput(Line* line) {
    if (line->isTty) tcflush(line->writeFd, TCOFLUSH);
}

int LineOutputPending(Line* line) {
    int pending = 0;
    if (!line->hasModemLines || line->testModem) return 0;
    if (ioctl(line->writeFd, TIOCOUTQ, &pending) != 0) return 0;
    return pending;
}

int LineParkedOutput(Line* line) {
    int parked = 0;
    if (line->parkedRequest == 0 || ioctl(line->writeFd, line->parkedRequest, &parked) != 0)
        return -1;
    return parked;
}

void LineInstallTestModem(LineTestModem* modem) {
    Setup.testModem.store(modem);
}
