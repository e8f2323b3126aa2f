#include "zmodem/sender.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/program_hooks.h"
#include "config/run.h"
#include "console/reasons.h"
#include "console/status_window.h"
#include "platform/clock.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "zmodem/crc.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

SenderState Sender;

namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kCrcBlock = 4096;
// Offers of one file before the sender gives up on a receiver that never
// takes it (each ends in a time-out or a garbled answer).
constexpr int kMaxOffers = 20;
// Repositionings in a row that ask for nothing beyond what was asked before,
// headers Resync cannot place, ZACKs to one ZEOF, and closing exchanges
// tried: the receiver's own count of bad events in a row, so that a storm
// from a hostile receiver ends the file (or the batch) instead of the run
// going on for ever.
constexpr int kMostInARow = 10;
// Headers AwaitReceiver reads before it gives up: an honest receiver needs
// a few (challenges, a repeated ZRINIT).
constexpr int kMostAwaitHeaders = 32;
// How long the rest of a header may take once its first byte came during a
// stream: a receiver sends a header in one go.
constexpr uint16_t kStrayHeaderTenths = 10;
// Entries found for sending: plain files, read-only and hidden ones, never
// directories or devices.
constexpr uint8_t kSendableAttr = AttrReadOnly | AttrHidden | AttrArchive;

void ResetErrorCount() {
    ClearErrorCount();
    ShowErrorCount(0);
}

std::string Decimal(int64_t v) {
    return std::to_string(v);
}

// Seconds between two SecondsOfDay values; a transfer that ran over midnight
// still counts forward.
int32_t SecondsSince(int32_t start) {
    int32_t d = SecondsOfDay() - start;
    return d < 0 ? d + kSecondsPerDay : d;
}

