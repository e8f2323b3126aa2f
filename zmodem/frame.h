// Zmodem frame layer: the wire under the receiver and the sender.
//
// Bytes come only from the intake ring (serial/intake.h), which has already
// taken out side-channel pairs and, in standard escape mode, XON and XOFF.
// Bytes go out only through SendRawByte into the serial driver's transmit
// ring. On top of that sit the escaping of data bytes (standard or KOTURBO),
// the hex and binary headers with CRC-16 or CRC-32, the data subpackets with
// their frame-end codes, and the search for a header in a stream that may
// hold garbage. Every wait polls the operator functions, so they run while
// the transfer does.
//
// Read results are ints as zmodem/protocol.h describes: a byte, a frame type,
// a frame-end code (GOTCRCx), GOTCAN, or ERROR, TIMEOUT, RCDO.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zmodem/protocol.h"

// While bytes keep flowing, the per-byte paths take the full path (operator
// poll, intake step, carrier test) once in this many bytes rather than on
// every byte: those checks cost system calls and calls into other modules,
// the bytes themselves a table lookup.
constexpr int kPollEvery = 256;
// While the peer is a copy, byte output runs the intake step once in this
// many bytes, so side-channel characters still come in during a long send.
constexpr int kPumpEvery = 64;

// Bytes each per-byte path may still handle before its next full check.
struct FrameCountdowns {
    int input = kPollEvery;   // ReadByte and ReadData taking from the intake ring
    int output = kPollEvery;  // SendData's operator poll
    int pump = kPumpEvery;    // SendRawByte's intake step
    int room = 0;             // SendEscaped calls before the line is looked at again
};

// The escape table of a line that needs more than the mode's own set: the
// kinds of bytes it was built for (0: none, the mode's table serves) and
// each byte's escape class.
struct FrameWideEscapes {
    uint8_t kind = 0;
    std::array<uint8_t, 256> table{};
};

// Run values of the frame layer: one set for the program.
struct FrameState {
    uint8_t TxHeader[kHeaderSize] = {};  // data bytes of the next header to send
    uint8_t RxHeader[kHeaderSize] = {};  // data bytes of the last header read
    int32_t RxPos = 0;                   // position made from the last header read
    uint8_t RxFrameKind = 0;             // 'A', 'B', 'C': form of the last header; 0 searching
    uint16_t RxTimeout = 100;            // tenths of a second for header and data reads
    bool UseCrc32 = false;               // binary headers and subpackets go out with CRC-32
    uint8_t LastSent = 0;                // last byte SendEscaped wrote in standard mode
    uint8_t Attn[33] = {};               // attention string, up to 32 bytes, 0-ended
    uint16_t ErrorCount = 0;             // errors of the current transfer (shown on change)
    uint16_t HeldCount = 0;              // bytes whose output waited for flow control
    uint16_t BlocksSent = 0;             // data subpackets sent
    uint16_t RxCount = 0;                // bytes the last ReadData stored
    // Frame end (ZCRCE..ZCRCW) the last ReadData or GetHeader came upon,
    // whole or not; 0 when it saw none.
    uint8_t RxFrameEnd = 0;
    bool OutputWaiting = false;  // byte output is waiting ("In FC loop")
    // Every control character goes out escaped (the receiver asked with
    // ESCCTL, or /ESCALL); binary headers and subpackets only, as hex
    // headers cannot carry escapes.
    bool EscapeControls = false;
    // Longest a header search may take while bytes keep coming, in ms; 0
    // derives it from the link speed (HeaderTimeLimitMs). Tests set less.
    uint32_t HeaderLimitMs = 0;
    // When the batch last moved (file data, a file done): MonotonicMs, 0 when
    // no batch runs. A header search after kStallLimitMs without it fails at
    // once, so every loop of a batch that a hostile peer keeps busy without
    // moving ends within seconds of that. StallLimitMs 0: kStallLimitMs.
    uint64_t ProgressMs = 0;
    uint16_t AttnPauseMs = 2000;  // one pause byte of the attention string; fuzzing sets 0
    uint32_t StallLimitMs = 0;
    FrameCountdowns Count;
    FrameWideEscapes Wide;
    // Longest slice of the waits for an answer and for output room between
    // two looks at the operator; 0: the slices that keep keys live (100 and
    // 50 ms). SetQuietWaits sets it; it outlives FrameReset.
    uint32_t QuietSliceMs = 0;
};
extern FrameState Frame;

// A wait's slice between two looks at the operator: `keysLiveMs` with a
// console, the longer quiet slice without one.
inline int WaitSliceMs(int keysLiveMs) {
    return Frame.QuietSliceMs > 0 ? static_cast<int>(Frame.QuietSliceMs) : keysLiveMs;
}

// Called every slice (a tenth of a second; seconds headless) while ReadByte
// waits, so the side that waits keeps its status fields current (the
// sender's position as the line carries it); none when null.
extern void (*FrameWaitRefresh)();

// Without a console no key can come: the waits for an answer and for output
// room may then sleep `sliceMs` at a time (a signal still ends them at once
// through ComAlertForeground), so an idle slow line costs no wake-ups. 0
// restores the short slices that keep keys live.
void SetQuietWaits(uint32_t sliceMs);

// Start values of the run.
void FrameReset();

