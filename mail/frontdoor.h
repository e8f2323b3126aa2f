// FrontDoor screens of the mail reader: the call statistics of Lastcall.fd
// and the inbound and outbound call histories, read from the FrontDoor
// system directory and drawn into the work area. The files are outside
// input: the decoders take bytes, cut texts to their fields and never read
// past the data; files are opened read-only and never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kLastCallSize = 224;
constexpr size_t kHistoryRecordSize = 102;
// Rows a history keeps on screen: Down stops once the last record would move
// above this many rows.
constexpr int kHistoryScrollRows = 12;
// Records a history file gives at most; a larger file is read up to there.
constexpr size_t kHistoryMaxRecords = 65535;
// The node column's width; a longer node text is cut so the row keeps its line.
constexpr size_t kHistoryNodeWidth = 32;

struct LastCallSide {
    std::string First;   // at most 30 characters
    std::string Second;  // at most 40
    uint16_t Zone = 0, Net = 0, Node = 0;
};

// One day's figures, in the order the screen shows them.
struct LastCallDay {
    uint16_t InboundMail = 0, OutboundMail = 0, Humans = 0, FilesIn = 0, FilesOut = 0;
    uint16_t GoodSessions = 0, BadSessions = 0, Requests = 0;
    uint32_t BytesIn = 0, BytesOut = 0;
};

struct LastCall {
    LastCallSide From, To;
    LastCallDay Today, Yesterday;
};

struct HistoryRecord {
    uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0;
    std::string Node;  // at most kHistoryNodeWidth characters
    uint32_t Recv = 0, Sent = 0;
    uint16_t Cost = 0;
};

enum HistoryKind : uint8_t { InboundHistory = 0, OutboundHistory = 1 };

struct HistoryList {
    bool Loaded = false;
    std::vector<HistoryRecord> Records;
    int FirstShown = 0;  // index of the record on the first listed row
};

struct FrontDoorState {
    HistoryList Lists[2];  // by HistoryKind
};
extern FrontDoorState FrontDoor;

// Start values: neither history loaded.
void FrontDoorReset();

// A Lastcall.fd record; false when fewer than kLastCallSize bytes are given.
bool DecodeLastCall(const uint8_t* data, size_t size, LastCall* out);
// One 102-byte history record (fewer bytes are taken as zeros).
HistoryRecord DecodeHistoryRecord(const uint8_t* data, size_t size);
// The records of a history file's bytes: the first record is skipped, then
// every complete record is taken; a short tail is left out.
std::vector<HistoryRecord> DecodeHistoryFile(const uint8_t* data, size_t size);
// A record's row as the listing shows it (71 characters for a short node).
std::string HistoryRowText(const HistoryRecord& r);

// A file of the FrontDoor directory `dir`, with a backslash between them.
std::string FrontDoorFile(std::string_view dir, std::string_view name);
// The statistics screen from Lastcall.fd in the configured directory; a
// missing or short file gives a message in place of the figures.
void DrawLastCallStatistics();
// The listing of a history, loaded from its file at the first call; drawn
// only while the lists-changed flag is set.
void DrawHistory(HistoryKind which);
// Up and Down on a history listing.
void ScrollHistoryUp(HistoryKind which);
void ScrollHistoryDown(HistoryKind which);
