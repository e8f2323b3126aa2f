// Renderer for xterm-like terminals, tmux/screen and the Linux console,
// speaking the ECMA-48 sequences they share directly: cursor position, SGR
// colours, erase, cursor visibility and xterm's alternate screen (which the
// Linux console ignores harmlessly).
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/screen.h"

namespace {

// Code page 437 as Unicode, control range included: the PC showed every byte
// as a glyph, and the program's frames, shades and symbols rely on it.
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
static_assert(sizeof(kCp437) / sizeof(kCp437[0]) == 256);

// PC colour numbers (blue 1, red 4) in ANSI order (red 1, blue 4).
constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What the terminal is left with: plain attributes, the cursor shown, the
// alternate screen left (the normal screen and its cursor come back with it).
// CAN first aborts any sequence that an interrupted write may have left open.
constexpr char kLeaveSequence[] = "\030\033[0m\033[?25h\033[?1049l";
// The Linux console has no alternate screen: it is cleared instead, so the
// shell's prompt and the closing lines do not land inside the last picture.
constexpr char kLeaveConsole[] = "\030\033[0m\033[?25h\033[H\033[2J";
constexpr char kEnterSequence[] = "\033[?1049h\033[0m\033[H\033[2J";

// Output beyond this waits in the pending buffer before a new frame is drawn,
// so a stalled terminal costs memory for one frame at most.
constexpr size_t kPendingLimit = 4096;
constexpr int kUnknown = -1;

struct TerminalState {
    int fd = -1;
    bool ownsFd = false;
    bool savedValid = false;
    termios saved{};
    int savedFlags = 0;
    int termRows = 25, termCols = 80;
    // What the terminal shows (or will, once `pending` is written).
    ScreenCell shown[kScreenMaxRows][kScreenCols];
    bool shownValid = false;
    int shownRows = 0;
    int cursorRow = kUnknown, cursorCol = kUnknown;
    int sgrAttr = kUnknown;
    int cursorShown = kUnknown;
    uint32_t bellsSeen = 0;
    const char* leave = kLeaveSequence;
    std::string pending;
    std::string frame;
};

TerminalState Term;
// Closing is a phase of its own: a signal that interrupts a close must still
// see the restore through before the process exits.
enum : int { kClosed, kOpen, kClosing };
std::atomic<int> TermPhase{kClosed};

bool IsOpen() {
    return TermPhase.load() == kOpen;
}

// The device number of the controlling terminal. /dev/tty itself always
// stats as 5,0, whichever terminal it leads to, so the kernel's tty_nr of
// this process is the one to compare a line with.
bool ControllingTerminal(dev_t* device) {
    FILE* f = fopen("/proc/self/stat", "re");
    if (!f) return false;
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // After the command name in parentheses: state, ppid, pgrp, session, tty_nr.
    const char* rest = strrchr(buf, ')');
    unsigned long long nr = 0;
    if (!rest || sscanf(rest + 1, " %*c %*d %*d %*d %llu", &nr) != 1 || nr == 0) return false;
    *device = makedev((nr >> 8) & 0xfff, (nr & 0xff) | ((nr >> 12) & 0xfff00));
    return true;
}

bool SameDevice(int fd, dev_t tty) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty;
}

