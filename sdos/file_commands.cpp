#include "sdos/file_commands.h"

#include <cstdio>

#include "config/config_block.h"
#include "platform/dosfile.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"
#include "sdos/common.h"
#include "zmodem/receiver.h"

namespace {

constexpr uint32_t kNothingRead = UINT32_MAX;  // the read position before the first read
constexpr size_t kAnswerMax = 20;
constexpr size_t kConLineMax = 130;
constexpr uint8_t kCtrlZ = 26, kEscape = 27;

struct TypeState {
    DosFile file;
    uint32_t pos = kNothingRead;  // 1-based in the buffer
    size_t count = 0;             // bytes of the last block read
};

struct CopyState {
    DosFile source, target;
    std::string targetName;
    int64_t total = 0;
    std::string line;  // COPY CON: the line being typed
};

// Shared by DEL and DELNUL: only one of them can be pending.
struct DeleteState {
    std::string prefix;
    DosSearchRec rec;
    bool open = false;
    bool zeroOnly = false;
    uint16_t deleted = 0;
    std::string answer;
};

struct FileCommandsState {
    TypeState type;
    CopyState copy;
    DeleteState del;
};
FileCommandsState Files;

bool HasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

std::string RightAligned(int64_t value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(value));
    return buf;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

void CloseIfOpen(DosFile* f) {
    if (f->fd >= 0) DosClose(f);
}

// Name without its extension, and the extension with its dot.
void SplitAtDot(const std::string& full, std::string* name, std::string* ext) {
    const size_t dot = full.rfind('.');
    *name = dot == std::string::npos ? full : full.substr(0, dot);
    *ext = dot == std::string::npos ? "" : full.substr(dot);
}

// The two words of COPY and REN; false after the message when one is
// missing or holds a wildcard.
bool SplitPair(std::string_view arg, const char* wildcardMessage, std::string* s, std::string* t) {
    SdosSplitTwo(arg, s, t);
    if (s->empty() || t->empty()) {
        SdosMessage("Invalid number of parameters.");
        return false;
    }
    if (HasWildcard(*s) || HasWildcard(*t)) {
        SdosMessage(wildcardMessage);
        return false;
    }
    return true;
}

// Source and target of COPY and REN; false after the message when they are
// one file or either names a directory.
bool ResolvePair(const std::string& s, const std::string& t, const char* sameMessage,
                 const char* wildcardMessage, SdosPath* sp, SdosPath* tp) {
    *sp = ResolveSdosPath(s);
    *tp = ResolveSdosPath(t);
    // Two spellings of one file are one file: creating the target would empty it.
    if ((sp->drive == tp->drive && sp->dir == tp->dir && sp->name == tp->name) ||
        DosSameEntry(sp->Full(), tp->Full())) {
        SdosMessage(sameMessage);
        return false;
    }
    if (sp->name.find('*') != std::string::npos || tp->name.find('*') != std::string::npos) {
        SdosMessage(wildcardMessage);
        return false;
    }
    return true;
}

// ---- TYPE ----

bool TypeAtEnd() {
    TypeState& t = Files.type;
    return t.pos != kNothingRead && t.pos > t.count && DosTell(&t.file) >= DosFileSize(&t.file);
}

// The next byte, reading a buffer when the last is used up; false at the end.
bool TypeNextByte(uint8_t* b) {
    TypeState& t = Files.type;
    if (t.pos == kNothingRead || t.pos > Sdos.Buffer.size()) {
        size_t got = 0;
        if (!DosRead(&t.file, Sdos.Buffer.data(), Sdos.Buffer.size(), &got)) got = 0;
        t.count = got;
        t.pos = 1;
    }
    if (t.pos > t.count) return false;
    *b = Sdos.Buffer[t.pos++ - 1];
    return true;
}

void TypeEnd() {
    CloseIfOpen(&Files.type.file);
    SdosFinish();
}

// ---- COPY ----

void CopyEnd(bool failed) {
    CloseIfOpen(&Files.copy.source);
    CloseIfOpen(&Files.copy.target);
    if (failed) {
        // What was written is not the file: take it away again.
        DosDelete(Files.copy.targetName);
        GotoXY(1, WhereY());
        ClrEol();
        WriteLn("Error writing output file.");
    }
}

// ---- DEL and DELNUL ----

bool Matches(const DosSearchRec& rec) {
    return SdosDeletable(rec.name, rec.attr) && (!Files.del.zeroOnly || rec.size == 0);
}

void DeleteClose() {
    if (Files.del.open) DosFindClose(&Files.del.rec);
    Files.del.open = false;
}

void DeleteStart(std::string_view arg, bool zeroOnly) {
    DeleteClose();
    const SdosPath p = ResolveSdosPath(arg);
    DeleteState& d = Files.del;
    d.zeroOnly = zeroOnly;
    uint32_t count = 0;
    int64_t bytes = 0;
    d.open = DosFindFirst(p.Full(), AttrArchive, &d.rec);
    for (; d.open; d.open = DosFindNext(&d.rec)) {
        if (!Matches(d.rec)) continue;
        ++count;
        bytes += d.rec.size;
    }
    if (count == 0) {
        SdosMessage("No files match specification!");
        return;
    }
    const uint16_t allowance = CfgWord(CfgSdosMaxDelete);
    if (!zeroOnly && count > allowance) {
        WriteLn("Exceeds maximum deletion allowance (set by KOCONFIG.EXE)");
        WriteLn("You tried to delete " + std::to_string(count) + " files.");
        WriteLn("Maximum is " + std::to_string(allowance) + " files.");
        WriteLn();
        return;
    }
    if (zeroOnly)
        WriteLn(std::to_string(count) + " zero-length files(s) will be erased.");
    else
        WriteLn(std::to_string(count) + " files(s) consuming " + std::to_string(bytes) +
                " bytes will be erased.");
    WriteText("Continue with deletion (Y/N) ? ");
    WriteCursorMark();
    d.answer.clear();
    d.prefix = p.Prefix();
    d.deleted = 0;
    d.open = DosFindFirst(p.Full(), AttrArchive, &d.rec);
    SetSdosPending(zeroOnly ? SdosDelNulAnswer : SdosDelAnswer);
}

void DeleteAnswer(bool echoPastLimit) {
    uint8_t c, scan;
    if (!SdosStepKey(&c, &scan) || c == 0) return;
    DeleteState& d = Files.del;
    if (c == kEscape) {
        WriteLn(" ");
        WriteLn();
        DeleteClose();
        SdosFinish();
    } else if (c == '\b') {
        if (!d.answer.empty()) {
            d.answer.pop_back();
            WriteText("\b  \b\b");
            WriteCursorMark();
        }
    } else if (c == '\r') {
        WriteText(" ");
        if (SdosUpper(d.answer) == "Y") {
            WriteLn();
            WriteText(" 0 Files deleted.\r");
            SetSdosPending(d.zeroOnly ? SdosDelNulFile : SdosDelFile);
        } else {
            WriteLn();
            WriteLn();
            DeleteClose();
            SdosFinish();
        }
    } else if (d.answer.size() < kAnswerMax) {
        d.answer += static_cast<char>(c);
        WriteChar(c);
        WriteCursorMark();
    } else if (echoPastLimit) {
        WriteChar(c);
        WriteCursorMark();
    }
}

void DeleteOne() {
    DeleteState& d = Files.del;
    if (d.open && Matches(d.rec)) {
        DosDelete(d.prefix + d.rec.name);
        ++d.deleted;
        WriteText(RightAligned(d.deleted, 2) + " files deleted.\r");
    }
    if (d.open) d.open = DosFindNext(&d.rec);
    if (!d.open) {
        WriteLn();
        WriteLn();
        SdosFinish();
    }
}

}  // namespace

