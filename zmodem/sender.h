// Zmodem sender: sends the send list to any Zmodem receiver, with adaptive
// block length, repositioning and the closing exchange.
//
// SendBatch wakes the receiver ("rz", ZRQINIT) and waits for its ZRINIT,
// answering challenges on the way; then each record of the send list is
// offered with ZFILE and the file information, streamed as one ZDATA frame of
// subpackets from the position the receiver asks for, and closed with ZEOF.
// The block length starts at the line's maximum, halves on every ZRPOS and
// doubles back after a run of good subpackets. A receiver that announces a
// buffer limit gets ZCRCW (and a fresh ZDATA header) each time that much has
// gone out. ZFIN and "OO" end the batch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dosfile.h"
#include "zmodem/frame.h"
#include "zmodem/protocol.h"

struct TransferRecord;

// Bytes of the file information that go out with ZFILE (the text may be
// longer when a long name needs it; it is then sent whole).
constexpr int kFileInfoSize = 64;
// Bytes the file is read ahead by, so a block costs no system call.
constexpr int kReadAheadSize = 64 * 1024;

// A mark of the bytes queued against the file position they bring the
// receiver to; the newest kWireMarks are kept.
struct WireMark {
    uint64_t wire;  // ComWireQueued after the bytes up to pos
    int64_t pos;
};
constexpr int kWireMarks = 256;
// Places where the frame being sent may end cleanly; the newest kCuts are
// kept, more than ring and FIFO can hold.
constexpr int kCuts = 2048;
// A block sent at the current length that the receiver may still ask again
// for; up to kUnconfirmed of them.
struct SentBlock {
    int64_t end;
    uint16_t length;
};
constexpr int kUnconfirmed = 4096;
// The subpacket last put on the line in one run; length 0 for one that goes
// whole whatever comes.
struct LastSubpacket {
    const uint8_t* data = nullptr;
    int length = 0;
    int wireLength = 0;
    uint8_t end = 0;
    uint8_t lastSentBefore = 0;
};

// The buffers (most of the record's 170 KB) have no start values: each is
// written before it is read, and clearing them at every reset touched every
// page of them.
struct SenderState {
    int16_t RxBufLen = 0;         // receiver's buffer from ZRINIT; 0 no limit
    int64_t TxPos = 0;            // position of the next byte to send, up to 4 GiB - 1
    uint16_t MaxLength = 1024;    // largest block of the current file
    uint16_t BlockLength = 1024;  // bytes per subpacket now
    uint16_t GrowthThreshold = 1;
    uint16_t BlocksAtLength = 0;  // good subpackets since the length last changed
    int32_t Window = 0;           // receiver buffer still free in this frame
    std::string FileName;         // as found in the directory
    int64_t FileLength = 0;
    uint32_t FileDate = 0;  // packed DOS date and time
    // Repositionings of this file: the furthest place the receiver asked
    // for, and how many requests in a row asked for no more than that.
    int64_t FurthestAsked = 0;
    int Stalls = 0;
    bool EofAtEnd = false;  // a ZEOF at the file's end has gone out
    int32_t StartTime = 0;  // SecondsOfDay when the file began
    uint16_t Cps = 0;
    int InfoLength = kFileInfoSize;  // bytes of SecBuf that the ZFILE subpacket carries
    uint8_t SecBuf[kMaxBlock];
    DosFile File;
    bool FileOpen = false;
    // Read-ahead of the file: AheadCount bytes read, AheadUsed of them taken.
    int AheadCount = 0;
    int AheadUsed = 0;
    // Records the operator added after the batch had walked the list to its
    // end: the next batch sends them.
    bool LateUploads = false;
    // The receiver said ZRINIT after the last file: it needs no wake-up.
    bool ReceiverReady = false;
    // The receiver took the current file's offer (it is inside the file),
    // and the cancel sequence went out for it.
    bool Streaming = false;
    bool CancelSent = false;
    uint8_t Ahead[kReadAheadSize];  // the read-ahead window
    // Marks of the bytes queued (MarkCount of them from MarkFirst on), and
    // when the progress fields last showed the position they give.
    WireMark Marks[kWireMarks];
    int MarkFirst = 0, MarkCount = 0;
    uint64_t LastProgressMs = 0;
    uint8_t Wire[EncodedSubpacketMax(kMaxBlock)];  // a subpacket as it goes on the line
    // Where the frame being sent may end cleanly, as stream offsets of the
    // output; CutCount: places ever added in this frame.
    uint64_t Cuts[kCuts];
    int CutCount = 0;
    // The tail of the last subpacket that PutOnLine did not queue.
    const uint8_t* Rest = nullptr;
    int RestLen = 0;
    // The last subpacket as it was encoded into Wire (its data, frame end
    // and the escaping state before it), so that it can be ended short, and
    // the shorter form.
    LastSubpacket Last;
    uint8_t ShortWire[EncodedSubpacketMax(kMaxBlock)];
    // Blocks sent at the current length (SentCount of them from SentFirst
    // on), and the bytes sent between a faulty block and the ZRPOS it drew.
    SentBlock Sent[kUnconfirmed];
    int SentFirst = 0, SentCount = 0;
    int64_t Lag = 0;
    // The frame being sent: where it began, and whether it began for a
    // ZRPOS to that place.
    int64_t FrameStart = 0;
    bool FrameAnswers = false;
    // Bytes the stream goes on for before an answer to what it carries can
    // be back: the shortest lag of the file, less the faulty block itself
    // (the stream is read between blocks). RoundTripKnown false while unknown.
    int64_t RoundTrip = 0;
    bool RoundTripKnown = false;
};
extern SenderState Sender;

