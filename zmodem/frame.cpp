#include "zmodem/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "config/config_block.h"
#include "config/program_hooks.h"
#include "console/status_window.h"
#include "platform/clock.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "zmodem/crc.h"

FrameState Frame;
void (*FrameWaitRefresh)() = nullptr;

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kAttnBreak = 0xDD;
constexpr uint8_t kAttnPause = 0xDE;
// ReadSubpacket's own result for a subpacket past its time (never a byte,
// frame-end code or result of the reads).
constexpr int kSubpacketTooSlow = 0x7FFF;

// Escape classes of a byte in standard mode: 1 always, 2 only after "@"
// (a CR that a Telenet-style network would take as a command).
enum : uint8_t { EscNo = 0, EscAlways = 1, EscAfterAt = 2 };

constexpr std::array<uint8_t, 256> MakeStandardEscapes() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; c++) {
        switch (c & 0x7F) {
            case 0x0E:  // SO would open a side-channel pair
            case 0x10:  // DLE, taken by some networks
            case 0x11:  // XON and XOFF, flow control
            case 0x13:
            case ZDLE:
                table[c] = EscAlways;
                break;
            case kCr:
                table[c] = EscAfterAt;
                break;
        }
    }
    return table;
}

constexpr std::array<bool, 256> MakeTurboEscapes() {
    std::array<bool, 256> table{};
    table[0x0E] = true;
    table[ZDLE] = true;
    return table;
}

constexpr auto kStandardEscapes = MakeStandardEscapes();
constexpr auto kTurboEscapes = MakeTurboEscapes();

// Beyond the mode's own set, a line may need more bytes escaped: every
// control character (0-31, 127 and their high-bit forms) when the receiver
// asks for it or /ESCALL is given, for links through terminal programs,
// rlogin and ssh that act on them; NUL and CR on a telnet link that is not in
// binary mode, where servers rewrite or drop them. The wide table then
// replaces the mode's: EscNo or EscAlways, and for 7Fh and FFh the escape
// codes ZRUB0 and ZRUB1 (XOR 40h would give no valid escape for them).
// Frame.Wide.kind holds the WideKind bits its table was built for.
enum WideKind : uint8_t { WideNone = 0, WideNulCr = 1, WideControls = 2 };

void BuildWideEscapes(uint8_t kind) {
    Frame.Wide.kind = kind;
    for (int c = 0; c < 256; c++) {
        const bool control = (c & 0x7F) < 0x20 || (c & 0x7F) == 0x7F;
        bool esc = kStandardEscapes[c] == EscAlways || kTurboEscapes[c];
        if (kind & WideNulCr) esc |= c == 0 || c == kCr;
        if (kind & WideControls) esc |= control;
        Frame.Wide.table[c] = esc ? EscAlways : EscNo;
    }
}

// Chooses the table for the next frame from the option and the line's state.
void UpdateWideEscapes() {
    const int port = ComPort();
    uint8_t kind = Frame.EscapeControls ? WideControls : WideNone;
    if (ComTelnet(port) && !ComTelnetBinary(port, true)) kind |= WideNulCr;
    if (kind != Frame.Wide.kind) BuildWideEscapes(kind);
}

// The second byte of an escape pair for c.
inline uint8_t EscapedForm(uint8_t c) {
    if (c == 0x7F) return ZRUB0;
    if (c == 0xFF) return ZRUB1;
    return c ^ 0x40;
}

// Value of a lower-case hex digit, or -1.
constexpr std::array<int8_t, 256> MakeHexDigits() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 10; i++) table['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; i++) table['a' + i] = static_cast<int8_t>(10 + i);
    return table;
}
constexpr auto kHexDigits = MakeHexDigits();
constexpr char kHexChars[] = "0123456789abcdef";

bool IsFrameEnd(int c) {
    return c >= GOTCRCE && c <= GOTCRCW;
}

// A wait that lets the operator functions run; ends after `ms`.
void Pause(uint32_t ms) {
    uint64_t end = MonotonicMs() + ms;
    for (;;) {
        PollOperatorWork();
        uint64_t now = MonotonicMs();
        if (now >= end) return;
        DelayMs(static_cast<uint32_t>(end - now < 10 ? end - now : 10));
    }
}

// The pauses after binary headers and ZCRCW subpackets give a receiving copy
// of this program time to answer before more bytes arrive. Other Zmodem
// programs answer from a buffered line and need no such gap; against them the
// pauses would only cost (two seconds a file, more than a fast link needs for
// megabytes).
void PauseForCopy(uint32_t ms) {
    if (Intake.PeerCopy) Pause(ms);
}

