#include "sdos/common.h"

#include <algorithm>
#include <cctype>

#include "config/config_block.h"
#include "config/run.h"
#include "config/startup.h"
#include "platform/dosfile.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"

SdosState Sdos;

std::string SdosUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool SdosNormalDir(std::string_view dir, std::string* normal) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&]() -> bool {
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(SdosUpper(part));
        }
        part.clear();
        return true;
    };
    for (char c : dir) {
        if (c == '\\' || c == '/') {
            if (!flush()) return false;
        } else {
            part += c;
        }
    }
    if (!flush()) return false;
    normal->clear();
    for (const std::string& p : parts) *normal += "\\" + p;
    return true;
}

std::string& SdosDirOf(char drive) {
    const int i = std::clamp(drive - 'A', 0, 25);
    if (!Sdos.DirPresent[i]) {
        Sdos.DirPresent[i] = true;
        Sdos.DirTable[i].clear();
    }
    return Sdos.DirTable[i];
}

std::string SdosDisplayDir(const std::string& normal) {
    return normal.empty() ? "\\" : normal;
}

void SdosColour(uint8_t value) {
    TextColor(value);
}

void SdosOutputColour() {
    SdosColour(CfgByte(CfgColourSdosOutput));
}

int SdosRows() {
    return Startup.WorkArea.bottom - Startup.WorkArea.top + 1;
}

void SdosMessage(std::string_view text) {
    WriteLn(text);
    WriteLn();
}

void ShowSdosPrompt() {
    const uint8_t attr = TextAttr();
    SdosColour(CfgByte(CfgColourSdosPrompt));
    const std::string& dir = SdosDirOf(Sdos.Drive);
    std::string prompt(1, Sdos.Drive);
    if (CfgByte(CfgSdosPromptPath) != 0) prompt += ":" + SdosDisplayDir(dir);
    WriteText(prompt + ">");
    Sdos.Line.clear();
    WriteCursorMark();
    SetTextAttr(attr);
}

void SdosFinish() {
    SetSdosPending(SdosIdle);
    ShowSdosPrompt();
}

SdosPath ResolveSdosPath(std::string_view argText) {
    SdosPath r;
    r.drive = Sdos.Drive;
    r.dir = SdosDirOf(r.drive) + "\\";
    std::string a(argText);
    if (a.empty()) return r;
    if (a.size() >= 2 && a.find(':') == 1) {
        r.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])));
        if (r.drive < 'A' || r.drive > 'Z') r.drive = Sdos.Drive;
        r.dir = SdosDirOf(r.drive) + "\\";
        a.erase(0, 2);
    }
    if (!a.empty() && a[0] == '\\') {
        r.dir = "\\";
        a.erase(0, 1);
    }
    const size_t last = a.rfind('\\');
    if (last != std::string::npos) {
        r.dir += a.substr(0, last + 1);
        a.erase(0, last + 1);
    }
    if (a.empty()) return r;
    DosSearchRec rec;
    bool isDir = false;
    if (a.find_first_of("*?") == std::string::npos &&
        DosFindFirst(r.Prefix() + a, AttrDirectory | AttrHidden | AttrSystem, &rec)) {
        do {
            if ((rec.attr & AttrDirectory) != 0 && SdosUpper(rec.name) == SdosUpper(a))
                isDir = true;
        } while (!isDir && DosFindNext(&rec));
        DosFindClose(&rec);
    }
    if (isDir)
        r.dir += a + "\\";
    else
        r.name = a;
    return r;
}

bool SdosStepKey(uint8_t* c, uint8_t* scan) {
    if (!KeyPressed()) return false;
    StampActivity();
    *c = ReadKey();
    *scan = 0;
    if (*c == 0 && KeyPressed()) *scan = ReadKey();
    return true;
}

void SdosShowPager(std::string_view text) {
    WriteText(text);
    WriteCursorMark();
}

int SdosPagerAnswer() {
    uint8_t c, scan;
    if (!SdosStepKey(&c, &scan)) return 0;
    const bool go = c == '\r' || c == 'C' || c == 'c';
    const bool stop = c == 'S' || c == 's';
    if (!go && !stop) return 0;
    GotoXY(1, WhereY());
    ClrEol();
    if (go) return 1;
    WriteLn();
    return 2;
}
