#include "sdos/dir_commands.h"

#include <cstdio>

#include "config/config_block.h"
#include "logs/transfer_logs.h"
#include "platform/dosfile.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"
#include "sdos/common.h"

namespace {

constexpr int kWidth = 77;  // columns of the work area
constexpr uint8_t kGreen = 2, kCyan = 3, kMagenta = 5, kGrey = 7, kYellow = 14, kWhite = 15;
constexpr uint8_t kDoubleLine = 205;

struct DirListing {
    bool pause = false, wide = false, times = false, fancy = false;
    char drive = 'C';
    DosSearchRec rec;
    bool open = false;  // rec holds an entry not yet shown
    uint16_t pageLines = 0;
    uint16_t entries = 0;
};
DirListing Dir;

void CloseSearch() {
    if (Dir.open) DosFindClose(&Dir.rec);
    Dir.open = false;
}

void Advance() {
    Dir.open = DosFindNext(&Dir.rec);
}

// Takes the first occurrence of an option out of the argument.
bool TakeOption(std::string* arg, std::string_view option) {
    const size_t at = arg->find(option);
    if (at == std::string::npos) return false;
    arg->erase(at, option.size());
    return true;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string RightAligned(int64_t value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(value));
    return buf;
}

void PadTo(int column) {
    while (WhereX() < column) WriteChar(' ');
}

bool Skipped(uint8_t attr) {
    return (attr & (AttrHidden | AttrSystem | AttrVolume)) != 0;
}

// The colour of a name in a fancy listing: programs white, archives yellow.
bool NameColour(const std::string& ext, uint8_t* colour) {
    static constexpr const char* kArchives[] = {"ARJ", "ZIP", "LZH", "ZOO", "ARC"};
    const std::string e = SdosUpper(ext);
    if (e == "EXE" || e == "COM") {
        *colour = kWhite;
        return true;
    }
    for (const char* a : kArchives) {
        if (e == a) {
            *colour = kYellow;
            return true;
        }
    }
    return false;
}

void Colour(uint8_t colour) {
    if (Dir.fancy) TextColor(colour);
}

void DoubleLine() {
    TextColor(kWhite);
    WriteText(std::string(kWidth, static_cast<char>(kDoubleLine)));
    TextColor(kGrey);
}

void SplitName(const std::string& full, std::string* name, std::string* ext) {
    const size_t dot = full.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        *name = full;
        ext->clear();
    } else {
        *name = full.substr(0, dot);
        *ext = full.substr(dot + 1);
    }
}

void LongEntry(const DosSearchRec& e) {
    const bool isDir = (e.attr & AttrDirectory) != 0;
    if (isDir) {
        Colour(kMagenta);
        WriteText(e.name.substr(0, 12));
        PadTo(14);
        WriteText("<DIR>     ");
    } else {
        std::string name, ext;
        SplitName(e.name, &name, &ext);
        uint8_t c;
        if (Dir.fancy && NameColour(ext, &c)) TextColor(c);
        WriteText(name.substr(0, 8));
        PadTo(10);
        std::string e3 = ext.substr(0, 3);
        e3.resize(3, ' ');
        WriteText(e3 + " ");
        Colour(kYellow);
        WriteText(RightAligned(e.size, 8) + "  ");
        ++Dir.entries;
    }
    const DosDateTime t = UnpackDosDateTime(e.time);
    Colour(kGreen);
    char date[40];
    std::snprintf(date, sizeof date, "%2d-%02d-%d  ", t.month, t.day, t.year - 1900);
    WriteText(date);
    const bool pm = t.hour >= 13;
    std::snprintf(date, sizeof date, "%2d:%02d%c", pm ? t.hour - 12 : t.hour, t.minute,
                  pm ? 'p' : 'a');
    WriteText(date);
    Colour(kCyan);
    WriteText(" ");
    if (!isDir && Dir.times) WriteText(SdosTransferTime(e.size));
    WriteLn();
    Colour(kGrey);
}

