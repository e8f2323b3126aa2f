// Transfer lists: one record per file of the run, in the send list (what SZ
// named and the operator added) or the receive list (what arrived, and what
// a peer copy announced in advance), and the transfer list file
// "KOXFER$$.LST" that a sender gives a peer copy as its first file.
//
// A record keeps a file's whole name, however long; the list file has room
// for 12 characters, so it carries the first 12, and an arrived file matches
// an announced entry when their first 12 characters agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

enum TransferStatus : uint8_t {
    StatusWaiting = 0,
    StatusSending = 1,
    StatusAborted = 2,  // cut short by a signal or the operator's exit
    StatusSent = 3,
    StatusReceived = 6,
    StatusSkippedByReceiver = 7,
    StatusCarrierLost = 8,
    StatusFailed = 9,
    StatusSkippedHere = 10,
    StatusCancelledByReceiver = 11,
};

struct TransferRecord {
    std::string name;  // without directory; whole, not cut to 12
    int64_t size = 0;  // directory size (send) or the bytes the received file holds
    uint8_t status = StatusWaiting;
    std::string directory;  // found (send) or stored (receive); empty or ending in a separator
    uint16_t rate = 0;      // characters per second
    uint16_t hours = 0, minutes = 0, seconds = 0;
    uint16_t errors = 0;
    TransferRecord* next = nullptr;
    std::string description;  // up to 50 characters
};

struct TransferListState {
    TransferRecord* SendList = nullptr;
    TransferRecord* ReceiveList = nullptr;
    uint16_t SendCount = 0;  // both counts stop at 65535
    uint16_t ReceiveCount = 0;
    bool ListsChanged = false;  // the list screens redraw when set
    // One of the command line's description files exists (TransferListStart):
    // the big list with descriptions can be offered.
    bool DescFilesFound = false;

    // Receive-list lookup by the first 12 characters of a name, so that a
    // long announced list merges in linear time; rebuilt whenever the list's
    // head, count or tail no longer agree with it.
    std::unordered_map<std::string, TransferRecord*> receiveIndex;
    TransferRecord* indexHead = nullptr;
    TransferRecord* receiveTail = nullptr;
    uint16_t indexCount = 0;
};
extern TransferListState Lists;

inline constexpr const char kTransferListName[] = "KOXFER$$.LST";
inline constexpr const char kTransferListDescription[] = "Advance transfer list";
constexpr int kListRecordSmall = 34;
constexpr int kListRecordBig = 85;
constexpr int kListNameWidth = 12;
constexpr int kDescriptionMax = 50;

// Whether `name` is the transfer list file's name (in any case).
bool IsTransferListName(std::string_view name);
// `text` with every control character (0-31, 127) replaced by "_": what a
// name or description from the line may look like in a list, on the screen
// and in a log, where a line break would start a line of the caller's choosing.
std::string VisibleName(std::string_view text);

// Frees both lists and clears the counts (start of a run, tests).
void TransferListsReset();
// The list screens redraw on their next turn.
void MarkListsChanged();
// Whether they are to redraw; clears the request.
bool TakeListsChanged();
// Appends every entry that matches `spec` (directory part and DOS wildcard
// name), subdirectories included, to the send list.
void AddSendFiles(std::string_view spec);
// Description of a file from the description files, empty when none has one.
std::string LookupDescription(std::string_view name);
// Updates the receive-list record with the same first 12 characters of the
// name, keeping its description, or appends a copy of `r`.
void AddOrUpdateReceived(const TransferRecord& r);
// Deletes a list file left by an earlier run; notes whether description files exist.
void TransferListStart();
// Writes WorkPath + "KOXFER$$.LST" (85-byte records with descriptions when
// `bigList`, else 34-byte ones) and puts its own record at the head of the
// send list; does nothing when that record is already the head.
void WriteTransferList(bool bigList);
// Merges WorkPath + "KOXFER$$.LST" into the receive list; only records as
// a sender writes them are taken (status 0, a size of 0 or more, a plain
// name without separators or control characters), the rest are dropped.
void LoadTransferList(bool bigList);
// The bytes of one list-file record for `r` (recordSize 34 or 85).
void EncodeListRecord(const TransferRecord& r, int recordSize, uint8_t* out);
// A record from list-file bytes; lengths beyond their fields are cut.
TransferRecord DecodeListRecord(const uint8_t* in, int recordSize);
// Whether two names match as list-file entries (first 12 characters, exact).
bool SameListName(std::string_view a, std::string_view b);