// Julian-day number of a calendar date.
int64_t JulianDay(int year, int month, int day) {
    int a = (14 - month) / 12;
    int64_t y = year + 4800 - a;
    int m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// The position of the last header read: 32 bits without sign.
int64_t HeaderPosition() {
    return static_cast<uint32_t>(Frame.RxPos);
}

void AheadEmpty() {
    Sender.AheadCount = 0;
    Sender.AheadUsed = 0;
}

// Seeks the send file; the read-ahead starts over there.
bool SeekFile(int64_t pos) {
    if (pos < 0 || !DosSeek(&Sender.File, pos)) return false;
    AheadEmpty();
    return true;
}

// Up to `want` bytes of the file into SecBuf from the read-ahead window,
// refilled with one large read when it runs dry. False on a read error.
bool ReadBlock(int want, int* got) {
    int n = 0;
    while (n < want) {
        if (Sender.AheadUsed == Sender.AheadCount) {
            AheadEmpty();
            size_t r = 0;
            // A short block would look like the end of the file: a failed
            // read fails the whole block.
            if (!DosRead(&Sender.File, Sender.Ahead, sizeof Sender.Ahead, &r)) return false;
            if (r == 0) break;  // end of file
            Sender.AheadCount = static_cast<int>(r);
        }
        int take = std::min(want - n, Sender.AheadCount - Sender.AheadUsed);
        std::memcpy(Sender.SecBuf + n, Sender.Ahead + Sender.AheadUsed, static_cast<size_t>(take));
        Sender.AheadUsed += take;
        n += take;
    }
    *got = n;
    return true;
}

void CloseSendFile() {
    if (Sender.FileOpen) DosClose(&Sender.File);
    Sender.FileOpen = false;
}

// --- Where the receiver is ---
//
// What went into the line is not what the receiver has: on a slow line
// behind a socket or a modem the kernel and the buffers on the way hold
// seconds, even minutes, of data. The progress fields show the position the
// line can have carried to the receiver at the link speed: each subpacket
// leaves a mark (the running count of bytes queued, the file position after
// it), and the line's count of arrived bytes is read back through them.

constexpr uint64_t kProgressEveryMs = 200;

// Records that the bytes queued so far bring the receiver to pos; the oldest
// mark gives way when the line holds more than the marks cover.
void MarkPosition(int64_t pos) {
    if (Sender.MarkCount == kWireMarks) {
        Sender.MarkFirst = (Sender.MarkFirst + 1) % kWireMarks;
        Sender.MarkCount--;
    }
    Sender.Marks[(Sender.MarkFirst + Sender.MarkCount) % kWireMarks] = {ComWireQueued(ComPort()),
                                                                        pos};
    Sender.MarkCount++;
}

// The receiver goes on from pos: what the line still holds before now is of
// no use to it.
void RestartMarks(int64_t pos) {
    Sender.MarkFirst = Sender.MarkCount = 0;
    MarkPosition(pos);
}

// The file position the line can have carried to the receiver by now.
int64_t ArrivedPosition() {
    if (Sender.MarkCount == 0) return Sender.TxPos;
    const uint64_t arrived = ComWireArrived(ComPort());
    auto mark = [](int i) -> const WireMark& {
        return Sender.Marks[(Sender.MarkFirst + i) % kWireMarks];
    };
    while (Sender.MarkCount >= 2 && mark(1).wire <= arrived) {
        Sender.MarkFirst = (Sender.MarkFirst + 1) % kWireMarks;
        Sender.MarkCount--;
    }
    const WireMark& base = mark(0);
    if (Sender.MarkCount == 1 || arrived <= base.wire) return base.pos;
    const WireMark& next = mark(1);
    return base.pos + static_cast<int64_t>(arrived - base.wire) * (next.pos - base.pos) /
                          static_cast<int64_t>(next.wire - base.wire);
}

// The progress fields at the receiver's position, a few times a second.
void RefreshProgress() {
    const uint64_t now = MonotonicMs();
    if (now - Sender.LastProgressMs < kProgressEveryMs) return;
    Sender.LastProgressMs = now;
    ShowProgress(ArrivedPosition(), Sender.FileLength);
}

// The progress fields stay current while the sender waits for an answer.
struct ProgressWhileWaiting {
    ProgressWhileWaiting() { FrameWaitRefresh = RefreshProgress; }
    ~ProgressWhileWaiting() { FrameWaitRefresh = nullptr; }
};

// --- File data in one run ---
//
// A file's subpackets are nearly all the bytes a send puts on the line. With
// the traffic view off and the line not held, the byte output has nothing to
// do per byte but escape it, so a subpacket is escaped and checked in one
// pass over the block (EncodeSubpacket) and handed to the transmit ring in
// one run. The bytes on the line are exactly those of SendData. With a peer
// copy the side channel keeps its rules: its characters are taken in while
// the ring is full, and ours go out only between escape pairs.

// The longest the sender waits for room on the line between two looks at
// the keys: well inside the operator's 200 ms. Headless no key can come, and
// the driver wakes the wait for everything else (room, an answer, a signal).
constexpr int kRoomSliceMs = 50;

// Where the frame being sent may end cleanly, as stream offsets of the
// output (ComQueuedTotal): after its ZDATA header and after each whole
// subpacket (Sender.Cuts).

void ClearCuts() {
    Sender.CutCount = 0;
    Sender.RestLen = 0;
}
void AddCut() {
    Sender.Cuts[Sender.CutCount++ % kCuts] = ComQueuedTotal(ComPort());
}

// Hands bytes to the transmit ring. While the ring is full (a slow line, a
// hold by flow control) the sender waits in short slices, and between them
// the operator's keys and signals are taken and the progress fields kept
// current, so the console stays alive however long the line takes; never
// right after a ZDLE, where a side-channel pair would split an escape. With
// `mayStop`, returns early once the receiver has begun a header. The count
// of bytes not queued.
int PutOnLine(int port, const uint8_t* bytes, int n, bool mayStop) {
    const uint16_t size = ComRings(port).outSize;
    const uint8_t* const first = bytes;
    while (n > 0) {
        int room = size - ComOutCount(port);
        if (room <= 0) {
            if (!ComCarrier()) return 0;
            // Only a copy's side channel puts bytes of its own between the
            // two of an escape pair. To any other receiver what a key or a
            // signal sends after a ZDLE (a cancel) still reads as it should,
            // and a line held there must not keep them waiting.
            const bool insidePair = Intake.PeerCopy && bytes != first && bytes[-1] == ZDLE;
            PumpInput();  // a copy's side-channel pairs are taken out on the way
            const uint8_t* next = nullptr;
            if (mayStop && !insidePair && IntakeSpan(&next) > 0 &&
                (*next == ZPAD || *next == CAN)) {
                // The receiver has begun a header (a repositioning, a cancel),
                // which the look after this subpacket takes for trouble.
                // Queueing the rest first would keep the header unread as
                // long as the line takes to carry it.
                return n;
            }
            if (!insidePair) {
                PollOperatorWork();
                RefreshProgress();
            }
            ComWaitRoom(port, WaitSliceMs(kRoomSliceMs));
            continue;
        }
        const int put = ComWriteBlock(port, bytes, std::min(room, n));
        bytes += put;
        n -= put;
    }
    return 0;
}

// Queues what PutOnLine left of the last subpacket, so it goes out whole.
void FinishSubpacket() {
    if (Sender.RestLen == 0) return;
    const int port = ComPort();
    PutOnLine(port, Sender.Rest, Sender.RestLen, false);
    Sender.RestLen = 0;
    AddCut();
}

// Outcomes of EndSubpacketShort besides the data bytes carried.
constexpr int kEndWhole = -1;   // too little of it is left to cut: it goes whole
constexpr int kLookAgain = -2;  // the line took more meanwhile

// Ends the last subpacket, which has begun to go out, as a shorter one: the
// whole data units that are out stay, what of it waits in ring and FIFO is
// taken back (only where nothing of the side channel came between its
// bytes, so their places on the line are known; else what is queued stays),
// the second byte of an escape pair cut in two follows, and then its own
// frame end and check. A receiver still reading the frame takes it whole
// and sound; finished at full length it held up the answer to a
// repositioning by up to a block on the line. `start` is where it begins in
// the output. → the data bytes it carries, kEndWhole or kLookAgain.
int EndSubpacketShort(uint64_t start, uint64_t unsent) {
    const LastSubpacket& last = Sender.Last;
    const int port = ComPort();
    const int queued = last.wireLength - Sender.RestLen;
    int from = queued;
    if (ComQueuedTotal(port) == start + static_cast<uint64_t>(queued))
        from = static_cast<int>(std::min<uint64_t>(unsent - start, static_cast<uint64_t>(queued)));
    int units = 0, wire = 0;
    while (wire < from && units < last.length) {
        wire += Sender.Wire[wire] == ZDLE ? 2 : 1;
        units++;
    }
    if (units == last.length) return kEndWhole;
    // The read-ahead gives the bytes left out again; a block read across a
    // refill of it goes whole instead.
    const int giveBack = last.length - units;
    if (Sender.AheadUsed < giveBack) return kEndWhole;
    if (wire < queued && ComTrimOutput(port, start + static_cast<uint64_t>(wire)) < 0)
        return kLookAgain;
    SetLastSent(last.lastSentBefore);
    const int n = EncodeSubpacket(last.data, units, last.end, Sender.ShortWire);
    const int stays = std::min(wire, queued);
    PutOnLine(port, Sender.ShortWire + stays, n - stays, false);
    Sender.RestLen = 0;
    Sender.AheadUsed -= giveBack;
    return units;
}

// Ends the frame the receiver no longer wants. What has not begun to go out
// is taken back from the last place where a subpacket ends, so that the
// line carries whole subpackets and an empty ZCRCE: a receiver still reading
// that frame takes what it carries and finds no fault to ask about again.
// Cut at an arbitrary byte, each stale frame drew a new request, which cut
// the next one: a storm that fed itself.
void EndStaleFrame() {
    const int port = ComPort();
    for (;;) {
        const uint64_t unsent = ComFirstUnsent(port);
        const int oldest = std::max(0, Sender.CutCount - kCuts);
        // Where the last subpacket begins: the place before its own when it
        // is all queued.
        const int lastStart = Sender.CutCount - (Sender.RestLen > 0 ? 1 : 2);
        if (lastStart >= oldest && Sender.Cuts[lastStart % kCuts] < unsent) {
            // It has begun to go out.
            const int carried = EndSubpacketShort(Sender.Cuts[lastStart % kCuts], unsent);
            if (carried == kLookAgain) continue;
            if (carried == kEndWhole)
                FinishSubpacket();
            else
                Sender.TxPos -= Sender.Last.length - carried;
            break;
        }
        int at = -1;
        for (int i = Sender.CutCount - 1; i >= oldest && Sender.Cuts[i % kCuts] >= unsent; --i)
            at = i;
        if (at < 0) break;  // all of it is out
        if (ComTrimOutput(port, Sender.Cuts[at % kCuts]) >= 0) {
            Sender.RestLen = 0;
            Sender.CutCount = at + 1;
            break;
        }
        // The line took more meanwhile: look again.
    }
    SendData(Sender.SecBuf, 0, ZCRCE);
    ClearCuts();
}

}  // namespace