// True when the line's description names the terminal device itself: a
// path, "STDIO" (standard input and output) or "FD:n". Drawing the screen
// there would mix it into the protocol's bytes.
bool LineIsTerminal(const std::string& avoid) {
    if (avoid.empty()) return false;
    dev_t tty = 0;
    if (!ControllingTerminal(&tty)) return false;
    if (strcasecmp(avoid.c_str(), "STDIO") == 0) return SameDevice(0, tty) || SameDevice(1, tty);
    if (strncasecmp(avoid.c_str(), "FD:", 3) == 0) {
        char* end = nullptr;
        long n = strtol(avoid.c_str() + 3, &end, 10);
        return end != avoid.c_str() + 3 && *end == 0 && n >= 0 && n < 1 << 20 &&
               SameDevice(static_cast<int>(n), tty);
    }
    struct stat st;
    return stat(avoid.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty;
}

void ReadSize() {
    winsize ws{};
    if (ioctl(Term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        Term.termRows = ws.ws_row;
        Term.termCols = ws.ws_col;
    }
}

// Writes what the terminal takes now; the rest stays pending. Never waits.
void FlushPending() {
    size_t done = 0;
    while (done < Term.pending.size()) {
        ssize_t n = write(Term.fd, Term.pending.data() + done, Term.pending.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) {
                TerminalLost();
                return;
            }
            break;
        }
    }
    Term.pending.erase(0, done);
}

// Writes all of `data` within a bounded time; used only on the way out.
void WriteBounded(const char* data, size_t size) {
    int waits = 0;
    while (size > 0 && waits < 20) {
        ssize_t n = write(Term.fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{Term.fd, POLLOUT, 0};
            poll(&p, 1, 25);
            ++waits;
        } else {
            return;
        }
    }
}

// Only write, poll, tcsetattr and fcntl: this may run from a signal exit.
void RestoreTerminal() {
    if (Term.fd < 0) return;
    WriteBounded(Term.leave, strlen(Term.leave));
    if (Term.savedValid) tcsetattr(Term.fd, TCSANOW, &Term.saved);
    if (Term.savedFlags >= 0) fcntl(Term.fd, F_SETFL, Term.savedFlags);
}

void AppendNumber(std::string& out, int n) {
    char buf[12];
    int len = 0;
    do {
        buf[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0) out += buf[--len];
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendSgr(std::string& out, uint8_t attr) {
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    out += "\033[0;";
    // Bright colours by the 90-97 codes: "bold" would not brighten on many
    // terminals today; the Linux console maps 90-97 to bright as well.
    AppendNumber(out, (fg >= 8 ? 90 : 30) + kAnsiColour[fg & 7]);
    out += ';';
    AppendNumber(out, 40 + kAnsiColour[bg]);
    if (attr & 0x80) out += ";5";
    out += 'm';
    Term.sgrAttr = attr;
}

void AppendMove(std::string& out, int row, int col) {
    out += "\033[";
    AppendNumber(out, row);
    out += ';';
    AppendNumber(out, col);
    out += 'H';
    Term.cursorRow = row;
    Term.cursorCol = col;
}

void AppendCell(std::string& out, int row, int col, ScreenCell cell) {
    if (Term.cursorRow != row || Term.cursorCol != col) AppendMove(out, row, col);
    if (Term.sgrAttr != cell.attr) AppendSgr(out, cell.attr);
    AppendUtf8(out, kCp437[cell.ch]);
    Term.shown[row - 1][col - 1] = cell;
    // After the last column the terminal's cursor waits to wrap; where it
    // really is then differs between terminals, so the next cell moves it.
    Term.cursorCol = col < Term.termCols ? col + 1 : kUnknown;
}

bool SameCell(ScreenCell a, ScreenCell b) {
    return a.ch == b.ch && a.attr == b.attr;
}

// Appends the changes of one row; a short run of unchanged cells in the
// current colour is rewritten, being cheaper than a cursor move.
void DiffRow(std::string& out, int row, int cols) {
    const ScreenCell* want = Screen.cells[row - 1];
    ScreenCell* have = Term.shown[row - 1];
    for (int c = 1; c <= cols; ++c) {
        if (Term.shownValid && SameCell(want[c - 1], have[c - 1])) continue;
        if (Term.cursorRow == row && Term.cursorCol != kUnknown && Term.cursorCol < c &&
            c - Term.cursorCol <= 4) {
            bool cheap = true;
            for (int g = Term.cursorCol; g < c; ++g)
                cheap = cheap && want[g - 1].attr == Term.sgrAttr;
            if (cheap)
                for (int g = Term.cursorCol; g < c; ++g) AppendCell(out, row, g, want[g - 1]);
        }
        AppendCell(out, row, c, want[c - 1]);
    }
}

void BuildFrame(std::string& out) {
    const int rows = Screen.rows < Term.termRows ? Screen.rows : Term.termRows;
    const int cols = kScreenCols < Term.termCols ? kScreenCols : Term.termCols;
    if (!Term.shownValid) {
        out += "\033[0m\033[H\033[2J";
        Term.sgrAttr = kUnknown;
        Term.cursorRow = Term.cursorCol = kUnknown;
    }
    for (int row = 1; row <= rows; ++row) {
        if (!Term.shownValid || Screen.rowDirty[row - 1]) DiffRow(out, row, cols);
        Screen.rowDirty[row - 1] = false;
    }
    Term.shownValid = true;

    const int visible = Screen.cursorVisible ? 1 : 0;
    const WindowState& w = Screen.win;
    const int row = w.top + w.y - 1, col = w.left + w.x - 1;
    if ((Term.cursorRow != row || Term.cursorCol != col) && row <= rows && col <= cols)
        AppendMove(out, row, col);
    if (visible != Term.cursorShown) {
        out += visible ? "\033[?25h" : "\033[?25l";
        Term.cursorShown = visible;
    }
    if (Screen.bellCount != Term.bellsSeen) {
        out += '\a';
        Term.bellsSeen = Screen.bellCount;
    }
}

}  // namespace

bool TerminalOpen(const std::string& avoidPath) {
    if (IsOpen()) return true;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // In the background (started with &, or by a program that keeps the
    // terminal for itself) the terminal is not ours: taking it would stop the
    // process on SIGTTOU or fight the foreground for it.
    const pid_t foreground = tcgetpgrp(fd);
    if (LineIsTerminal(avoidPath) || (foreground >= 0 && foreground != getpgrp())) {
        close(fd);
        return false;
    }
    if (!TerminalOpenFd(fd, true)) {
        close(fd);
        return false;
    }
    return true;
}

bool TerminalOpenFd(int fd, bool ownsFd) {
    if (IsOpen()) return true;
    if (fd < 0 || !isatty(fd)) return false;
    termios saved;
    if (tcgetattr(fd, &saved) != 0) return false;
    Term = TerminalState{};
    Term.fd = fd;
    Term.ownsFd = ownsFd;
    Term.saved = saved;
    Term.savedValid = true;
    Term.savedFlags = fcntl(fd, F_GETFL);
    const char* term = getenv("TERM");
    Term.leave = term && strncmp(term, "linux", 5) == 0 ? kLeaveConsole : kLeaveSequence;
    // Open from here on, so that a signal arriving now still restores.
    TermPhase.store(kOpen);
    if (Term.savedFlags >= 0) fcntl(fd, F_SETFL, Term.savedFlags | O_NONBLOCK);

    // Raw: every key byte arrives as typed (Ctrl-C as 3, Enter as 13, no
    // flow control eating Ctrl-S/Ctrl-Q), nothing is echoed.
    termios raw = saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);

    ReadSize();
    Term.pending = kEnterSequence;
    Term.frame.reserve(16384);
    Term.pending.reserve(16384);
    FlushPending();
    return true;
}

void TerminalClose() {
    int phase = kOpen;
    if (TermPhase.compare_exchange_strong(phase, kClosing)) {
        RestoreTerminal();
        if (Term.ownsFd) close(Term.fd);
        Term.fd = -1;
        TermPhase.store(kClosed);
    } else if (phase == kClosing) {
        RestoreTerminal();  // the close this signal interrupted may not finish
    }
}

void TerminalLost() {
    // The terminal is gone (hang-up, I/O error): stop using it without
    // waiting on it; what can still be restored is restored.
    int phase = kOpen;
    if (!TermPhase.compare_exchange_strong(phase, kClosing)) return;
    if (Term.savedValid) tcsetattr(Term.fd, TCSANOW, &Term.saved);
    if (Term.ownsFd) close(Term.fd);
    Term.fd = -1;
    TermPhase.store(kClosed);
}

bool TerminalActive() {
    return IsOpen();
}

int TerminalRows() {
    return IsOpen() ? Term.termRows : 25;
}

void TerminalRender() {
    if (!IsOpen()) return;
    FlushPending();
    if (!IsOpen() || Term.pending.size() > kPendingLimit) return;

    const int oldRows = Term.termRows, oldCols = Term.termCols;
    ReadSize();
    if (oldRows != Term.termRows || oldCols != Term.termCols || Term.shownRows != Screen.rows) {
        Term.shownValid = false;
        Term.shownRows = Screen.rows;
    }
    Term.frame.clear();
    BuildFrame(Term.frame);
    if (Term.frame.empty()) return;
    Term.pending += Term.frame;
    FlushPending();
}

uint32_t Cp437ToUnicode(uint8_t ch) {
    return kCp437[ch];
}

int TerminalInputFd() {
    return IsOpen() ? Term.fd : -1;
}
