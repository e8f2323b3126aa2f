#include "platform/keyboard.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
// A lone Escape is told from the start of a sequence by the silence after
// it; terminals send a whole sequence at once, well within this time.
constexpr uint64_t kEscapeWaitMs = 50;
// The renderer runs from the key poll, which every wait of the program
// calls; this bounds how often it looks for changes.
constexpr uint64_t kRenderIntervalMs = 25;
constexpr int kMaxSequence = 32;
constexpr int kBufferSize = 64;

struct KeySequence {
    const char* bytes;
    uint8_t scan;
};

enum : uint8_t {
    ScanShiftTab = 15,
    ScanHome = 71,
    ScanEnd = 79,
    ScanIns = 82,
    ScanDel = 83,
    ScanF11 = 133,
    ScanF12 = 134,
    ScanCtrl2 = 3,  // what the BIOS gives for Ctrl-@, the NUL character
    ScanAlt1 = 120,
};

// Escape sequences of xterm, tmux/screen, rxvt/PuTTY and the Linux console.
constexpr KeySequence kSequences[] = {
    {"\033OP", ScanF1},       {"\033OQ", ScanF2},     {"\033OR", ScanF3},
    {"\033OS", ScanF4},       {"\033[11~", ScanF1},   {"\033[12~", ScanF2},
    {"\033[13~", ScanF3},     {"\033[14~", ScanF4},   {"\033[15~", ScanF5},
    {"\033[17~", ScanF6},     {"\033[18~", ScanF7},   {"\033[19~", ScanF8},
    {"\033[20~", ScanF9},     {"\033[21~", ScanF10},  {"\033[23~", ScanF11},
    {"\033[24~", ScanF12},    {"\033[[A", ScanF1},    {"\033[[B", ScanF2},
    {"\033[[C", ScanF3},      {"\033[[D", ScanF4},    {"\033[[E", ScanF5},
    {"\033[A", ScanUp},       {"\033[B", ScanDown},   {"\033[C", ScanRight},
    {"\033[D", ScanLeft},     {"\033OA", ScanUp},     {"\033OB", ScanDown},
    {"\033OC", ScanRight},    {"\033OD", ScanLeft},   {"\033[5~", ScanPgUp},
    {"\033[6~", ScanPgDn},    {"\033[E", ScanCenter}, {"\033[G", ScanCenter},
    {"\033OE", ScanCenter},   {"\033Ou", ScanCenter}, {"\033[H", ScanHome},
    {"\033OH", ScanHome},     {"\033[1~", ScanHome},  {"\033[7~", ScanHome},
    {"\033[F", ScanEnd},      {"\033OF", ScanEnd},    {"\033[4~", ScanEnd},
    {"\033[8~", ScanEnd},     {"\033[2~", ScanIns},   {"\033[3~", ScanDel},
    {"\033[Z", ScanShiftTab},
};

// BIOS scan codes of the letter keys, a to z: what Alt-letter gives.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct KeyEntry {
    uint8_t ch, scan;
};

struct KeyboardState {
    char seq[kMaxSequence];
    int seqLen = 0;
    bool skippingCsi = false;  // an overlong control sequence is read to its end
    uint32_t utf8Code = 0;
    int utf8Need = 0;
    KeyEntry buffer[kBufferSize];
    int head = 0, count = 0;
    bool scanPending = false;
    uint8_t pendingScan = 0;
    uint64_t lastByteMs = 0, lastRenderMs = 0, lastReadMs = 0;
};

KeyboardState Kbd;

// The program's monotonic clock, so that a test can run the escape wait on
// its fake one.
uint64_t NowMs() {
    return MonotonicMs();
}