void SendFileData(const uint8_t* buf, int len, uint8_t end) {
    const int port = ComPort();
    const bool plain = !TrafficViewShown() && (end == ZCRCG || end == ZCRCE) &&
                       (C_Status(port) & (HARD | SOFT)) == 0;
    if (!plain) {
        Sender.Last = {};
        SendData(buf, len, end);
        AddCut();
        return;
    }
    CountBlockSent();
    ShowPacketSize(static_cast<uint16_t>(len));
    PollOperatorWork();
    Sender.Last = {buf, len, 0, end, Frame.LastSent};
    const int n = EncodeSubpacket(buf, len, end, Sender.Wire);
    Sender.Last.wireLength = n;
    Sender.RestLen = PutOnLine(port, Sender.Wire, n, true);
    Sender.Rest = Sender.Wire + (n - Sender.RestLen);
    if (Sender.RestLen == 0) AddCut();
}

void ShrinkBlock() {
    Sender.BlockLength =
        Sender.BlockLength <= 131 ? 32 : static_cast<uint16_t>(Sender.BlockLength / 2);
    Sender.BlocksAtLength = 0;
    Sender.GrowthThreshold = static_cast<uint16_t>(1024 / Sender.BlockLength + 2);
}

void CountGoodBlock() {
    Sender.BlocksAtLength++;
    if (Sender.BlockLength < Sender.MaxLength && Sender.BlocksAtLength > Sender.GrowthThreshold) {
        Sender.BlockLength =
            std::min<uint16_t>(static_cast<uint16_t>(Sender.BlockLength * 2), Sender.MaxLength);
        Sender.BlocksAtLength = 0;
        Sender.GrowthThreshold = static_cast<uint16_t>(4096 / Sender.BlockLength);
    }
}

