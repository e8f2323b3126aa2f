#include "mail/frontdoor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "config/config_block.h"
#include "config/startup.h"
#include "mail/message_base.h"
#include "platform/dosfile.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "zmodem/transfer_list.h"

FrontDoorState FrontDoor;

namespace {

constexpr int kAddressEndColumn = 59;  // statistics: addresses and second texts end here
constexpr int kHistoryFirstRow = 3;
constexpr size_t kHistoryNodeAt = 20, kHistoryNodeEnd = 92;

const char* const kHistoryFiles[2] = {"inbound.his", "outbound.his"};
const char* const kHistoryEmpty[2] = {"No inbound history records.",
                                      "No outbound history records."};

uint16_t Word(const uint8_t* data, size_t size, size_t at) {
    const uint8_t lo = at < size ? data[at] : 0, hi = at + 1 < size ? data[at + 1] : 0;
    return static_cast<uint16_t>(lo | hi << 8);
}
uint32_t Long(const uint8_t* data, size_t size, size_t at) {
    return static_cast<uint32_t>(Word(data, size, at)) |
           static_cast<uint32_t>(Word(data, size, at + 2)) << 16;
}
// A text with its length byte first, cut to `maxLen` and to the data.
std::string Counted(const uint8_t* data, size_t size, size_t at, size_t maxLen) {
    if (at >= size) return {};
    const size_t len = std::min<size_t>({data[at], maxLen, size - at - 1});
    return std::string(reinterpret_cast<const char*>(data) + at + 1, len);
}

LastCallSide DecodeSide(const uint8_t* data, size_t at) {
    LastCallSide s;
    s.First = Counted(data, kLastCallSize, at, 30);
    s.Second = Counted(data, kLastCallSize, at + 31, 40);
    s.Zone = Word(data, kLastCallSize, at + 72);
    s.Net = Word(data, kLastCallSize, at + 74);
    s.Node = Word(data, kLastCallSize, at + 76);
    return s;
}

LastCallDay DecodeDay(const uint8_t* data, size_t at) {
    LastCallDay d;
    uint16_t* const words[] = {&d.InboundMail, &d.OutboundMail, &d.Humans,      &d.FilesIn,
                               &d.FilesOut,    &d.GoodSessions, &d.BadSessions, &d.Requests};
    for (size_t i = 0; i < std::size(words); ++i) *words[i] = Word(data, kLastCallSize, at + 2 * i);
    d.BytesIn = Long(data, kLastCallSize, at + 20);
    d.BytesOut = Long(data, kLastCallSize, at + 24);
    return d;
}

// Reads up to `n` bytes from the start of a file opened read-only; false
// when it cannot be opened or read.
bool ReadFront(const std::string& path, size_t n, std::vector<uint8_t>* out) {
    DosFile f;
    if (!OpenMailFile(path, &f)) return false;
    const int64_t size = DosFileSize(&f);
    if (size >= 0) n = std::min(n, static_cast<size_t>(size));
    out->assign(n, 0);
    size_t got = 0;
    bool ok = true;
    while (got < n) {
        const ssize_t r = read(f.fd, out->data() + got, n - got);
        if (r < 0) ok = false;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    DosClose(&f);
    out->resize(got);
    return ok;
}

int WorkAreaRows() {
    return Startup.WorkArea.bottom - Startup.WorkArea.top + 1;
}

void Put(uint8_t colour, const std::string& text) {
    TextColor(colour);
    WriteText(text);
}

std::string Figure(uint16_t n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3u", static_cast<unsigned>(n));
    return buf;
}

void DayLines(uint8_t a, uint8_t b, const char* title, const LastCallDay& d) {
    Put(b, title);
    WriteLn();
    TextColor(a);
    WriteLn(" Inbound mail: " + Figure(d.InboundMail) +
            "  Outbound Mail: " + Figure(d.OutboundMail) + "  Humans.......: " + Figure(d.Humans) +
            "  Requests...: " + Figure(d.Requests));
    WriteLn(" Files In....: " + Figure(d.FilesIn) + "  Files Out....: " + Figure(d.FilesOut) +
            "  Good Sessions: " + Figure(d.GoodSessions) +
            "  Bad Session: " + Figure(d.BadSessions));
    WriteLn(" Bytes In/Out: " + std::to_string(d.BytesIn) + "/" + std::to_string(d.BytesOut));
    WriteLn();
}

// Writes `text` so that its last character stands in the address column.
void WriteEndingAt(const std::string& text) {
    const int col = kAddressEndColumn + 1 - static_cast<int>(text.size());
    GotoXY(std::max(col, 1), WhereY());
    WriteText(text);
}

void SideLines(uint8_t a, uint8_t b, const char* label, const char* indent, const LastCallSide& s) {
    Put(a, label);
    Put(b, s.First);
    TextColor(a);
    WriteEndingAt(std::to_string(s.Zone) + ":" + std::to_string(s.Net) + "/" +
                  std::to_string(s.Node));
    WriteLn();
    Put(a, indent);
    TextColor(b);
    WriteEndingAt(s.Second);
    WriteLn();
}

HistoryList& ListOf(HistoryKind which) {
    return FrontDoor.Lists[which == OutboundHistory ? 1 : 0];
}

void LoadHistory(HistoryKind which) {
    HistoryList& list = ListOf(which);
    list.Loaded = true;
    std::vector<uint8_t> bytes;
    const std::string path = FrontDoorFile(CfgText(CfgFrontDoorPath, 128), kHistoryFiles[which]);
    // A missing or unreadable file is an empty history; a read error keeps
    // the records read before it.
    ReadFront(path, (kHistoryMaxRecords + 1) * kHistoryRecordSize, &bytes);
    list.Records = DecodeHistoryFile(bytes.data(), bytes.size());
}

}  // namespace

void FrontDoorReset() {
    FrontDoor = FrontDoorState{};
}

bool DecodeLastCall(const uint8_t* data, size_t size, LastCall* out) {
    if (size < kLastCallSize) return false;
    out->From = DecodeSide(data, 0);
    out->To = DecodeSide(data, 84);
    out->Today = DecodeDay(data, 168);
    out->Yesterday = DecodeDay(data, 196);
    return true;
}

HistoryRecord DecodeHistoryRecord(const uint8_t* data, size_t size) {
    size = std::min(size, kHistoryRecordSize);
    HistoryRecord r;
    r.Month = Word(data, size, 2);
    r.Day = Word(data, size, 4);
    r.Hour = Word(data, size, 6);
    r.Minute = Word(data, size, 8);
    // The node text ends where the figures begin, whatever its length byte says.
    r.Node = Counted(data, std::min(size, kHistoryNodeEnd), kHistoryNodeAt, kHistoryNodeWidth);
    r.Recv = Long(data, size, 92);
    r.Sent = Long(data, size, 96);
    r.Cost = Word(data, size, 100);
    return r;
}

std::vector<HistoryRecord> DecodeHistoryFile(const uint8_t* data, size_t size) {
    std::vector<HistoryRecord> out;
    for (size_t at = kHistoryRecordSize;
         at + kHistoryRecordSize <= size && out.size() < kHistoryMaxRecords;
         at += kHistoryRecordSize)
        out.push_back(DecodeHistoryRecord(data + at, kHistoryRecordSize));
    return out;
}

std::string HistoryRowText(const HistoryRecord& r) {
    const unsigned hour = r.Hour > 12 ? r.Hour - 12u : r.Hour;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%2u-%02u %2u:%02u%c  %-32s%7lu  %7lu  %7u",
                  static_cast<unsigned>(r.Month), static_cast<unsigned>(r.Day), hour,
                  static_cast<unsigned>(r.Minute), r.Hour < 12 ? 'a' : 'p', r.Node.c_str(),
                  static_cast<unsigned long>(r.Sent), static_cast<unsigned long>(r.Recv),
                  static_cast<unsigned>(r.Cost));
    return buf;
}