// Start values of the run (closes a file left open).
void SenderReset();

// Sends every entry of the send list from its head that an earlier batch of
// the run has not sent (after adding the files that `spec` names, when it is
// not empty); sets ExitError by the send rules, and LateUploads.
void SendBatch(const std::string& spec);
// "rz" CR, ZRQINIT, then AwaitReceiver → 0, ZCAN, RCDO or ERROR.
int RequestReceiver();
// Waits for ZRINIT (answering ZCHALLENGE) → 0, ZCAN, RCDO or ERROR.
int AwaitReceiver();
// The cancel sequence, once per file.
void CancelReceiver();
// Takes the buffer size, CRC-32 and escape flags of the ZRINIT in RxHeader.
void TakeReceiverInit();
// Finds, announces and sends one file; fills the record's rate, time and
// errors → OfferFile's result, or ERROR.
int SendOneFile(TransferRecord& record);
// ZFILE offer and the answers to it → 0, ZSKIP, ZCAN, RCDO, ERROR, ...
int OfferFile();
// CRC-32 register over the whole open file (not complemented); file back at 0.
uint32_t FileCrc32();
// Streams the open file from TxPos → 0 (the receiver answered ZEOF at the
// file's end with ZRINIT), ZSKIP, RCDO, ERROR, ...
int StreamFile();
// Reads the receiver's answer during a stream and repositions on ZRPOS; more
// than 10 requests in a row that ask for nothing new, or headers it cannot
// place, give ERROR.
int Resync();
// Resync for a header already read (its GetHeader result).
int ResyncFrom(int header);
// ZFIN exchange and "OO".
void SayGoodbye();

// One data subpacket of the file: the bytes SendData would send, escaped and
// checked in one pass and handed to the transmit ring in one run when the
// link allows (a plain peer, traffic view off, output not held, no ZCRCW/Q).
void SendFileData(const uint8_t* buf, int len, uint8_t frameEnd);

// After a ZRPOS in the stream: half the block length (32 at the least) and a
// longer run of good subpackets before it may grow again.
void ShrinkBlock();
// One more good subpacket; after the growth threshold the length doubles, up
// to MaxLength.
void CountGoodBlock();

// Largest block for a line speed, the agreed MaxBlock and the receiver's buffer.
uint16_t MaxBlockLength(uint32_t linkSpeed, uint16_t maxBlock, int16_t rxBufLen);
// Seconds since 1 January 1970 of a packed DOS date and time, both taken as
// local time (days by the Julian-day number), at 32-bit width.
uint32_t DosDateToZmodemTime(uint32_t packed);
// Writes the file information for `name` into `out` (kMaxBlock bytes, zero
// filled), as other Zmodem programs read it: the name as it is on disk, 0,
// the length, a space, "0" and the modification time in octal seconds since
// 1970 UTC ("0" alone for none), and when `mode` is not 0 a space and the
// mode (st_mode) in octal. Returns the bytes to send: kFileInfoSize, or more
// when the text does not fit.
int BuildFileInfo(std::string_view name, int64_t length, int64_t mtime, uint32_t mode,
                  uint8_t* out);