namespace {

// Blocks sent at the current length that the receiver may still ask again
// for. A block counts as good only once the stream has gone on for a round
// trip of the line (the lag the last repositioning showed) without a ZRPOS:
// counted as it was queued, the length grew back on blocks that were still
// on their way, and every frame after a ZRPOS began again with blocks too
// long for the line (Sender.Sent).

void ForgetSentBlocks() {
    Sender.SentFirst = Sender.SentCount = 0;
}

// A block ending at TxPos went out; blocks a round trip behind it count.
void NoteBlockSent() {
    while (Sender.SentCount > 0 && Sender.Sent[Sender.SentFirst].end + Sender.Lag <= Sender.TxPos) {
        if (Sender.Sent[Sender.SentFirst].length == Sender.BlockLength) CountGoodBlock();
        Sender.SentFirst = (Sender.SentFirst + 1) % kUnconfirmed;
        Sender.SentCount--;
    }
    if (Sender.SentCount == kUnconfirmed) return;  // a lag longer than all of these: no growth
    Sender.Sent[(Sender.SentFirst + Sender.SentCount) % kUnconfirmed] = {Sender.TxPos,
                                                                         Sender.BlockLength};
    Sender.SentCount++;
}

// A ZRPOS to `pos` came while the stream stood at `sentTo`, with blocks of
// `length`.
void NoteReposition(int64_t sentTo, int64_t pos, uint16_t length) {
    if (sentTo > pos) {
        Sender.Lag = std::min<int64_t>(sentTo - pos, 1 << 24);
        const int64_t trip = std::max<int64_t>(0, Sender.Lag - length);
        Sender.RoundTrip = Sender.RoundTripKnown ? std::min(Sender.RoundTrip, trip) : trip;
        Sender.RoundTripKnown = true;
    }
    ForgetSentBlocks();
}

// A request for the place the current frame began for, made before the
// receiver could have seen that frame: it is answered already. Restarting
// for it would send the same data once more for nothing.
bool AnsweredRequest(int64_t pos) {
    return Sender.FrameAnswers && pos == Sender.FrameStart &&
           Sender.TxPos - Sender.FrameStart < Sender.RoundTrip;
}

// A closing header (ZEOF, ZFIN) is waited for in all as long as the line
// takes to carry what is still on it, and a time-out beyond that; never less
// than the minute other senders wait, and not for ever when the link speed
// given is far below the real one.
constexpr uint64_t kClosingWaitMinMs = 60000;
constexpr uint64_t kClosingWaitMaxMs = 30 * 60000;

uint64_t ClosingWaitMs() {
    const uint64_t flight = ComWireClearUs(ComPort()) / 1000 + Frame.RxTimeout * 100ull;
    return std::clamp(flight, kClosingWaitMinMs, kClosingWaitMaxMs);
}

// Whether what we sent last can still be on its way to the receiver: a
// time-out then is no sign that it or its answer was lost.
bool LineStillCarrying() {
    return ComWireClearUs(ComPort()) > 0;
}

// Sends a closing header (ZEOF, ZFIN) and reads answers with `read` until
// `final` takes one → that answer, or TIMEOUT (ERROR after other answers)
// once the closing wait is over. Until the receiver can have taken in all
// we sent, a time-out only means waiting on; after that each one sends the
// header again, as does every answer that is not final.
int AwaitClosingAnswer(int type, int (*read)(), bool (*final)(int c)) {
    const uint64_t begin = MonotonicMs();
    uint64_t limit = 0;
    bool send = true;
    int others = 0;  // answers that were not final, in a row
    for (;;) {
        if (send) {
            PutPos(static_cast<int32_t>(Sender.TxPos));
            if (type == ZEOF) {
                ShowMessage("Sending EOF");
                if (Sender.TxPos == Sender.FileLength) Sender.EofAtEnd = true;
            }
            SendBinHeader(static_cast<uint8_t>(type));
            if (limit == 0) limit = ClosingWaitMs();
        }
        const int c = read();
        if (c != TIMEOUT && final(c)) return c;
        // A receiver that answers with anything but an answer for ever is
        // given up like one that says nothing.
        if (c != TIMEOUT && ++others > kMostInARow) return ERROR;
        if (MonotonicMs() - begin >= limit) return c == TIMEOUT ? TIMEOUT : ERROR;
        send = c != TIMEOUT || !LineStillCarrying();
        if (c == TIMEOUT && send) {
            ShowMessage("Timeout error.");
            CountError();
        }
    }
}

// Resync for the answer to a ZEOF. A request this frame answered, made
// before the receiver saw the frame, is passed over: the answer to the ZEOF
// follows it. Acted on, it restarted the frame, and the receiver's ZRINIT to
// the ZEOF then found the file unfinished. A second one is the receiver's
// answer to the ZEOF itself, also when a time-out came between: the
// receiver never got the frame (its header was hit) and asks again when
// its own wait is over. Passed over too, each such request drew only
// another ZEOF, which a receiver short of the end ignores, until both
// ends gave up on a file that was all but through.
int ReadEofAnswer() {
    int c = GetHeader(Frame.RxHeader);
    if (c == ZRPOS && AnsweredRequest(HeaderPosition())) {
        Sender.FrameAnswers = false;
        c = GetHeader(Frame.RxHeader);
    }
    return ResyncFrom(c);
}

// ZEOF → ZRINIT, ZRPOS, ZSKIP, ... or TIMEOUT; a ZACK (the receiver missed
// the ZEOF) brings it again.
int AwaitEndOfFile() {
    return AwaitClosingAnswer(ZEOF, ReadEofAnswer, [](int c) { return c != ZACK; });
}

// What the waiting bytes say during a stream.
enum LookBack { LookQuiet, LookTrouble, LookCarrierLost };

// Drops waiting bytes until one starts an answer (CAN or ZPAD).
LookBack LookForAnswer() {
    while (LineByteWaiting()) {
        int b = ReadByte(1);
        if (b == CAN || b == ZPAD) return LookTrouble;
        if (b == RCDO) return LookCarrierLost;
    }
    return LookQuiet;
}

}  // namespace