// Waits until a byte is in the intake ring or `deadlineUs` of the program's
// clock has passed (or the carrier is gone). The driver wakes the wait as soon as bytes arrive: a
// fast link refills its ring within microseconds, and a nap of fixed length
// would leave the ring full and the line stalled meanwhile.
bool AwaitByte(uint64_t deadlineUs) {
    for (;;) {
        if (LineByteWaiting()) return true;
        const uint64_t now = MonotonicUs();
        if (now >= deadlineUs) return false;
        const int leftMs = static_cast<int>((deadlineUs - now + 999) / 1000);
        if (ComWaitReceived(ComPort(), leftMs)) continue;
        // Woken early by a signal: the caller looks at it now.
        if (!ComCarrier() || MonotonicUs() >= deadlineUs || OperatorWorkPending())
            return LineByteWaiting();
    }
}

void SendHexByte(uint8_t b) {
    SendRawByte(static_cast<uint8_t>(kHexChars[b >> 4]));
    SendRawByte(static_cast<uint8_t>(kHexChars[b & 0x0F]));
}

// Two hex digits → the byte, ERROR for a digit outside 0-9 a-f, or TIMEOUT/RCDO.
int ReadHexPair() {
    int hi = ReadByte(Frame.RxTimeout);
    if (hi < 0) return hi;
    if (kHexDigits[hi] < 0) return ERROR;
    int lo = ReadByte(Frame.RxTimeout);
    if (lo < 0) return lo;
    if (kHexDigits[lo] < 0) return ERROR;
    return kHexDigits[hi] << 4 | kHexDigits[lo];
}

int ReadHexHeader(uint8_t hdr[kHeaderSize]) {
    uint16_t crc = 0;
    int type = 0;
    for (int i = 0; i < 1 + kHeaderSize + 2; i++) {
        int v = ReadHexPair();
        if (v < 0) return v;
        crc = Crc16Update(crc, static_cast<uint8_t>(v));
        if (i == 0)
            type = v;
        else if (i <= kHeaderSize)
            hdr[i - 1] = static_cast<uint8_t>(v);
    }
    if (crc != 0) {
        CountError();
        return ERROR;
    }
    // The line ending is optional and short: a sender may put the next frame right after.
    if (ReadByte(1) == kCr) ReadByte(1);
    return type;
}

// A frame-end code or a cancel where a header byte belongs: the far end
// cancelled (ZCAN), or the header is broken (ERROR).
int HeaderEscapeResult(int c) {
    return c == GOTCAN ? ZCAN : ERROR;
}

int ReadBinHeader(uint8_t hdr[kHeaderSize], bool crc32) {
    uint16_t crc16 = 0;
    uint32_t crc = kCrc32Start;
    int type = ReadEscaped();
    if (type < 0) return type;
    if (type >= GOTOR) return HeaderEscapeResult(type);
    const int total = 1 + kHeaderSize + (crc32 ? 4 : 2);
    for (int i = 0; i < total; i++) {
        int c = i == 0 ? type : ReadEscaped();
        if (c < 0) return c;
        if (c >= GOTOR) return HeaderEscapeResult(c);
        if (i >= 1 && i <= kHeaderSize) hdr[i - 1] = static_cast<uint8_t>(c);
        if (crc32)
            crc = Crc32Update(crc, static_cast<uint8_t>(c));
        else
            crc16 = Crc16Update(crc16, static_cast<uint8_t>(c));
    }
    if (crc32 ? crc != kCrc32Residue : crc16 != 0) {
        CountError();
        return ERROR;
    }
    return type;
}

// Sends the check value of a header or subpacket through the escaping.
void SendCheck(uint16_t crc16, uint32_t crc32) {
    if (Frame.UseCrc32) {
        crc32 = ~crc32;
        for (int i = 0; i < 4; i++) SendEscaped(static_cast<uint8_t>(crc32 >> (8 * i)));
    } else {
        crc16 = Crc16Finish(crc16);
        SendEscaped(static_cast<uint8_t>(crc16 >> 8));
        SendEscaped(static_cast<uint8_t>(crc16));
    }
}