void SdosFileCommandsReset() {
    CloseIfOpen(&Files.type.file);
    CloseIfOpen(&Files.copy.source);
    CloseIfOpen(&Files.copy.target);
    DeleteClose();
    Files = FileCommandsState{};
}

void SdosSplitTwo(std::string_view arg, std::string* source, std::string* target) {
    source->clear();
    target->clear();
    const size_t space = arg.find(' ');
    for (size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == ' ') continue;
        (space == std::string_view::npos || i < space ? source : target)->push_back(arg[i]);
    }
}

bool SdosDeletable(const std::string& name, uint8_t attr) {
    if ((attr & ~AttrArchive) != 0) return false;
    // The receiver keeps the name cut to 20 characters: a longer name that
    // begins with it may be the file being received, so it is spared too.
    const std::string receiving = SdosUpper(ReceivingName());
    if (receiving.empty()) return true;
    const std::string upper = SdosUpper(name);
    if (upper == receiving) return false;
    return !(receiving.size() >= 20 && upper.compare(0, receiving.size(), receiving) == 0);
}

void SdosAttrib(std::string_view argText) {
    static constexpr struct {
        const char* option;
        uint8_t bit;
        bool set;
    } kOptions[] = {
        {"+R", AttrReadOnly, true}, {"-R", AttrReadOnly, false}, {"+A", AttrArchive, true},
        {"-A", AttrArchive, false}, {"+S", AttrSystem, true},    {"-S", AttrSystem, false},
        {"+H", AttrHidden, true},   {"-H", AttrHidden, false},
    };
    std::string arg(argText);
    uint8_t setBits = 0, clearBits = 0;
    for (const auto& o : kOptions) {
        const size_t at = arg.find(o.option);
        if (at == std::string::npos) continue;
        arg.erase(at, 2);
        // The minus form is taken second, so it wins.
        if (o.set) {
            setBits |= o.bit;
        } else {
            clearBits |= o.bit;
            setBits &= static_cast<uint8_t>(~o.bit);
        }
    }
    const SdosPath p = ResolveSdosPath(Trim(arg));
    DosSearchRec rec;
    bool any = false;
    for (bool ok = DosFindFirst(p.Full(), AttrAnyFile, &rec); ok; ok = DosFindNext(&rec)) {
        if ((rec.attr & (AttrVolume | AttrDirectory)) != 0) continue;
        const std::string full = p.Prefix() + rec.name;
        uint8_t attr = rec.attr;
        if ((setBits | clearBits) != 0) {
            attr = static_cast<uint8_t>((attr | setBits) & ~clearBits);
            DosSetAttr(full, attr);
            uint8_t now;
            if (DosGetAttr(full, &now)) attr = now;
        }
        std::string name, ext;
        SplitAtDot(rec.name, &name, &ext);
        // Long host names are cut to the columns.
        name = name.substr(0, 8);
        name.resize(9, ' ');
        ext = ext.substr(0, 5);
        ext.resize(6, ' ');
        std::string line = name + ext;
        if (attr & AttrArchive) line += "ARCHIVE  ";
        if (attr & AttrReadOnly) line += "READONLY ";
        if (attr & AttrHidden) line += "HIDDEN   ";
        if (attr & AttrSystem) line += "SYSTEM   ";
        WriteLn(line);
        any = true;
    }
    if (!any) WriteLn("No files match specification!");
    WriteLn();
}