void SenderReset() {
    CloseSendFile();
    // In place, and the buffers left as they are: an assignment built the
    // whole record once more on the stack.
    std::destroy_at(&Sender);
    ::new (&Sender) SenderState;
}

uint16_t MaxBlockLength(uint32_t linkSpeed, uint16_t maxBlock, int16_t rxBufLen) {
    uint32_t len = linkSpeed < 300 ? 128 : linkSpeed / 300 * 256;
    len = std::min<uint32_t>(len, maxBlock);
    // The announced buffer is a 16-bit count; read it as one so that large
    // buffers do not turn into a limit.
    uint32_t buf = static_cast<uint16_t>(rxBufLen);
    if (buf > 0 && buf < len) len = buf;
    return static_cast<uint16_t>(std::max<uint32_t>(len, 32));
}

uint32_t DosDateToZmodemTime(uint32_t packed) {
    DosDateTime dt = UnpackDosDateTime(packed);
    int64_t days = JulianDay(dt.year, dt.month, dt.day) - 2440588;
    int64_t secs = days * kSecondsPerDay + dt.hour * 3600 + dt.minute * 60 + dt.second;
    return static_cast<uint32_t>(secs);
}

int BuildFileInfo(std::string_view name, int64_t length, int64_t mtime, uint32_t mode,
                  uint8_t* out) {
    std::memset(out, 0, kMaxBlock);
    std::string text(name);
    text.push_back('\0');
    char tail[64];
    if (mtime > 0)
        std::snprintf(tail, sizeof tail, "%lld 0%llo", static_cast<long long>(length),
                      static_cast<unsigned long long>(mtime));
    else
        std::snprintf(tail, sizeof tail, "%lld 0", static_cast<long long>(length));
    text += tail;
    if (mode != 0) {
        std::snprintf(tail, sizeof tail, " %o", mode);
        text += tail;
    }
    // A long name keeps its length and time: the text then goes out whole.
    int len = static_cast<int>(std::min<size_t>(text.size(), kMaxBlock - 1));
    std::memcpy(out, text.data(), static_cast<size_t>(len));
    return len < kFileInfoSize ? kFileInfoSize : len + 1;
}

void CancelReceiver() {
    if (Sender.CancelSent) return;
    SendCancel();
    Sender.CancelSent = true;
}

void SendBatch(const std::string& spec) {
    Sender.LateUploads = false;
    NoteProgress();
    ShowStatusLabels();
    if (!spec.empty()) AddSendFiles(spec);
    if (RequestReceiver() != 0) {
        StatePendingReason("", "No receiver answered");
        SetExitError();
        return;
    }
    if (Peer.PeerMajor != 0) WriteTransferList(Peer.BigListOn);
    // The link is read only after a file is done, so records that the operator
    // adds meanwhile are sent in this batch too.
    for (TransferRecord* r = Lists.SendList; r != nullptr; r = r->next) {
        // A file an earlier batch delivered is not offered again: the receiver
        // would skip it as complete and the run would end as failed.
        if (r->status == StatusSent) continue;
        r->status = StatusSending;
        RefreshActiveFunction();
        ClearPendingReason();
        int result = SendOneFile(*r);
        NoteProgress();  // the list is finite: each file ends once
        bool stop = false;
        switch (result) {
            case 0:
                // Only a ZRINIT in answer to the file's ZEOF says it arrived.
                r->status = StatusSent;
                break;
            case ZFIN:
            case ZCOMPL:
                // The receiver ended the batch instead of taking the file.
                r->status = StatusCancelledByReceiver;
                StatePendingReason(r->name, "Cancelled by the receiver");
                SetExitError();
                stop = true;
                break;
            case ZSKIP:
                r->status = StatusSkippedByReceiver;
                StatePendingReason(r->name, "Skipped by the receiver");
                SetExitError();
                break;
            case RCDO:
                r->status = StatusCarrierLost;
                StatePendingReason(r->name, "Lost carrier");
                SetExitError();
                stop = true;
                break;
            case ZCAN:
                r->status = StatusCancelledByReceiver;
                StatePendingReason(r->name, "Cancelled by the receiver");
                SetExitError();
                stop = true;
                break;
            default:
                // A file that could not be sent is a failed send: the exit
                // code must not report success for it.
                r->status = StatusFailed;
                StatePendingReason(r->name, "Too many errors or timeouts");
                SetExitError();
                // A receiver inside the file waits for its data and would
                // take a wake-up for a header out of place (answered with
                // ZNAK until it gave up itself): it is cancelled, and the
                // batch ends here.
                if (Sender.Streaming) {
                    CancelReceiver();
                    stop = true;
                }
                break;
        }
        MarkListsChanged();
        RefreshActiveFunction();
        if (stop) return;
        // A receiver that has said ZRINIT after our ZEOF waits for the next
        // offer: waking it again is at best a wasted round trip, and a
        // receiver that takes a ZRQINIT there for a protocol error (as
        // zmodem.js does) loses the rest of the batch. After a failure it
        // is woken as at the start.
        if (Sender.ReceiverReady) continue;
        if (RequestReceiver() != 0) {
            // Files left unsent are a failed send too.
            if (r->next != nullptr) {
                StatePendingReason("", "No receiver answered");
                SetExitError();
            }
            return;
        }
    }
    SayGoodbye();
    for (TransferRecord* r = Lists.SendList; r != nullptr; r = r->next)
        if (r->status == StatusWaiting) Sender.LateUploads = true;
}

