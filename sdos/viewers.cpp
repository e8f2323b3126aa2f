#include "sdos/viewers.h"

#include <algorithm>
#include <cstdio>

#include "platform/dosfile.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"
#include "sdos/common.h"
#include "sdos/zip_reader.h"

namespace {

constexpr uint8_t kEscape = 27, kLineFeed = 10;
constexpr int kLineScan = 81;  // bytes a line move passes without a line feed
constexpr size_t kDebugBytes = 128, kDebugCommandMax = 20;
constexpr int64_t kZipMemoryNeeded = 8192;
// A redraw of a file of carriage returns would otherwise read all of it in
// one step; past this many bytes the rest of the screen stays as it is.
constexpr int64_t kDrawMostBytes = 65536;

struct BrowseState {
    DosFile file;
    int64_t last = -1;  // position of the last byte
    int64_t top = 0;
    int64_t bufStart = 0;
    size_t bufLen = 0;  // bytes the buffer holds from bufStart
    int rows = 0;       // R: the text uses rows 1 to R - 1
};

struct DebugState {
    DosFile file;
    uint32_t size = 0;
    uint32_t offset = 0;
    uint8_t data[kDebugBytes] = {};
    std::string command;
};

struct ViewersState {
    BrowseState browse;
    DebugState debug;
};
ViewersState Viewers;

void CloseIfOpen(DosFile* f) {
    if (f->fd >= 0) DosClose(f);
}

// The tests all three viewers share; false after the message.
bool OpenViewed(std::string_view arg, const char* wildcardMessage, DosFile* f) {
    if (arg.empty()) {
        SdosMessage("No filename specified.");
        return false;
    }
    const SdosPath p = ResolveSdosPath(arg);
    if (p.name.empty() || p.name.find_first_of("*?") != std::string::npos) {
        SdosMessage(wildcardMessage);
        return false;
    }
    // Read only: the viewers never change the file, and a read-only file opens too.
    if (DosIsDirectory(p.Full()) || !DosOpen(f, p.Full(), DosReadOnly)) {
        SdosMessage("Cannot find that file.");
        return false;
    }
    return true;
}

// ---- BROWSE ----

void BrowseFillAt(int64_t start) {
    BrowseState& b = Viewers.browse;
    b.bufStart = std::max<int64_t>(start, 0);
    size_t got = 0;
    if (!DosSeek(&b.file, b.bufStart) ||
        !DosRead(&b.file, Sdos.Buffer.data(), Sdos.Buffer.size(), &got))
        got = 0;
    b.bufLen = got;
}

bool InBuffer(int64_t p) {
    const BrowseState& b = Viewers.browse;
    return p >= b.bufStart && p < b.bufStart + static_cast<int64_t>(b.bufLen);
}

uint8_t BrowseFetch(int64_t p) {
    BrowseState& b = Viewers.browse;
    if (!InBuffer(p)) {
        BrowseFillAt(b.top - static_cast<int64_t>(Sdos.Buffer.size() / 8));
        // The position may lie beyond what a fill around the top holds.
        if (!InBuffer(p)) BrowseFillAt(p);
        if (!InBuffer(p)) return 0;
    }
    return Sdos.Buffer[static_cast<size_t>(p - b.bufStart)];
}

void BrowseDraw() {
    BrowseState& b = Viewers.browse;
    GotoXY(1, 1);
    int rowWritten = 0;
    int64_t p = b.top;
    for (int64_t n = 0; WhereY() < b.rows && p <= b.last && n < kDrawMostBytes; ++n, ++p) {
        const uint8_t c = BrowseFetch(p);
        if (WhereY() != rowWritten) {
            ClrEol();
            rowWritten = WhereY();
        }
        WriteChar(c);
    }
    if (WhereY() < b.rows) ClrEol();
    for (int row = WhereY() + 1; row <= b.rows - 1; ++row) {
        GotoXY(1, row);
        ClrEol();
    }
}

void BrowseLineDown() {
    BrowseState& b = Viewers.browse;
    if (b.top > b.last) return;
    int64_t p = b.top;
    for (int n = 0;; ++n, ++p) {
        if (BrowseFetch(p) == kLineFeed || n == kLineScan || p >= b.last) break;
    }
    // The last line stays in view: the top never moves past its start.
    if (p + 1 <= b.last) b.top = p + 1;
}

void BrowseLineUp() {
    BrowseState& b = Viewers.browse;
    if (b.top < 2) {
        b.top = 0;
        return;
    }
    int64_t p = b.top - 2;
    for (int n = 0;; ++n, --p) {
        if (BrowseFetch(p) == kLineFeed || n == kLineScan) {
            b.top = p + 1;
            return;
        }
        if (p == 0) {
            b.top = 0;
            return;
        }
    }
}

void BrowseEnd() {
    CloseIfOpen(&Viewers.browse.file);
    GotoXY(1, SdosRows());
    WriteLn();
    WriteLn();
    SdosFinish();
}

// ---- DEBUG ----

std::string Hex6(uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

void DebugDump() {
    DebugState& d = Viewers.debug;
    size_t got = 0;
    if (!DosSeek(&d.file, d.offset) || !DosRead(&d.file, d.data, kDebugBytes, &got)) got = 0;
    for (uint32_t line = 0; line < kDebugBytes / 16; ++line)
        WriteLn(SdosDebugLine(d.offset + 16 * line, d.data, got, d.offset, d.size));
}

void DebugPrompt() {
    Viewers.debug.command.clear();
    WriteText("-");
    WriteCursorMark();
}

void DebugCommand() {
    DebugState& d = Viewers.debug;
    const std::string cmd = SdosUpper(d.command);
    if (cmd == "Q") {
        CloseIfOpen(&d.file);
        SetSdosPending(SdosIdle);
        WriteLn();
        WriteLn();
        ShowSdosPrompt();
        return;
    }
    if (cmd == "D") {
        d.offset += kDebugBytes;
        DebugDump();
    } else if (cmd.size() >= 2 && cmd.compare(0, 2, "D ") == 0) {
        d.offset = SdosDebugHexValue(cmd.substr(2));
        DebugDump();
    } else if (cmd == "I") {
        WriteLn("File is " + Hex6(d.size) + " bytes in length.");
    } else if (cmd.empty() || cmd == "H" || cmd == "?" || cmd == "HELP") {
        WriteLn("Debug Help:");
        WriteLn("   D <optional hex offset>    Dump file data to screen");
        WriteLn("   I                          File info");
        WriteLn("   Q                          Quit");
    }
    DebugPrompt();
}

// ---- ZIPVIEW ----

constexpr const char* kMethods[] = {"stored   ", "shrunk   ", "reduced-1", "reduced-2",
                                    "reduced-3", "reduced-4", "imploded ", "unknown  ",
                                    "unknown  ", "unknown  "};
static_assert(sizeof kMethods / sizeof kMethods[0] == 10);

size_t ReadFromDosFile(void* context, uint64_t pos, uint8_t* buf, size_t n) {
    DosFile* f = static_cast<DosFile*>(context);
    size_t got = 0, total = 0;
    if (!DosSeek(f, static_cast<int64_t>(pos))) return 0;
    while (total < n && DosRead(f, buf + total, n - total, &got) && got > 0) total += got;
    return total;
}

double Ratio(uint64_t compressed, uint64_t uncompressed) {
    return 100.0 - 100.0 * static_cast<double>(compressed) / (static_cast<double>(uncompressed) + 1);
}

std::string ZipLine(const ZipEntry& e) {
    char date[16], time[8], ratio[16], line[160];
    std::snprintf(date, sizeof date, "%02d-%02d-%02d", (e.date >> 5) & 0x0F, e.date & 0x1F,
                  (e.date >> 9) + 80);
    std::snprintf(time, sizeof time, "%02d:%02d", (e.time >> 11) & 0x1F, (e.time >> 5) & 0x3F);
    std::snprintf(ratio, sizeof ratio, "%.1f%%", Ratio(e.compressed, e.uncompressed));
    std::string name = e.name;
    name.resize(14, ' ');
    std::snprintf(line, sizeof line, "%s%7llu  %7llu  %s  %s  %s  %5s", name.c_str(),
                  static_cast<unsigned long long>(e.uncompressed),
                  static_cast<unsigned long long>(e.compressed),
                  kMethods[e.method < 10 ? e.method : 9], date, time, ratio);
    return line;
}

}  // namespace

void SdosViewersReset() {
    CloseIfOpen(&Viewers.browse.file);
    CloseIfOpen(&Viewers.debug.file);
    Viewers = ViewersState{};
}

int64_t SdosBrowseTop() {
    return Viewers.browse.top;
}

void SdosBrowse(std::string_view arg) {
    BrowseState& b = Viewers.browse;
    CloseIfOpen(&b.file);
    if (!OpenViewed(arg, "Browse cannot process wildcards.", &b.file)) return;
    b.last = DosFileSize(&b.file) - 1;
    ClearWorkArea();
    GotoXY(1, SdosRows());
    WriteText("Use arrows and PGUP/PGDN to scroll. ESC or \"Q\" exits.");
    b.rows = SdosRows() - 1;
    SetSdosPending(SdosBrowseKey);
    b.top = 0;
    BrowseFillAt(0);
    BrowseDraw();
}

void SdosBrowseStep() {
    uint8_t c, scan;
    if (!SdosStepKey(&c, &scan)) return;
    BrowseState& b = Viewers.browse;
    if (c == 0) {
        switch (scan) {
            case ScanUp:
                BrowseLineUp();
                break;
            case ScanDown:
                BrowseLineDown();
                break;
            case ScanPgUp:
                for (int i = 0; i < b.rows - 1; ++i) BrowseLineUp();
                break;
            case ScanPgDn:
                for (int i = 0; i < b.rows - 1; ++i) BrowseLineDown();
                break;
            case ScanF10:
                BrowseEnd();
                return;
            default:
                // Other extended keys count by their scan code as a character.
                if (scan == kEscape || scan == 'q') {
                    BrowseEnd();
                    return;
                }
                break;
        }
    } else if (c == kEscape || c == 'Q' || c == 'q') {
        BrowseEnd();
        return;
    }
    BrowseDraw();
}

uint32_t SdosDebugHexValue(std::string_view text) {
    std::string t(text);
    if (t.size() < 8) t.insert(0, 8 - t.size(), '0');
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    uint32_t v = 0;
    for (int i = 0; i < 8; i += 2) {
        const int byte = ((16 * digit(t[i]) + digit(t[i + 1])) % 256 + 256) % 256;
        v = v << 8 | static_cast<uint32_t>(byte);
    }
    return v;
}

std::string SdosDebugLine(uint32_t offset, const uint8_t* data, size_t got, uint32_t base,
                          uint32_t fileSize) {
    std::string hex = Hex6(offset) + "  ", text;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t at = offset + i;
        const size_t index = at - base;
        const bool there = at < fileSize && index < got;
        if (there) {
            char h[4];
            std::snprintf(h, sizeof h, "%02X", data[index]);
            hex += h;
            const uint8_t c = data[index];
            text += c >= 32 && c <= 127 ? static_cast<char>(c) : '.';
        } else {
            hex += "  ";
            text += ' ';
        }
        hex += i == 7 ? '-' : ' ';
    }
    return hex + "   " + text;
}