void SdosType(std::string_view arg) {
    if (arg.empty()) {
        SdosMessage("Missing filespec.");
        return;
    }
    const SdosPath p = ResolveSdosPath(arg);
    if (HasWildcard(p.name)) {
        SdosMessage("Invalid filespec.");
        return;
    }
    TypeState& t = Files.type;
    CloseIfOpen(&t.file);
    if (!DosExists(p.Full()) || DosIsDirectory(p.Full())) {
        SdosMessage("File does not exist.");
        return;
    }
    // Read only: a read-only file can be looked at too.
    if (!DosOpen(&t.file, p.Full(), DosReadOnly)) {
        SdosMessage("Error while opening file.");
        return;
    }
    if (DosFileSize(&t.file) <= 0) {
        DosClose(&t.file);
        SdosMessage("File is zero-length.");
        return;
    }
    t.pos = kNothingRead;
    t.count = 0;
    SetSdosPending(SdosTypePage);
}

void SdosTypePageStep() {
    if (TypeAtEnd()) {
        WriteLn();
        TypeEnd();
        return;
    }
    ClearWorkArea();
    const int last = SdosRows();
    uint8_t b;
    while (WhereY() < last && TypeNextByte(&b)) {
        if (b == 7)
            WriteChar('.');
        else if (b != kCtrlZ)
            WriteChar(b);
    }
    if (WhereX() != 1) WriteLn();
    SdosShowPager("[C]ontinue or [S]top");
    SetSdosPending(SdosTypePager);
}

void SdosTypePagerStep() {
    switch (SdosPagerAnswer()) {
        case 1:
            SetSdosPending(SdosTypePage);
            break;
        case 2:
            TypeEnd();
            break;
        default:
            break;
    }
}

void SdosCopy(std::string_view arg) {
    std::string s, t;
    if (!SplitPair(arg, "SDOS cannot process wildcard copies.", &s, &t)) return;
    CopyState& c = Files.copy;
    CloseIfOpen(&c.source);
    CloseIfOpen(&c.target);
    if (s == "CON" || s == "CON:") {
        const SdosPath tp = ResolveSdosPath(t);
        if (tp.name.find('*') != std::string::npos) {
            SdosMessage("Invalid filename.");
            return;
        }
        if (!DosCreate(&c.target, tp.Full())) {
            SdosMessage("Error opening output file.");
            return;
        }
        c.targetName = tp.Full();
        c.line.clear();
        SetSdosPending(SdosCopyConKey);
        return;
    }
    SdosPath sp, tp;
    if (!ResolvePair(s, t, "File cannot be copied onto itself.",
                     "SDOS cannot process wildcard copies.", &sp, &tp))
        return;
    if (DosIsDirectory(sp.Full()) || !DosOpen(&c.source, sp.Full(), DosReadOnly)) {
        SdosMessage("Error opening input file.");
        return;
    }
    if (!DosCreate(&c.target, tp.Full())) {
        DosClose(&c.source);
        SdosMessage("Error opening output file.");
        return;
    }
    c.targetName = tp.Full();
    c.total = 0;
    WriteText("0 bytes copied\r");
    SetSdosPending(SdosCopyBlock);
}