void TakeReceiverInit() {
    Sender.RxBufLen = static_cast<int16_t>(Frame.RxHeader[ZP0] | Frame.RxHeader[ZP1] << 8);
    SetBlockCheck((Frame.RxHeader[ZF0] & CANFC32) != 0);
    // A receiver behind something that acts on control characters asks for this.
    SetEscapeControls(Cmd.EscapeAll || (Frame.RxHeader[ZF0] & ESCCTL) != 0);
    ShowBlockCheck(Frame.UseCrc32);
}

int RequestReceiver() {
    SetReadTimeout(100);
    // Starts the receiving program on a far end that sits at a shell prompt.
    SetAttention(reinterpret_cast<const uint8_t*>("rz\r"), 3);
    SendAttn();
    SetAttention(nullptr, 0);
    PutPos(0);
    ShowMessage("Sending ZRQINIT");
    SendHexHeader(ZRQINIT);
    ResetErrorCount();
    return AwaitReceiver();
}

int AwaitReceiver() {
    SetBlockCheck(false);
    const int limit = Frame.ErrorCount + 11;
    ShowMessage("Waiting for ZRINIT.");
    for (int headers = 0;; headers++) {
        // Challenges and other headers count too: a receiver that repeats
        // them would hold the sender for ever.
        if (headers == kMostAwaitHeaders) {
            ReportFailure("Maximum error count exceeded.");
            return ERROR;
        }
        int c = GetHeader(Frame.RxHeader);
        switch (c) {
            case ZRINIT:
                ShowMessage("Received ZRINIT.");
                TakeReceiverInit();
                return 0;
            case ZCHALLENGE:
                AnswerPeerChallenge();
                break;
            case ZCAN:
                ReportFailure("Receiver cancel");
                return ZCAN;
            case ZCOMMAND:
                PutPos(0);
                SendHexHeader(ZRQINIT);
                break;
            case RCDO:
                ReportFailure("Carrier dropped");
                return RCDO;
            case TIMEOUT:
                ShowMessage("Timeout error.");
                CountError();
                break;
            default:
                // Our own ZRQINIT echoed by a far end that runs a command gets no answer.
                if (!(c == ZRQINIT && Frame.RxHeader[ZF0] == ZCOMMAND)) SendHexHeader(ZNAK);
                break;
        }
        if (Frame.ErrorCount > limit) {
            ReportFailure("Maximum error count exceeded.");
            return ERROR;
        }
    }
}

int SendOneFile(TransferRecord& record) {
    const uint64_t startMs = MonotonicMs();
    Sender.ReceiverReady = false;
    Sender.Streaming = false;
    Sender.CancelSent = false;
    Sender.StartTime = SecondsOfDay();
    SetTransferStartTime(Sender.StartTime);
    const std::string path = record.directory + record.name;
    DosSearchRec found;
    if (!DosFindFirst(path, kSendableAttr, &found) || (found.attr & AttrDirectory) != 0) {
        // What the search leaves in errno is not its reason (an attribute
        // look-up sets it too); a search fails because the file is not there
        // or its directory cannot be read.
        const int err = (found.attr & AttrDirectory) != 0 ? EISDIR
                        : errno == EACCES                 ? EACCES
                                                          : ENOENT;
        DosFindClose(&found);
        ReportFailure(WithSystemError("Unable to find/open file", err));
        return ERROR;
    }
    DosFindClose(&found);
    // Zmodem positions are 32 bits: a larger file cannot be sent.
    if (found.size > kMaxZmodemPosition) {
        ReportFailure(WithSystemError("Unable to find/open file", EFBIG));
        return ERROR;
    }
    Sender.FileName = found.name;
    Sender.FileLength = found.size;
    Sender.FileDate = found.time;
    ShowFileName(Sender.FileName);
    ShowFileSize(Sender.FileLength);
    ShowEstimate(Sender.FileLength);
    Sender.InfoLength =
        BuildFileInfo(Sender.FileName, Sender.FileLength, found.mtime, found.mode, Sender.SecBuf);

    // Reading is all the sender does, so a read-only file can be sent.
    if (!DosOpen(&Sender.File, path, DosReadOnly)) {
        ReportFailure(WithSystemError("Failure to open file", errno));
        CancelReceiver();
        return ERROR;
    }
    Sender.FileOpen = true;
    AheadEmpty();

    int r = OfferFile();

    // The file's time ends when the receiver answered its ZEOF, so what the
    // line still held counts. The rate is reckoned from the exact time: in
    // whole seconds a file of a few seconds came out faster than the line.
    int32_t elapsed = SecondsSince(Sender.StartTime);
    const uint64_t elapsedMs = MonotonicMs() - startMs;
    int64_t cps = elapsed > 0 && elapsedMs > 0
                      ? static_cast<int64_t>(Sender.FileLength * 1000ull / elapsedMs)
                      : 0;
    Sender.Cps = static_cast<uint16_t>(std::min<int64_t>(cps, UINT16_MAX));
    record.hours = static_cast<uint16_t>(elapsed / 3600);
    record.minutes = static_cast<uint16_t>(elapsed % 3600 / 60);
    record.seconds = static_cast<uint16_t>(elapsed % 60);
    record.errors = Frame.ErrorCount;
    CloseSendFile();
    char text[16];
    std::snprintf(text, sizeof text, "%4u cps", Sender.Cps);
    ShowMessage(text);
    record.rate = Sender.Cps;
    return r;
}