void SdosDebug(std::string_view arg) {
    DebugState& d = Viewers.debug;
    CloseIfOpen(&d.file);
    if (!OpenViewed(arg, "Debug cannot process wildcards.", &d.file)) return;
    d.offset = 0;
    d.size = static_cast<uint32_t>(DosFileSize(&d.file));
    WriteLn("File is " + Hex6(d.size) + " (hex) bytes in length.");
    WriteLn();
    DebugDump();
    DebugPrompt();
    SetSdosPending(SdosDebugKey);
}

void SdosDebugStep() {
    uint8_t c, scan;
    if (!SdosStepKey(&c, &scan) || c == 0) return;
    DebugState& d = Viewers.debug;
    if (c == kEscape) {
        CloseIfOpen(&d.file);
        WriteLn(" ");
        WriteLn();
        SdosFinish();
    } else if (c == '\b') {
        if (!d.command.empty()) {
            d.command.pop_back();
            WriteText("\b  \b\b");
            WriteCursorMark();
        }
    } else if (c == '\r') {
        WriteLn(" ");
        DebugCommand();
    } else if (d.command.size() < kDebugCommandMax) {
        d.command += static_cast<char>(c);
        WriteChar(c);
        WriteCursorMark();
    }
}

void SdosZipView(std::string_view arg) {
    DosFile f;
    if (!OpenViewed(arg, "Zipview cannot process wildcards.", &f)) return;
    if (DosFreeMemory() < kZipMemoryNeeded) {
        DosClose(&f);
        SdosMessage("Insufficient memory for ZipView.");
        return;
    }
    const int64_t size = DosFileSize(&f);
    ZipSource source{&f, ReadFromDosFile, static_cast<uint64_t>(size < 0 ? 0 : size)};
    const std::vector<ZipEntry> entries = ReadZipDirectory(source);
    DosClose(&f);
    WriteLn("Filename      Length   Size     Method     Date      Time   Ratio");
    WriteLn("------------  -------  -------  ---------  --------  -----  -----");
    uint64_t sumU = 0, sumC = 0;
    for (const ZipEntry& e : entries) {
        WriteLn(ZipLine(e));
        sumU += e.uncompressed;
        sumC += e.compressed;
    }
    if (!entries.empty() && sumU != 0 && sumC != 0) {
        WriteLn("------------  -------  -------                              -----");
        char line[120];
        std::snprintf(line, sizeof line, "%12zu  %7llu  %7llu%30s%4.0f%%", entries.size(),
                      static_cast<unsigned long long>(sumU), static_cast<unsigned long long>(sumC),
                      "", Ratio(sumC, sumU));
        WriteLn(line);
    } else {
        WriteLn("No valid file entries detected.");
    }
    WriteLn();
}