// Waits while the line is held by flow control or the transmit ring is above
// its high-water mark; counts a byte held by flow control once. When the line
// is free, the room below the mark tells how many more bytes (at most two a
// call) may go before the line needs to be looked at again.
void AwaitOutputRoom(int port) {
    const int lookMs = WaitSliceMs(50);
    bool counted = false;
    for (bool first = true;; first = false) {
        bool held = (C_Status(port) & (HARD | SOFT)) != 0;
        int queued = ComOutCount(port);
        if (!held && queued <= Connection.TxHighWater) {
            Frame.Count.room = (Connection.TxHighWater - queued) / 2;
            break;
        }
        if (!held && ComMakeRoom(port)) continue;
        // Without carrier nothing drains and the driver drops what it gets.
        if (!ComCarrier()) break;
        if (first) Frame.OutputWaiting = true;
        if (held && !counted) {
            Frame.HeldCount++;
            counted = true;
        }
        PollOperatorKeys();
        // Woken as the line takes bytes or lifts its hold; the slice keeps
        // the keys live on a line that stays held.
        ComWaitOutputBelow(port, Connection.TxHighWater, lookMs);
    }
    Frame.OutputWaiting = false;
}

// SendRawByte and SendEscaped on a port the caller has looked up once.
inline void PutRaw(int port, uint8_t byte) {
    if (Intake.PeerCopy && --Frame.Count.pump <= 0) {
        Frame.Count.pump = kPumpEvery;
        PumpInput();
    }
    ShowTrafficByte(byte, true);
    ComWriteByte(port, byte);
}

// The wire form of one data byte in the current escape mode: 1 or 2 bytes.
inline int EscapeByte(uint8_t c, uint8_t* out) {
    if (Frame.Wide.kind != WideNone) {
        if (Frame.Wide.table[c] == EscNo) {
            Frame.LastSent = c;
            out[0] = c;
            return 1;
        }
        Frame.LastSent = EscapedForm(c);
        out[0] = ZDLE;
        out[1] = Frame.LastSent;
        return 2;
    }
    if (Intake.EscapeMode == EscapeTurbo) {
        if (!kTurboEscapes[c]) {
            out[0] = c;
            return 1;
        }
        out[0] = ZDLE;
        out[1] = c ^ 0x40;
        return 2;
    }
    uint8_t esc = kStandardEscapes[c];
    if (esc == EscAlways || (esc == EscAfterAt && (Frame.LastSent & 0x7F) == '@')) {
        Frame.LastSent = c ^ 0x40;
        out[0] = ZDLE;
        out[1] = Frame.LastSent;
        return 2;
    }
    Frame.LastSent = c;
    out[0] = c;
    return 1;
}

inline void PutEscaped(int port, uint8_t c) {
    if (--Frame.Count.room < 0) AwaitOutputRoom(port);
    uint8_t wire[2];
    const int n = EscapeByte(c, wire);
    PutRaw(port, wire[0]);
    if (n == 2) PutRaw(port, wire[1]);
}

}  // namespace

void SetQuietWaits(uint32_t sliceMs) {
    Frame.QuietSliceMs = sliceMs;
}

void NoteProgress() {
    Frame.ProgressMs = MonotonicMs();
}

void EndProgress() {
    Frame.ProgressMs = 0;
}

void SetReadTimeout(uint16_t tenths) {
    Frame.RxTimeout = tenths;
}

void SetBlockCheck(bool crc32) {
    Frame.UseCrc32 = crc32;
}

void SetEscapeControls(bool on) {
    Frame.EscapeControls = on;
}

void SetAttention(const uint8_t* text, size_t length) {
    std::memset(Frame.Attn, 0, sizeof Frame.Attn);
    if (text != nullptr) std::memcpy(Frame.Attn, text, std::min(length, sizeof Frame.Attn - 1));
}

void DropReceived(uint16_t n) {
    Frame.RxCount = static_cast<uint16_t>(Frame.RxCount - n);
}

void SetReceivePosition(int32_t pos) {
    Frame.RxPos = pos;
}

void SetLastSent(uint8_t c) {
    Frame.LastSent = c;
}

void FrameReset() {
    // A test's limits outlive the start-up.
    const uint32_t limit = Frame.HeaderLimitMs, stall = Frame.StallLimitMs;
    const uint32_t quiet = Frame.QuietSliceMs;
    Frame = FrameState{};
    Frame.StallLimitMs = stall;
    Frame.HeaderLimitMs = limit;
    Frame.QuietSliceMs = quiet;
}

uint8_t GetEscapeMode() {
    return Intake.EscapeMode;
}
void SetEscapeMode(uint8_t mode) {
    IntakeSetEscapeMode(mode == EscapeTurbo ? EscapeTurbo : EscapeStandard);
}

void CountError() {
    Frame.ErrorCount++;
    ShowErrorCount(Frame.ErrorCount);
}

void ClearErrorCount() {
    Frame.ErrorCount = 0;
}

void CountBlockSent() {
    Frame.BlocksSent++;
}