void SdosCopyBlockStep() {
    CopyState& c = Files.copy;
    const size_t bufferSize = Sdos.Buffer.size();
    uint16_t block = CfgWord(CfgSdosCopyBlock);
    if (block > bufferSize) {
        block = static_cast<uint16_t>(bufferSize);
        CfgSetWord(CfgSdosCopyBlock, block);
    }
    if (block == 0) block = 1;  // a zero block would never end the copy
    size_t got = 0;
    if (!DosRead(&c.source, Sdos.Buffer.data(), block, &got)) got = 0;
    if (got > 0 && !DosWrite(&c.target, Sdos.Buffer.data(), got)) {
        CopyEnd(true);
        WriteLn();
        SdosFinish();
        return;
    }
    c.total += static_cast<int64_t>(got);
    WriteText(std::to_string(c.total) + " bytes copied.\r");
    if (got < block) {
        GotoXY(1, WhereY());
        WriteText("Copy completed.");
        ClrEol();
        WriteLn();
        WriteLn();
        CopyEnd(false);
        SdosFinish();
    }
}

void SdosCopyConStep() {
    uint8_t ch, scan;
    if (!SdosStepKey(&ch, &scan) || ch == 0) return;
    CopyState& c = Files.copy;
    switch (ch) {
        case '\b':
            if (!c.line.empty()) {
                WriteText("\b  \b\b");
                WriteCursorMark();
                c.line.pop_back();
            }
            return;
        case '\r': {
            WriteLn(" ");
            c.line += "\r\n";
            if (c.line.size() > kConLineMax) c.line.resize(kConLineMax);
            const bool ok = DosWrite(&c.target, c.line.data(), c.line.size());
            const bool end = c.line.find(static_cast<char>(kCtrlZ)) != std::string::npos;
            c.line.clear();
            if (!ok) {
                CopyEnd(true);
                WriteLn();
                SdosFinish();
            } else if (end) {
                WriteLn();
                CopyEnd(false);
                SdosFinish();
            } else {
                WriteCursorMark();
            }
            return;
        }
        case 3:
            WriteText("^C");
            CloseIfOpen(&c.target);
            DosDelete(c.targetName);
            SetSdosPending(SdosIdle);
            WriteLn();
            ShowSdosPrompt();
            return;
        default:
            break;
    }
    if (c.line.size() >= kSdosLineMax) return;
    if (ch == '\t' || ch > 18) {
        WriteChar(ch);
    } else {
        WriteChar('^');
        WriteChar(static_cast<uint8_t>(ch + 64));
    }
    c.line += static_cast<char>(ch);
    WriteCursorMark();
}

void SdosRen(std::string_view arg) {
    std::string s, t;
    if (!SplitPair(arg, "SDOS cannot process wildcard renames.", &s, &t)) return;
    SdosPath sp, tp;
    if (!ResolvePair(s, t, "File cannot be renamed to itself.",
                     "SDOS cannot process wildcard renames.", &sp, &tp))
        return;
    if (DosExists(tp.Full())) {
        SdosMessage("File \"" + tp.Full() + "\" already exists.");
    } else if (sp.drive != tp.drive) {
        SdosMessage("Cannot rename across drives.");
    } else if (!DosRename(sp.Full(), tp.Full())) {
        SdosMessage("Rename operation failed.");
    } else {
        SdosMessage(sp.Full() + " renamed to " + tp.Full() + ".");
    }
}

void SdosDel(std::string_view arg) {
    DeleteStart(arg, false);
}

void SdosDelNul(std::string_view arg) {
    DeleteStart(arg, true);
}

void SdosDelAnswerStep() {
    DeleteAnswer(true);
}

void SdosDelNulAnswerStep() {
    DeleteAnswer(false);
}

void SdosDelFileStep() {
    DeleteOne();
}

void SdosDelNulFileStep() {
    DeleteOne();
}

void SdosSize(std::string_view arg) {
    WriteLn();
    const SdosPath p = ResolveSdosPath(arg);
    DosSearchRec rec;
    int64_t count = 0, total = 0, diskette = 0, fixed = 0;
    for (bool ok = DosFindFirst(p.Full(), AttrAnyFile, &rec); ok; ok = DosFindNext(&rec)) {
        if ((rec.attr & (AttrVolume | AttrDirectory)) != 0) continue;
        ++count;
        total += rec.size;
        diskette += (rec.size + 1023) / 1024 * 1024;
        fixed += (rec.size + 2047) / 2048 * 2048;
    }
    WriteLn(RightAligned(total, 8) + " bytes in " + RightAligned(count, 5) + " file(s)");
    WriteLn(RightAligned(diskette, 8) + " bytes required on diskette(s)");
    WriteLn(RightAligned(fixed, 8) + " bytes required on fixed disk");
    WriteLn();
}