int OfferFile() {
    ResetErrorCount();
    for (int offers = 0;; offers++) {
        if (!ComCarrier()) {
            ReportFailure("Lost carrier");
            return RCDO;
        }
        if (offers == kMaxOffers) {
            ReportFailure("Maximum error count exceeded.");
            return ERROR;
        }
        PutPos(0);
        PutFlags(ResumeSend() ? ZCRESUM : 0);
        SendBinHeader(ZFILE);
        SendData(Sender.SecBuf, Sender.InfoLength, ZCRCW);
        bool again = false;
        // A receiver repeats its ZRINIT once while our offer is on its way;
        // a second one means it never got the offer.
        int repeats = 0;
        while (!again) {
            int c = GetHeader(Frame.RxHeader);
            switch (c) {
                case ZSKIP:
                case ZABORT:
                case ZFIN:
                case ZCAN:
                case RCDO:
                case TIMEOUT:
                    return c;
                case ZRINIT:
                    if (++repeats > 1) again = true;
                    break;
                case ZCRC:
                    PutPos(static_cast<int32_t>(FileCrc32()));
                    SendHexHeader(ZCRC);
                    again = true;
                    break;
                case ZRPOS: {
                    const int64_t at = HeaderPosition();
                    if (!SeekFile(at)) {
                        ReportFailure("File positioning error");
                        SendHexHeader(ZFERR);
                        return ERROR;
                    }
                    ShowMessage(at == 0 ? std::string("Setting start position")
                                        : "Resume transfer at " + Decimal(at));
                    ShowProgress(at, Sender.FileLength);
                    Sender.TxPos = at;
                    Sender.FurthestAsked = at;
                    Sender.Stalls = 0;
                    Sender.EofAtEnd = false;
                    return StreamFile();
                }
                default:
                    again = true;
                    break;
            }
        }
    }
}

uint32_t FileCrc32() {
    SeekFile(0);
    uint32_t crc = kCrc32Start;
    static uint8_t block[kCrcBlock];
    for (;;) {
        size_t got = 0;
        if (!DosRead(&Sender.File, block, sizeof block, &got)) break;
        crc = Crc32Block(crc, block, got);
        if (got < sizeof block) break;
    }
    SeekFile(0);
    return crc;
}

namespace {

// The receiver's ZRINIT after the file: it waits for the next offer. → 0
int ReceiverWantsNext() {
    TakeReceiverInit();
    Sender.ReceiverReady = true;
    return 0;
}

}  // namespace