int ReadByte(int tenths) {
    if (Intake.count > 0 && --Frame.Count.input > 0) return LineTakeByte();
    Frame.Count.input = kPollEvery;
    // The far end's silence counts from when our own bytes have gone out: on
    // a slow line behind a deep queue the answer to a header comes seconds
    // after the header was queued. Output that stops moving is waited out as
    // silence, so a far end that reads nothing still times out.
    const int port = ComPort();
    uint32_t unsent = ComUnsent(port);
    const uint64_t sliceUs = uint64_t{1000} * static_cast<uint64_t>(WaitSliceMs(100));
    const uint64_t limitUs = uint64_t{100000} * static_cast<uint64_t>(std::max(tenths, 0));
    uint64_t start = MonotonicUs();
    for (uint64_t waited = 0; waited < limitUs;) {
        PollOperatorWork();
        if (FrameWaitRefresh != nullptr) FrameWaitRefresh();
        if (LineByteWaiting()) return LineTakeByte();
        if (!ComCarrier()) return RCDO;
        waited = std::min(waited + sliceUs, limitUs);
        if (AwaitByte(start + waited)) return LineTakeByte();
        // Woken early (a signal): the next turn polls at once.
        if (const uint64_t now = MonotonicUs(); now < start + waited) waited = now - start;
        const uint32_t left = unsent > 0 ? ComUnsent(port) : 0;
        if (left < unsent) {
            start = MonotonicUs();
            waited = 0;
        }
        unsent = left;
    }
    return TIMEOUT;
}

void DiscardInput() {
    if (LineByteWaiting()) IntakeDiscard();
}

void SendRawByte(uint8_t byte) {
    PutRaw(ComPort(), byte);
}

void SendEscaped(uint8_t c) {
    PutEscaped(ComPort(), c);
}

int ReadEscaped() {
    // What arrived before a hang-up is still read: a whole subpacket in the
    // ring is data the far end sent.
    if (!ComCarrier() && !LineByteWaiting()) return RCDO;
    int c = ReadByte(Frame.RxTimeout);
    if (c != ZDLE) return c;
    c = ReadByte(Frame.RxTimeout);
    for (int n = 1; c == ZDLE && n < 4; n++) c = ReadByte(Frame.RxTimeout);
    if (c == ZDLE) return GOTCAN;
    switch (c) {
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW:
            return c | GOTOR;
        case ZRUB0:
            return 0x7F;
        case ZRUB1:
            return 0xFF;
    }
    if (c < 0) return c;
    if ((c & 0x60) == 0x40) return c ^ 0x40;
    return ERROR;
}

void SendCancel() {
    for (int i = 0; i < 8; i++) {
        SendRawByte(ZDLE);
        Pause(100);
    }
    for (int i = 0; i < 10; i++) SendRawByte(kBackspace);
}

void SendCancelUntilHeard() {
    // Long enough to outlast lrzsz's 5 s of reading after a ZRINIT; after a
    // repeat the far end has a moment to take it and hang up.
    constexpr uint64_t kWatchMs = 8000, kAfterRepeatMs = 3000;
    constexpr int kMostRepeats = 3;
    SendCancel();
    uint64_t end = MonotonicMs() + kWatchMs;
    for (int repeats = 0; ComCarrier() && MonotonicMs() < end;) {
        const int c = ReadByte(1);
        if (c == RCDO) return;
        if (c != ZPAD || repeats == kMostRepeats) continue;
        DiscardInput();
        SendCancel();
        repeats++;
        end = std::min(end, MonotonicMs() + kAfterRepeatMs);
    }
}

void SendAttn() {
    // The string comes from the far end (ZSINIT): 32 pause bytes would hold
    // the receiver 64 seconds at every error, so the pauses of one send are
    // bounded, and a carrier loss ends them.
    uint32_t paused = 0;
    for (int i = 0; i < 32 && Frame.Attn[i] != 0; i++) {
        uint8_t b = Frame.Attn[i];
        if (b == kAttnBreak) continue;
        if (!ComCarrier()) return;
        if (b != kAttnPause) {
            SendRawByte(b);
            continue;
        }
        const uint32_t ms = std::min<uint32_t>(Frame.AttnPauseMs, kAttnPauseBudgetMs - paused);
        const uint64_t end = MonotonicMs() + ms;
        while (MonotonicMs() < end && ComCarrier()) Pause(10);
        paused += ms;
    }
}

void PutPos(int32_t pos) {
    uint32_t p = static_cast<uint32_t>(pos);
    for (int i = 0; i < kHeaderSize; i++) Frame.TxHeader[i] = static_cast<uint8_t>(p >> (8 * i));
}

void PutHeaderBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    Frame.TxHeader[0] = b0;
    Frame.TxHeader[1] = b1;
    Frame.TxHeader[2] = b2;
    Frame.TxHeader[3] = b3;
}

void ClearTxHeader() {
    PutHeaderBytes(0, 0, 0, 0);
}

void PutFlags(uint8_t flags) {
    Frame.TxHeader[ZF0] = flags;
}

int32_t HeaderPos(const uint8_t hdr[kHeaderSize]) {
    uint32_t p = 0;
    for (int i = kHeaderSize - 1; i >= 0; i--) p = p << 8 | hdr[i];
    return static_cast<int32_t>(p);
}

void SendHexHeader(uint8_t type) {
    SendRawByte(ZPAD);
    SendRawByte(ZPAD);
    SendRawByte(ZDLE);
    SendRawByte(ZHEX);
    uint16_t crc = Crc16Update(0, type);
    SendHexByte(type);
    for (uint8_t b : Frame.TxHeader) {
        crc = Crc16Update(crc, b);
        SendHexByte(b);
    }
    crc = Crc16Finish(crc);
    SendHexByte(static_cast<uint8_t>(crc >> 8));
    SendHexByte(static_cast<uint8_t>(crc));
    SendRawByte(kCr);
    SendRawByte(kLf);
    // XON restarts a far end that took a stray XOFF; after ZFIN and ZACK the
    // far end may already be gone or reading data.
    if (Intake.EscapeMode == EscapeStandard && type != ZFIN && type != ZACK) SendRawByte(kXon);
    if (!ComCarrier()) ComFlushOutput();
}

void SendBinHeader(uint8_t type) {
    UpdateWideEscapes();
    SendRawByte(ZPAD);
    SendRawByte(ZDLE);
    SendRawByte(Frame.UseCrc32 ? ZBIN32 : ZBIN);
    uint16_t crc16 = Crc16Update(0, type);
    uint32_t crc32 = Crc32Update(kCrc32Start, type);
    SendEscaped(type);
    for (uint8_t b : Frame.TxHeader) {
        crc16 = Crc16Update(crc16, b);
        crc32 = Crc32Update(crc32, b);
        SendEscaped(b);
    }
    SendCheck(crc16, crc32);
    // A copy at the far end reads a binary header other than ZDATA and then
    // answers; the pause lets it get there before more bytes arrive.
    if (type != ZDATA) PauseForCopy(500);
}

uint32_t HeaderTimeLimitMs() {
    if (Frame.HeaderLimitMs != 0) return Frame.HeaderLimitMs;
    constexpr uint64_t kMostMs = 60000;
    const uint64_t speed = Connection.LinkSpeed == 0 ? 300 : Connection.LinkSpeed;
    // 2 × speed bytes at speed / 10 bytes a second, twice over.
    const uint64_t ms = 2 * (2 * speed * 10 * 1000 / speed);
    return static_cast<uint32_t>(std::min(ms, kMostMs));
}

uint32_t SubpacketTimeLimitMs(int limit) {
    if (Frame.HeaderLimitMs != 0) return Frame.HeaderLimitMs;
    const uint64_t speed = Connection.LinkSpeed == 0 ? 300 : Connection.LinkSpeed;
    // Every byte escaped, at 10 bits a byte, twice over.
    const uint64_t ms = 2 * (2 * static_cast<uint64_t>(limit) * 10 * 1000 / speed);
    return static_cast<uint32_t>(std::max<uint64_t>(ms, HeaderTimeLimitMs()));
}