// Escape mode of byte output and intake (kept in the intake state, which
// reads it for every byte): EscapeStandard or EscapeTurbo.
uint8_t GetEscapeMode();
// Switches it; the peer agreement does this between two headers.
void SetEscapeMode(uint8_t mode);

// How long GetHeader may search while bytes keep coming: the time the
// garbage allowance (2 bytes per bit/s) takes at the link speed, doubled for
// a line slower than its nominal speed, never more than a minute.
uint32_t HeaderTimeLimitMs();
// How long one subpacket of up to `limit` bytes may take to arrive: twice
// its time at the link speed with every byte escaped, at least the header limit.
uint32_t SubpacketTimeLimitMs(int limit);
// Longest total pause the attention string may ask for in one send (ms).
constexpr uint32_t kAttnPauseBudgetMs = 4000;

// Longest a batch may go without moving: far beyond the silences an honest
// peer leaves (the receiver's offer gives up after 110 s of them).
constexpr uint32_t kStallLimitMs = 5 * 60 * 1000;
// The batch moved: file data went or came, or a file ended.
void NoteProgress();
// No batch runs (ProgressMs := 0).
void EndProgress();

// ErrorCount + 1, shown at once in the error-count field.
void CountError();
// ErrorCount := 0 (a new file or batch), not shown.
void ClearErrorCount();
// BlocksSent + 1.
void CountBlockSent();

// The options of byte output and reads that the receiver and the sender set
// for a transfer: the read timeout in tenths, CRC-32 for binary headers and
// subpackets, every control character escaped.
void SetReadTimeout(uint16_t tenths);
void SetBlockCheck(bool crc32);
void SetEscapeControls(bool on);
// The attention string: up to 32 bytes of `text` (0-ended or not); empty
// when null.
void SetAttention(const uint8_t* text, size_t length);
// The first `n` bytes of the last ReadData are dropped from RxCount (the
// caller has moved what follows them to the front).
void DropReceived(uint16_t n);
// RxPos := pos (where the data that follows is expected).
void SetReceivePosition(int32_t pos);
// Byte output goes on as if `c` had been the last byte sent (LastSent): a
// subpacket encoded again from where an earlier one began.
void SetLastSent(uint8_t c);

// --- Byte level ---

// Next byte of the intake ring within `tenths` tenths of a second, polling the
// operator between waits: a byte 0-255, TIMEOUT or RCDO (carrier gone and
// nothing waiting).
int ReadByte(int tenths);
// Drops every byte waiting in the intake ring.
void DiscardInput();
// One byte to the transmit ring as it is (pumping input first while the peer
// is a copy, showing it in the traffic view when that is active).
void SendRawByte(uint8_t byte);
// One data byte, escaped as the escape mode asks, after waiting while the
// line is held by flow control or the transmit ring is above its high-water mark.
void SendEscaped(uint8_t byte);
// One unescaped value: a byte, a frame-end code, GOTCAN, ERROR, TIMEOUT or RCDO.
int ReadEscaped();

// Eight CANs 100 ms apart, then ten backspaces.
void SendCancel();
// SendCancel, then a few seconds of watching the line: a far end that goes
// on with a header missed the cancel (lrzsz's sender reads past everything
// for 5 s after a ZRINIT) and gets it again. Ends when the carrier goes.
void SendCancelUntilHeard();
// The attention string: DDh sends nothing (break), DEh pauses 2 s, others raw.
void SendAttn();

// --- Headers ---

// TxHeader := pos, little-endian.
void PutPos(int32_t pos);
// TxHeader := the four bytes; all 0; its flags byte ZF0 := flags.
void PutHeaderBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
void ClearTxHeader();
void PutFlags(uint8_t flags);
// Position made from four header bytes, little-endian.
int32_t HeaderPos(const uint8_t hdr[kHeaderSize]);
// Hex header of `type` with TxHeader (XON after it in standard mode, except ZFIN and ZACK).
void SendHexHeader(uint8_t type);
// Binary header of `type` with TxHeader, CRC-32 when UseCrc32; pauses 500 ms
// after every type but ZDATA.
void SendBinHeader(uint8_t type);
// Searches for the next header and reads it into `hdr` (normally
// Frame.RxHeader); sets RxFrameKind and RxPos. Returns the frame type, or
// ERROR, TIMEOUT, RCDO, ZCAN (also for five CANs inside a binary header).
int GetHeader(uint8_t hdr[kHeaderSize]);

// --- Data subpackets ---

// One subpacket of `len` bytes (0 allowed) ended by `frameEnd` (ZCRCE/G/Q/W).
void SendData(const uint8_t* buf, int len, uint8_t frameEnd);
// The wire bytes of the subpacket SendData would send (escapes, ZDLE and the
// frame end, the check value; no XON), written to `out`, which must hold
// EncodedSubpacketMax(len) bytes; returns their number. Updates LastSent
// as SendData does, touches nothing else: for senders that move a whole
// subpacket into the transmit ring themselves.
int EncodeSubpacket(const uint8_t* buf, int len, uint8_t frameEnd, uint8_t* out);
constexpr int EncodedSubpacketMax(int len) {
    return 2 * len + 2 + 8;
}
// Reads one subpacket into `buf`, storing at most `limit` bytes (the count in
// Frame.RxCount; the receiver's buffer takes kMaxSubpacket), in the CRC form
// of the last header. Returns GOTCRCE/G/Q/W, or ERROR, TIMEOUT, RCDO, ZCAN.
int ReadData(uint8_t* buf, int limit);