void WideEntry(const DosSearchRec& e) {
    const bool isDir = (e.attr & AttrDirectory) != 0;
    std::string name, ext;
    if (e.name == "." || e.name == "..") {
        name = e.name;
    } else {
        SplitName(e.name, &name, &ext);
    }
    uint8_t c;
    if (Dir.fancy && isDir)
        TextColor(kMagenta);
    else if (Dir.fancy && NameColour(ext, &c))
        TextColor(c);
    name = name.substr(0, 8);
    name.resize(9, ' ');
    WriteText(name);
    ext = ext.substr(0, 3);
    ext.resize(WhereX() < 70 ? 6 : 3, ' ');
    WriteText(ext);
    if (WhereX() > 72) WriteLn();
    ++Dir.entries;
    Colour(kGrey);
}

void Totals() {
    if (Dir.fancy) {
        DoubleLine();
    }
    WriteLn(RightAligned(Dir.entries, 9) + " File(s)" +
            RightAligned(DosDiskFree(Dir.drive - 'A' + 1), 10) + " bytes free");
    WriteLn();
    CloseSearch();
    SdosFinish();
}

}  // namespace

void SdosDirReset() {
    CloseSearch();
    Dir = DirListing{};
}

std::string SdosVolumeLabel(char drive) {
    std::string label;
    if (!DosVolumeLabel(drive - 'A' + 1, &label)) return "";
    std::string out;
    for (char c : label)
        if (c != '.') out += c;
    return out;
}

std::string SdosTransferTime(int64_t size) {
    return EstimateText(size);
}

void SdosDir(std::string_view argText) {
    SdosDirReset();
    std::string arg(argText);
    Dir.pause = CfgByte(CfgSdosDirPaged) != 0;
    Dir.wide = CfgByte(CfgSdosDirWide) != 0;
    Dir.times = CfgByte(CfgSdosDirTimes) != 0;
    Dir.fancy = CfgByte(CfgSdosFancyDir) != 0;
    if (TakeOption(&arg, "/P")) Dir.pause = true;
    if (TakeOption(&arg, "/W")) Dir.wide = true;
    if (TakeOption(&arg, "/T")) Dir.times = true;
    const SdosPath p = ResolveSdosPath(Trim(arg));
    Dir.drive = p.drive;
    std::string label = SdosVolumeLabel(p.drive);
    std::string dir = p.dir.size() > 1 ? p.dir.substr(0, p.dir.size() - 1) : p.dir;
    if (Dir.fancy) {
        ClearWorkArea();
        TextColor(kCyan);
        std::string path = ("Path: " + std::string(1, p.drive) + ":" + dir).substr(0, 55);
        std::string vol = ("Volume: " + label).substr(0, kWidth - path.size());
        WriteText(path + std::string(kWidth - path.size() - vol.size(), ' ') + vol);
        DoubleLine();
        Dir.pageLines = 2;
    } else {
        WriteLn();
        WriteLn(" Volume in drive " + std::string(1, p.drive) + " is " + label);
        WriteLn(" Directory of  " + std::string(1, p.drive) + ":" + dir);
        WriteLn();
        Dir.pageLines = 3;
    }
    Dir.entries = 0;
    Dir.open = DosFindFirst(p.Full(), AttrAnyFile, &Dir.rec);
    if (!Dir.open) {
        SdosMessage("File not found");
        return;
    }
    SetSdosPending(Dir.wide ? SdosDirWide : SdosDirEntry);
}

void SdosDirEntryStep() {
    if (Dir.pause && Dir.pageLines == SdosRows() - 1) {
        Dir.pageLines = 0;
        SdosShowPager("[C]ontinue or [S]top ? ");
        SetSdosPending(SdosDirPager);
        return;
    }
    // One shown entry a step; hidden and system entries pass uncounted.
    while (Dir.open && Skipped(Dir.rec.attr)) Advance();
    if (!Dir.open) {
        Totals();
        return;
    }
    ++Dir.pageLines;
    LongEntry(Dir.rec);
    Advance();
    while (Dir.open && Skipped(Dir.rec.attr)) Advance();
    if (!Dir.open) Totals();
}