int GetHeader(uint8_t hdr[kHeaderSize]) {
    // Garbage allowed over the whole search: 2 bytes per bit/s of the line,
    // and no longer than that takes to arrive, or a far end that sends a
    // byte now and then (a stream of ZPAD, say) would hold the search for days.
    int32_t garbage = 2 * static_cast<int32_t>(Connection.LinkSpeed);
    uint64_t deadline = MonotonicMs() + HeaderTimeLimitMs();
    if (Frame.ProgressMs != 0) {
        const uint64_t stalled =
            Frame.ProgressMs + (Frame.StallLimitMs != 0 ? Frame.StallLimitMs : kStallLimitMs);
        deadline = std::min(deadline, stalled);
    }
    int cans = 5;
    Frame.RxFrameEnd = 0;
    enum Step { Search, AfterCan, Lead, Form } step = Search;
    for (;;) {
        int c;
        if (MonotonicMs() >= deadline) {
            CountError();
            ShowMessage("Header is FUBAR ");
            return ERROR;
        }
        switch (step) {
            case Search:
                Frame.RxFrameKind = 0;
                c = ReadByte(Frame.RxTimeout);
                if (c == ZPAD) {
                    step = Lead;
                    continue;
                }
                if (c < 0) return c;
                if (c == ZDLE) {
                    step = AfterCan;
                    continue;
                }
                break;
            case AfterCan:
                if (--cans < 0) return ZCAN;
                c = ReadByte(1);
                if (c == TIMEOUT) {
                    step = Search;
                } else if (c == ZCRCW) {
                    // The far end is still ending a data frame: let the caller ask again.
                    Frame.RxFrameEnd = ZCRCW;
                    return ERROR;
                } else if (c == RCDO) {
                    return RCDO;
                } else if (c == ZDLE) {
                    if (--cans < 0) return ZCAN;
                    step = Search;
                } else {
                    // A CAN and an ordinary byte: most likely a header whose ZPAD was lost.
                    step = Lead;
                }
                continue;
            case Lead:
                cans = 5;
                do c = ReadByte(Frame.RxTimeout);
                while (c == ZPAD && MonotonicMs() < deadline);
                if (c == ZPAD) continue;  // the deadline ends the search
                if (c == ZDLE) {
                    step = Form;
                    continue;
                }
                if (c < 0) return c;
                break;
            case Form: {
                c = ReadByte(Frame.RxTimeout);
                int r;
                if (c == ZBIN32) {
                    Frame.RxFrameKind = 'C';
                    r = ReadBinHeader(hdr, true);
                } else if (c == ZBIN) {
                    Frame.RxFrameKind = 'A';
                    r = ReadBinHeader(hdr, false);
                } else if (c == ZHEX) {
                    Frame.RxFrameKind = 'B';
                    r = ReadHexHeader(hdr);
                } else if (c == ZDLE) {
                    step = AfterCan;
                    continue;
                } else if (c < 0) {
                    return c;
                } else {
                    break;
                }
                Frame.RxPos = HeaderPos(hdr);
                return r;
            }
        }
        // A garbage byte.
        if (--garbage < 0) {
            CountError();
            ShowMessage("Header is FUBAR ");
            return ERROR;
        }
        cans = 5;
        step = Search;
    }
}

void SendData(const uint8_t* buf, int len, uint8_t frameEnd) {
    UpdateWideEscapes();
    Frame.BlocksSent++;
    ShowPacketSize(static_cast<uint16_t>(len));
    uint16_t crc16 = 0;
    uint32_t crc32 = kCrc32Start;
    const bool use32 = Frame.UseCrc32;
    const int port = ComPort();
    for (int i = 0; i < len; i++) {
        if (--Frame.Count.output <= 0) {
            Frame.Count.output = kPollEvery;
            PollOperatorWork();
        }
        PutEscaped(port, buf[i]);
        if (use32)
            crc32 = Crc32Update(crc32, buf[i]);
        else
            crc16 = Crc16Update(crc16, buf[i]);
    }
    crc16 = Crc16Update(crc16, frameEnd);
    crc32 = Crc32Update(crc32, frameEnd);
    SendRawByte(ZDLE);
    SendRawByte(frameEnd);
    SendCheck(crc16, crc32);
    if (frameEnd == ZCRCW) {
        if (Intake.EscapeMode == EscapeStandard) SendRawByte(kXon);
        // Gives the far end time to write the block and answer.
        PauseForCopy(500);
    }
}