int StreamFile() {
    const ProgressWhileWaiting refresh;
    Sender.Streaming = true;
    ShowMessage("Sending file...");
    Sender.GrowthThreshold = 1;
    Sender.BlocksAtLength = 0;
    Sender.MaxLength = MaxBlockLength(Connection.LinkSpeed, Peer.MaxBlock, Sender.RxBufLen);
    Sender.BlockLength = Sender.MaxLength;
    ForgetSentBlocks();
    const uint16_t bufferLimit = static_cast<uint16_t>(Sender.RxBufLen);

    Sender.FrameAnswers = false;
    Sender.RoundTripKnown = false;
    Sender.RoundTrip = 0;
    enum Step { Again, Wait, Drain, StartFrame, Fail } step = Again;
    // A header read during the frame, for Wait to act on.
    constexpr int kNoAnswer = INT32_MIN;
    int answer = kNoAnswer;
    for (;;) {
        switch (step) {
            case Again:
                PumpInput();
                step = Intake.count > 0 ? Wait : StartFrame;
                continue;
            case Wait: {
                const int64_t sentTo = Sender.TxPos;
                int c = answer != kNoAnswer ? ResyncFrom(answer) : Resync();
                answer = kNoAnswer;
                switch (c) {
                    case TIMEOUT:
                        ShowMessage("Timeout error.");
                        CountError();
                        break;
                    case ZSKIP:
                        return ZSKIP;
                    case ZACK:
                        break;
                    case ZRPOS:
                        // At once, whatever was queued meanwhile.
                        // A request for where the frame began says nothing of
                        // the line's lag: the receiver may have sent it before
                        // the frame reached it.
                        if (!(Sender.FrameAnswers && Sender.TxPos == Sender.FrameStart))
                            NoteReposition(sentTo, Sender.TxPos, Sender.BlockLength);
                        else
                            ForgetSentBlocks();
                        ShrinkBlock();
                        break;
                    case ZRINIT:
                        // The file is done only when the receiver answers its ZEOF.
                        return Sender.EofAtEnd ? ReceiverWantsNext() : ERROR;
                    default:
                        return c;
                }
                Sender.FrameAnswers = c == ZRPOS;
                step = Drain;
                continue;
            }
            case Drain: {
                LookBack look = LookForAnswer();
                if (look == LookCarrierLost) return RCDO;
                step = look == LookTrouble ? Wait : StartFrame;
                continue;
            }
            case Fail:
                return ComCarrier() ? ERROR : RCDO;
            case StartFrame:
                break;
        }

        // One ZDATA frame from TxPos.
        int32_t window = bufferLimit;
        RestartMarks(Sender.TxPos);
        PutPos(static_cast<int32_t>(Sender.TxPos));
        SendBinHeader(ZDATA);
        ClearCuts();
        AddCut();
        Sender.FrameStart = Sender.TxPos;
        ShowMessage("Sending data at " + Decimal(Sender.TxPos));
        step = Fail;
        for (;;) {
            if (!ComCarrier()) break;
            int n = 0;
            if (!ReadBlock(Sender.BlockLength, &n)) {
                ReportFailure(WithSystemError("Error reading disk", errno));
                CancelReceiver();
                break;
            }
            uint8_t end = ZCRCG;
            if (n < Sender.BlockLength) {
                end = ZCRCE;
            } else if (bufferLimit != 0) {
                window -= n;
                if (window <= 0) end = ZCRCW;
            }
            SendFileData(Sender.SecBuf, n, end);
            if (n > 0) NoteProgress();
            Sender.TxPos += n;
            MarkPosition(Sender.TxPos);
            RefreshProgress();
            NoteBlockSent();
            PeerServiceStep();
            if (end == ZCRCW) {
                step = Wait;
                break;
            }
            LookBack look = LookForAnswer();
            if (look == LookCarrierLost) return RCDO;
            if (look == LookTrouble) {
                // The header first: a stray byte that begins none (the rest
                // of one cut short) or a request this frame already answers
                // leaves the frame going. Taken for trouble, the frame ended
                // and the sender waited for an answer that never came.
                SetReadTimeout(kStrayHeaderTenths);
                const int c = GetHeader(Frame.RxHeader);
                SetReadTimeout(100);
                if (c == RCDO) return RCDO;
                if (c == TIMEOUT || (c == ZRPOS && AnsweredRequest(HeaderPosition()))) {
                    FinishSubpacket();
                    if (end == ZCRCG) continue;
                } else {
                    ShowMessage("Trouble?");
                    EndStaleFrame();
                    answer = c;
                    step = Wait;
                    break;
                }
            } else {
                FinishSubpacket();
                if (end == ZCRCG) continue;
            }

            // End of file.
            int c = AwaitEndOfFile();
            if (c == ZRINIT && !Sender.EofAtEnd) c = ERROR;  // a ZEOF short of the end
            if (c == ZRPOS) {
                step = Again;
            } else if (c == ZRINIT) {
                ShowProgress(Sender.TxPos, Sender.FileLength);
                return ReceiverWantsNext();
            } else if (c == ZSKIP || c == ZCAN) {
                // A receiver that cancels at the end of the file cancels the
                // batch; taken for a failed file it would be asked for the
                // next one in vain.
                return c;
            }
            break;
        }
    }
}

int Resync() {
    return ResyncFrom(GetHeader(Frame.RxHeader));
}

int ResyncFrom(int c) {
    for (int unknown = 0;; unknown++, c = GetHeader(Frame.RxHeader)) {
        if (unknown > kMostInARow) {
            ReportFailure("Maximum error count exceeded.");
            return ERROR;
        }
        DiscardInput();
        switch (c) {
            case TIMEOUT:
            case ZCAN:
            case ZABORT:
            case ZFIN:
            case RCDO:
            case ZSKIP:
            case ZRINIT:
            case ZACK:
                return c;
            case ZRPOS: {
                const int64_t at = HeaderPosition();
                if (!SeekFile(at)) {
                    ShowMessage("File seek error");
                    return ERROR;
                }
                CountError();
                // A receiver that takes data asks for more each time; one
                // that keeps asking for what it was sent (a storm) ends the file.
                if (at > Sender.FurthestAsked) {
                    Sender.FurthestAsked = at;
                    Sender.Stalls = 0;
                } else if (++Sender.Stalls > kMostInARow) {
                    ReportFailure("Maximum error count exceeded.");
                    return ERROR;
                }
                ShowMessage("Reposition to " + Decimal(at));
                ShowProgress(at, Sender.FileLength);
                Sender.TxPos = at;
                Sender.EofAtEnd = false;
                return ZRPOS;
            }
            default:
                ShowMessage("I dunno what happened!");
                SendBinHeader(ZNAK);
                break;
        }
    }
}

void SayGoodbye() {
    // Any other answer gets the ZFIN again, as does a time-out once the ZFIN
    // can have arrived.
    const int c = AwaitClosingAnswer(
        ZFIN, [] { return GetHeader(Frame.RxHeader); },
        [](int answer) {
            return answer == ZFIN || answer == ZCAN || answer == RCDO || answer == ZFERR;
        });
    if (c == ZFIN) {
        SendRawByte('O');
        SendRawByte('O');
    }
}