std::string FrontDoorFile(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + std::string(name);
}

void DrawLastCallStatistics() {
    const uint8_t attr = TextAttr();
    const uint8_t a = CfgByte(CfgColourFdStats1), b = CfgByte(CfgColourFdStats2);
    std::vector<uint8_t> bytes;
    LastCall lc;
    const bool ok = ReadFront(FrontDoorFile(CfgText(CfgFrontDoorPath, 128), "Lastcall.fd"),
                              kLastCallSize, &bytes) &&
                    DecodeLastCall(bytes.data(), bytes.size(), &lc);
    ClearWorkArea();
    if (!ok) {
        TextColor(a);
        WriteLn("Lastcall.fd cannot be read - no statistics to show.");
        SetTextAttr(attr);
        return;
    }
    DayLines(a, b, "Today:", lc.Today);
    DayLines(a, b, "Yesterday:", lc.Yesterday);
    SideLines(a, b, " From: ", "       ", lc.From);
    WriteLn();
    SideLines(a, b, " To  : ", "      ", lc.To);
    SetTextAttr(attr);
}

void DrawHistory(HistoryKind which) {
    if (!Lists.ListsChanged) return;
    HistoryList& list = ListOf(which);
    if (!list.Loaded) LoadHistory(which);
    const uint8_t attr = TextAttr();
    const int rows = WorkAreaRows();
    GotoXY(1, 1);
    TextColor(CfgByte(CfgColourFdHistory1));
    WriteText("Date  Time    Node                               Sent     Recv     Cost");
    ClrEol();
    WriteLn();
    WriteText("----- ------  ------------------------------  -------  -------  -------");
    ClrEol();
    WriteLn();
    TextColor(CfgByte(CfgColourFdHistory2));
    if (list.Records.empty()) {
        WriteText(kHistoryEmpty[which]);
        ClrEol();
    } else if (rows >= kHistoryFirstRow) {
        size_t index = static_cast<size_t>(std::max(list.FirstShown, 0));
        for (int row = kHistoryFirstRow; row <= rows; ++row, ++index) {
            GotoXY(1, row);
            if (index < list.Records.size()) WriteText(HistoryRowText(list.Records[index]));
            ClrEol();
        }
    }
    SetTextAttr(attr);
}

void ScrollHistoryUp(HistoryKind which) {
    HistoryList& list = ListOf(which);
    if (list.FirstShown > 0) --list.FirstShown;
}

void ScrollHistoryDown(HistoryKind which) {
    HistoryList& list = ListOf(which);
    const int count = static_cast<int>(list.Records.size());
    if (count > kHistoryScrollRows && list.FirstShown < count - kHistoryScrollRows)
        ++list.FirstShown;
}