namespace {

// EscapeByte over a run of data bytes, with the mode and the last byte sent
// kept in registers (every store through `out` could change the globals, as
// far as the compiler knows). Eight bytes that need no escape, most of
// random data, are looked up together and copied in one store.
template <bool kTurbo>
struct EscapeTable {
    uint8_t operator[](uint8_t c) const {
        if constexpr (kTurbo)
            return kTurboEscapes[c];
        else
            return kStandardEscapes[c];
    }
};

#if defined(__SSE2__)
// The bytes of 16 that may need an escape in the mode, as a bit mask: the
// table's entries, CR (escaped only after "@") included.
template <bool kTurbo>
unsigned EscapeCandidates(const uint8_t* bytes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    auto is = [](__m128i x, int c) {
        return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c)));
    };
    if constexpr (kTurbo)
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is(v, 0x0E), is(v, ZDLE))));
    const __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x7F));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_or_si128(is(low, kCr), is(low, 0x0E)),
                                                _mm_or_si128(is(low, 0x10), is(low, 0x11))),
                                   _mm_or_si128(is(low, 0x13), is(low, ZDLE)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// EscapeByte over a run of data bytes, with the mode and the last byte sent
// kept in registers (every store through `out` could change the globals, as
// far as the compiler knows). Bytes that need no escape, most of random
// data, are found sixteen (without SSE2: eight) at a time and copied as they are.
template <bool kTurbo>
int EscapeRun(const uint8_t* buf, int len, uint8_t* out) {
    const EscapeTable<kTurbo> table;
    uint8_t last = Frame.LastSent;
    int n = 0, i = 0;
    auto one = [&](uint8_t c) {
        if constexpr (kTurbo) {
            if (table[c]) {
                out[n++] = ZDLE;
                c ^= 0x40;
            }
            out[n++] = c;
        } else {
            const uint8_t esc = table[c];
            if (esc == EscAlways || (esc == EscAfterAt && (last & 0x7F) == '@')) {
                last = c ^ 0x40;
                out[n++] = ZDLE;
            } else {
                last = c;
            }
            out[n++] = last;
        }
    };
#if defined(__SSE2__)
    while (i + 16 <= len) {
        const unsigned mask = EscapeCandidates<kTurbo>(buf + i);
        const int clean = mask == 0 ? 16 : __builtin_ctz(mask);
        std::memcpy(out + n, buf + i, static_cast<size_t>(clean));
        n += clean;
        i += clean;
        if constexpr (!kTurbo)
            if (clean > 0) last = buf[i - 1];
        if (clean < 16) one(buf[i++]);
    }
#else
    for (; i + 8 <= len; i += 8) {
        const uint8_t* b = buf + i;
        if ((table[b[0]] | table[b[1]] | table[b[2]] | table[b[3]] | table[b[4]] | table[b[5]] |
             table[b[6]] | table[b[7]]) == 0) {
            std::memcpy(out + n, b, 8);
            n += 8;
            if constexpr (!kTurbo) last = b[7];
            continue;
        }
        for (int k = 0; k < 8; k++) one(b[k]);
    }
#endif
    for (; i < len; i++) one(buf[i]);
    Frame.LastSent = last;
    return n;
}

int EscapeData(const uint8_t* buf, int len, uint8_t* out) {
    if (Frame.Wide.kind != WideNone) {
        int n = 0;
        for (int i = 0; i < len; i++) n += EscapeByte(buf[i], out + n);
        return n;
    }
    return Intake.EscapeMode == EscapeTurbo ? EscapeRun<true>(buf, len, out)
                                            : EscapeRun<false>(buf, len, out);
}

}  // namespace

int EncodeSubpacket(const uint8_t* buf, int len, uint8_t frameEnd, uint8_t* out) {
    UpdateWideEscapes();
    int n = EscapeData(buf, len, out);
    if (Frame.UseCrc32) {
        uint32_t crc =
            ~Crc32Update(Crc32Block(kCrc32Start, buf, static_cast<size_t>(len)), frameEnd);
        out[n++] = ZDLE;
        out[n++] = frameEnd;
        for (int i = 0; i < 4; i++) n += EscapeByte(static_cast<uint8_t>(crc >> (8 * i)), out + n);
    } else {
        uint16_t crc =
            Crc16Finish(Crc16Update(Crc16Block(0, buf, static_cast<size_t>(len)), frameEnd));
        out[n++] = ZDLE;
        out[n++] = frameEnd;
        n += EscapeByte(static_cast<uint8_t>(crc >> 8), out + n);
        n += EscapeByte(static_cast<uint8_t>(crc), out + n);
    }
    return n;
}