bool IsLetter(uint8_t b) {
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

// The code page 437 byte a typed Unicode character stands for; 0 when none.
uint8_t Cp437FromUnicode(uint32_t cp) {
    for (int ch = 0x80; ch < 0x100; ++ch)
        if (Cp437ToUnicode(static_cast<uint8_t>(ch)) == cp) return static_cast<uint8_t>(ch);
    return 0;
}

void PlainByte(uint8_t b) {
    if (Kbd.utf8Need > 0) {
        if ((b & 0xC0) == 0x80) {
            Kbd.utf8Code = (Kbd.utf8Code << 6) | (b & 0x3F);
            if (--Kbd.utf8Need == 0) {
                uint8_t ch = Cp437FromUnicode(Kbd.utf8Code);
                if (ch != 0) KeyPush(ch);
            }
            return;
        }
        Kbd.utf8Need = 0;  // broken character: dropped, this byte starts afresh
    }
    if (b >= 0xC2 && b <= 0xF4) {
        Kbd.utf8Need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        Kbd.utf8Code = b & (0x3F >> Kbd.utf8Need);
        return;
    }
    if (b >= 0x80) return;  // not a character of a UTF-8 terminal
    if (b == 127 || b == 8) {
        KeyPush(8);
    } else if (b == 0) {
        KeyPush(0, ScanCtrl2);
    } else {
        KeyPush(b);
    }
}

// 0 when no row matches; 1 when `seq` is a row; 2 when it begins a row.
int MatchSequence(uint8_t* scan) {
    bool prefix = false;
    for (const KeySequence& k : kSequences) {
        const size_t len = strlen(k.bytes);
        if (static_cast<size_t>(Kbd.seqLen) > len) continue;
        if (memcmp(k.bytes, Kbd.seq, Kbd.seqLen) != 0) continue;
        if (static_cast<size_t>(Kbd.seqLen) == len) {
            *scan = k.scan;
            return 1;
        }
        prefix = true;
    }
    return prefix ? 2 : 0;
}

void PushAlt(uint8_t b) {
    if (IsLetter(b)) {
        KeyPush(0, kLetterScan[(b | 0x20) - 'a']);
    } else {
        KeyPush(0, static_cast<uint8_t>(b == '0' ? ScanAlt1 + 9 : ScanAlt1 + (b - '1')));
    }
}

void FeedByte(uint8_t b);

// The sequence so far (ESC and one more byte at least) has no row.
void UnknownSequence(uint8_t b) {
    const uint8_t intro = static_cast<uint8_t>(Kbd.seq[1]);
    if (Kbd.seqLen == 2 && intro != '[' && intro != 'O') {
        Kbd.seqLen = 0;
        if (IsLetter(b) || (b >= '0' && b <= '9')) {
            PushAlt(b);
        } else {
            KeyPush(kEsc);
            FeedByte(b);
        }
        return;
    }
    if (intro == '[' && b >= 0x20 && b <= 0x3F) {
        // Parameters of a control sequence we do not know (modified keys,
        // paste brackets, reports): wait for its final byte to drop it whole.
        if (Kbd.seqLen == kMaxSequence) {
            Kbd.seqLen = 0;
            Kbd.skippingCsi = true;
        }
        return;
    }
    Kbd.seqLen = 0;
    // A final byte ends the unknown sequence; anything else breaks it off
    // and is read as itself.
    if (b < 0x40 || b > 0x7E) FeedByte(b);
}

void FeedByte(uint8_t b) {
    if (Kbd.skippingCsi) {
        if (b >= 0x40 && b <= 0x7E) Kbd.skippingCsi = false;
        return;
    }
    if (Kbd.seqLen == 0) {
        if (b == kEsc) {
            Kbd.utf8Need = 0;
            Kbd.seq[Kbd.seqLen++] = static_cast<char>(b);
        } else {
            PlainByte(b);
        }
        return;
    }
    Kbd.seq[Kbd.seqLen++] = static_cast<char>(b);
    uint8_t scan = 0;
    switch (MatchSequence(&scan)) {
        case 1:
            Kbd.seqLen = 0;
            KeyPush(0, scan);
            return;
        case 2:
            return;
        default:
            UnknownSequence(b);
            return;
    }
}

void ReadTerminal(bool force) {
    const int fd = TerminalInputFd();
    if (fd < 0) return;
    const uint64_t now = NowMs();
    if (!force && now == Kbd.lastReadMs) return;
    Kbd.lastReadMs = now;
    char buf[256];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            KeyFeedTerminalBytes(std::string_view(buf, static_cast<size_t>(n)));
            Kbd.lastByteMs = now;
            if (n < static_cast<ssize_t>(sizeof buf)) return;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) TerminalLost();
            return;
        }
    }
}

bool KeyWaiting() {
    return Kbd.scanPending || Kbd.count > 0;
}

}  // namespace

bool KeyPressed() {
    ReadTerminal(false);
    const uint64_t now = NowMs();
    if (Kbd.seqLen > 0 && now - Kbd.lastByteMs >= kEscapeWaitMs) KeyResolveTimeout();
    if (now - Kbd.lastRenderMs >= kRenderIntervalMs) {
        Kbd.lastRenderMs = now;
        TerminalRender();
    }
    return KeyWaiting();
}

uint8_t ReadKey() {
    while (!KeyPressed()) {
        // Headless there is nothing to read; the caller asked to wait, so wait.
        const int fd = TerminalInputFd();
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 10);
            ReadTerminal(true);
        } else {
            usleep(10000);
        }
    }
    if (Kbd.scanPending) {
        Kbd.scanPending = false;
        return Kbd.pendingScan;
    }
    const KeyEntry k = Kbd.buffer[Kbd.head];
    Kbd.head = (Kbd.head + 1) % kBufferSize;
    --Kbd.count;
    if (k.ch == 0) {
        Kbd.scanPending = true;
        Kbd.pendingScan = k.scan;
    }
    return k.ch;
}

void KeyFeedTerminalBytes(std::string_view bytes) {
    for (char c : bytes) FeedByte(static_cast<uint8_t>(c));
    Kbd.lastByteMs = NowMs();
}

void KeyResolveTimeout() {
    const int len = Kbd.seqLen;
    const uint8_t second = static_cast<uint8_t>(Kbd.seq[1]);
    Kbd.seqLen = 0;
    if (len == 1) {
        KeyPush(kEsc);
    } else if (len == 2 && second == 'O') {
        PushAlt(second);
    } else if (len == 2) {
        KeyPush(kEsc);
        PlainByte(second);
    }
    // A longer unfinished sequence is a fragment of a key: dropped.
}

void KeyPush(uint8_t ch, uint8_t scan) {
    // A full buffer drops the key, as the BIOS did.
    if (Kbd.count == kBufferSize) return;
    Kbd.buffer[(Kbd.head + Kbd.count) % kBufferSize] = KeyEntry{ch, ch == 0 ? scan : uint8_t{0}};
    ++Kbd.count;
}

void KeyboardReset() {
    const uint64_t lastRender = Kbd.lastRenderMs;
    Kbd = KeyboardState{};
    Kbd.lastRenderMs = lastRender;
}