void SdosDirPagerStep() {
    switch (SdosPagerAnswer()) {
        case 1:
            SetSdosPending(SdosDirEntry);
            break;
        case 2:
            CloseSearch();
            SdosFinish();
            break;
        default:
            break;
    }
}

void SdosDirWideStep() {
    for (; Dir.open; Advance()) {
        if (!Skipped(Dir.rec.attr)) WideEntry(Dir.rec);
    }
    if (WhereX() != 1) WriteLn();
    Totals();
}

void SdosVol(std::string_view arg) {
    const char drive = arg.size() == 2 && arg[1] == ':' ? arg[0] : Sdos.Drive;
    std::string label;
    if (drive >= 'A' && drive <= 'Z' && DosVolumeLabel(drive - 'A' + 1, &label)) {
        WriteLn(" Volume in drive " + std::string(1, drive) + " is " + SdosVolumeLabel(drive));
    } else {
        WriteLn("Invalid drive or no volume label.");
    }
    WriteLn();
}

void SdosCd(std::string_view argText) {
    std::string arg(argText);
    if (arg.empty() || (arg.size() == 2 && arg[1] == ':')) {
        const char drive = arg.empty() ? Sdos.Drive : arg[0];
        if (drive >= 'A' && drive <= 'Z')
            WriteLn(std::string(1, drive) + ":" + SdosDisplayDir(SdosDirOf(drive)));
        WriteLn();
        return;
    }
    if (arg.back() == '\\') arg.pop_back();
    char drive = Sdos.Drive;
    if (arg.size() >= 2 && arg[1] == ':') {
        drive = arg[0];
        arg.erase(0, 2);
    }
    std::string normal;
    bool ok = drive >= 'A' && drive <= 'Z';
    if (ok && !arg.empty() && arg[0] != '\\') arg = SdosDirOf(drive) + "\\" + arg;
    // A directory test of our own: an empty directory has no entries to
    // find, and ".." must not climb above a drive's root.
    ok = ok && SdosNormalDir(arg, &normal) &&
         DosIsDirectory(std::string(1, drive) + ":" + normal + "\\");
    if (!ok) {
        WriteLn("Invalid drive or path.");
    } else {
        SdosDirOf(drive) = normal;
    }
    WriteLn();
}

void SdosMd(std::string_view arg) {
    const SdosPath p = ResolveSdosPath(arg);
    if (p.name == "*.*") {
        SdosMessage("Directory already exists!");
        return;
    }
    if (DosMkDir(p.Full()))
        WriteLn();
    else
        SdosMessage("Operation failed.");
}

void SdosRd(std::string_view arg) {
    SdosPath p = ResolveSdosPath(arg);
    DosSearchRec rec;
    int files = 0;
    if (DosFindFirst(p.Full(), AttrAnyFile, &rec)) {
        do {
            if ((rec.attr & (AttrDirectory | AttrVolume)) == 0) ++files;
        } while (files == 0 && DosFindNext(&rec));
        DosFindClose(&rec);
    }
    if (files > 0) {
        SdosMessage("Directory is not empty!");
        return;
    }
    p.dir.pop_back();
    if (p.dir.empty()) {
        SdosMessage("Invalid directory name!");
        return;
    }
    if (DosRmDir(p.Prefix()))
        WriteLn();
    else
        SdosMessage("Operation failed.");
}

void SdosFree(std::string_view arg) {
    const char drive = arg.size() >= 2 && arg[1] == ':' ? arg[0] : Sdos.Drive;
    const int64_t free = drive >= 'A' && drive <= 'Z' ? DosDiskFree(drive - 'A' + 1) : -1;
    WriteLn("There are " + std::to_string(free) + " bytes free on drive " + std::string(1, drive) +
            ".");
    WriteLn();
}

void SdosCls(std::string_view) {
    ClearWorkArea();
}
