// Zmodem receiver: receives a batch of files from any Zmodem sender into a
// directory, with resume, skip and dating rules.
//
// ReceiveBatch runs the version exchange (a copy of this program answers it
// in its own way), offers to receive (ZRINIT), then for each ZFILE decides
// from the file on disk whether the file is new, resumed at its size or
// skipped, takes the subpackets (up to 8192 bytes each, whatever the sender
// uses) into the file through a write-behind buffer, stamps the file with
// the sender's date and records the outcome in the receive list. A received
// name is reduced to its last component, so no file lands outside the
// receive directory, and an existing file is never overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dosfile.h"
#include "zmodem/protocol.h"

constexpr int kWriteBehind = 64 * 1024;

struct ReceiverState {
    uint8_t NextInitType = ZRINIT;  // ZSKIP for the first offer after a skipped file
    uint8_t ConvOption = 0;         // ZF0 of the last ZFILE; bits 0-1 allow resuming
    uint8_t SecBuf[kMaxSubpacket];  // the last subpacket read
    std::string FileName;           // as the sender gave it, without directory
    int64_t FileLength = 0;         // as the ZFILE information announces it; -1 unknown
    uint32_t FileDate = 0;          // packed DOS date and time
    int64_t FileTime = 0;           // the sender's time, seconds since 1970 UTC; 0: none
    uint32_t FileMode = 0;          // the sender's st_mode; 0: none
    int64_t StartPos = 0;           // 0, or the size of the partial file resumed
    int64_t FileBytes = 0;          // what the file holds: found, resumed or received
    int FilesOffered = 0;           // ZFILE offers of this batch so far
    int32_t StartTime = 0;          // SecondsOfDay when the file began
    uint16_t Cps = 0;
    std::string ReceivingName;  // last file opened for receiving, 20 characters
    std::string ReceiveDir;     // ends in a backslash unless empty
    DosFile File;               // open from OpenIncoming to the end of the file
    bool FileOpen = false;
    // Subpackets waiting to be written: the file is written in large blocks.
    uint8_t WriteBuf[kWriteBehind];
    int WriteCount = 0;
};
extern ReceiverState Receiver;

// Start values of the run (a file still open is closed as by CloseIncoming).
void ReceiverReset();
// Writes out, dates and closes a file still being received, so that it can
// be resumed (the exit procedure, when the program ends inside a transfer).
void CloseIncoming();
// The file being received when the run ends in its middle (a signal, the
// operator's exit): closed as by CloseIncoming and listed with `status` and
// the bytes it holds (*held). False when no file is being received.
bool RecordCutShort(uint8_t status, int64_t* held);

// Receives files into `dir` (empty: the current directory). Returns 0, ZFIN (8)
// or ZCOMPL (15) on success, any other result code on failure.
int ReceiveBatch(const std::string& dir);
// Sends ZRINIT (or ZSKIP) and waits for the sender's next offer → ZFILE,
// ZCOMPL, ZCAN, RCDO or ERROR. ZCOMMAND is answered but never carried out.
int OfferReceive();
// Opens the file that the last ZFILE announced → 0, ZSKIP or ERROR.
int OpenIncoming();
// Receives the data of one file → ZEOF, ZSKIP, ZCAN, RCDO or ERROR.
int ReceiveFile();
// Receives files until the sender ends the batch → 0 or a failure value.
int ReceiveFiles();
// Answers the sender's ZFIN with ZFIN and takes its "OO".
void AckFinish();
// Name of the file last opened for receiving (SDOS never deletes it).
const std::string& ReceivingName();

// What a ZFILE subpacket announces: name, 0, decimal length, a separator,
// octal modification time (UTC), a separator and the octal mode; anything
// after that is ignored.
struct FileInformation {
    std::string name;     // reduced by SafeReceivedName
    int64_t length = -1;  // -1: unknown (not a number, negative, or past 4 GiB - 1)
    uint32_t date = 0;    // packed DOS date and time (local); today's when none is given
    int64_t seconds = 0;  // the modification time, seconds since 1970 UTC; 0: none
    uint32_t mode = 0;    // the sender's st_mode; 0: none
};
FileInformation ParseFileInformation(const uint8_t* buf, int count);

// Reduces a received name to its last component, in its own case:
// everything up to the last ":", "\" or "/" removed, control characters
// (0-31, 127) replaced by "_".
std::string SafeReceivedName(std::string_view name);
// False for the names that would not name a file in the directory ("", ".", "..").
bool UsableReceivedName(std::string_view name);
// Packed DOS date and time of `seconds` after 1 January 1970 00:00 (local
// time of the sender), by the Julian-day rule.
uint32_t DosDateOfUnixSeconds(int64_t seconds);