namespace {

// Takes data bytes straight from the intake ring, the bulk of every
// subpacket, without a call per byte: plain bytes and the escape pairs that
// stand for one data byte, decoded into `dst` and then checked in one pass.
// Leaves the rest to ReadEscaped, from the ZDLE on: frame ends, a ZDLE run
// (a cancel), a bad pair or one split by the ring's end, an empty ring, the
// traffic view (which shows every byte taken) and the next full-path check.
// The count of data bytes taken.
template <bool kCrc32>
int TakeDataBytes(uint8_t* dst, int room, uint16_t& crc16, uint32_t& crc32) {
    if (TrafficViewShown()) return 0;
    const int wire = std::min(static_cast<int>(Intake.count), Frame.Count.input - 1);
    uint8_t* out = dst;
    uint8_t* const outEnd = dst + std::max(room, 0);
    int used = 0;
    // At most two runs: up to the ring's end, then from its start.
    while (used < wire && out < outEnd) {
        const uint8_t* start = nullptr;
        const int run = IntakeSpan(&start);
        const uint8_t* const end = start + std::min(wire - used, run);
        const uint8_t* p = start;
        while (p < end && out < outEnd) {
            // A plain run up to the next ZDLE, then the pair it starts.
            const size_t span = static_cast<size_t>(std::min(end - p, outEnd - out));
            const auto* zdle = static_cast<const uint8_t*>(std::memchr(p, ZDLE, span));
            const uint8_t* const runEnd = zdle != nullptr ? zdle : p + span;
            std::memcpy(out, p, static_cast<size_t>(runEnd - p));
            out += runEnd - p;
            p = runEnd;
            if (zdle == nullptr || out == outEnd || end - p < 2) break;
            const uint8_t x = p[1];
            uint8_t b;
            if ((x & 0x60) == 0x40)
                b = x ^ 0x40;
            else if (x == ZRUB0)
                b = 0x7F;
            else if (x == ZRUB1)
                b = 0xFF;
            else
                break;
            *out++ = b;
            p += 2;
        }
        const int n = static_cast<int>(p - start);
        used += n;
        IntakeConsume(n);
        if (p < end) break;
    }
    const size_t taken = static_cast<size_t>(out - dst);
    if constexpr (kCrc32)
        crc32 = Crc32Block(crc32, dst, taken);
    else
        crc16 = Crc16Block(crc16, dst, taken);
    Frame.Count.input -= used;
    return static_cast<int>(taken);
}

template <bool kCrc32>
int ReadSubpacket(uint8_t* buf, int limit, int& count) {
    uint16_t crc16 = 0;
    uint32_t crc32 = kCrc32Start;
    // A subpacket that trickles in a byte now and then would hold the
    // receiver for hours before its length gave out; the clock is read only
    // every few bytes taken one at a time, which the bulk path never does.
    const uint64_t deadline = MonotonicMs() + SubpacketTimeLimitMs(limit);
    int sinceClock = 0;
    auto next = [&] {
        count += TakeDataBytes<kCrc32>(buf + count, limit - count, crc16, crc32);
        if (++sinceClock == 64) {
            sinceClock = 0;
            if (MonotonicMs() >= deadline) return static_cast<int>(kSubpacketTooSlow);
        }
        return ReadEscaped();
    };
    auto check = [&](uint8_t b) {
        if constexpr (kCrc32)
            crc32 = Crc32Update(crc32, b);
        else
            crc16 = Crc16Update(crc16, b);
    };
    int c = next();
    for (;;) {
        if (c == kSubpacketTooSlow || (c >= 0 && c < GOTOR && count >= limit)) {
            ShowMessage("Long packet");
            return ERROR;
        }
        if (c >= 0 && c < GOTOR) {
            buf[count++] = static_cast<uint8_t>(c);
            check(static_cast<uint8_t>(c));
            c = next();
            continue;
        }
        if (IsFrameEnd(c)) {
            const int end = c;
            Frame.RxFrameEnd = static_cast<uint8_t>(end - GOTOR);
            check(static_cast<uint8_t>(end));
            bool complete = true;
            for (int i = 0; i < (kCrc32 ? 4 : 2); i++) {
                c = ReadEscaped();
                if (c < 0 || c >= GOTOR) {
                    complete = false;
                    break;
                }
                check(static_cast<uint8_t>(c));
            }
            // Whatever broke into the check bytes is handled as if it had come
            // in place of the frame end.
            if (!complete) continue;
            if (kCrc32 ? crc32 != kCrc32Residue : crc16 != 0) {
                ShowMessage("CRC Error");
                return ERROR;
            }
            return end;
        }
        if (c == GOTCAN) {
            if (!kCrc32) ShowMessage("Got CANned");
            return ZCAN;
        }
        if (c == TIMEOUT) return TIMEOUT;
        if (c == RCDO) {
            ShowMessage("Lost carrier");
            return RCDO;
        }
        ShowMessage(kCrc32 ? std::to_string(c) + " Debris" : std::string("Debris"));
        DiscardInput();
        return c;
    }
}

}  // namespace

int ReadData(uint8_t* buf, int limit) {
    const bool use32 = Frame.RxFrameKind == 'C';
    ShowBlockCheck(use32);
    int count = 0;
    Frame.RxFrameEnd = 0;
    int result =
        use32 ? ReadSubpacket<true>(buf, limit, count) : ReadSubpacket<false>(buf, limit, count);
    Frame.RxCount = static_cast<uint16_t>(count);
    ShowPacketSize(static_cast<uint16_t>(count));
    return result;
}
