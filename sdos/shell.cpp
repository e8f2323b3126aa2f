#include "sdos/shell.h"

#include <algorithm>
#include <cctype>

#include "config/config_block.h"
#include "config/startup.h"
#include "config/run.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"
#include "sdos/dir_commands.h"
#include "sdos/file_commands.h"
#include "sdos/viewers.h"

namespace {

constexpr char kHelpFile[] = "KOBALIN.HLP";
constexpr uint16_t kDefaultBufferSize = 3584;

void SdosHelp(std::string_view arg);

struct SdosCommand {
    const char* word;
    void (*handler)(std::string_view arg);
};

// Compared whole and in this order.
constexpr SdosCommand kCommands[] = {
    {"VOL", SdosVol},       {"DIR", SdosDir},         {"ATTRIB", SdosAttrib},
    {"TYPE", SdosType},     {"CD", SdosCd},           {"CHDIR", SdosCd},
    {"DEL", SdosDel},       {"ERASE", SdosDel},       {"MD", SdosMd},
    {"MKDIR", SdosMd},      {"RD", SdosRd},           {"RMDIR", SdosRd},
    {"REN", SdosRen},       {"RENAME", SdosRen},      {"FREE", SdosFree},
    {"HELP", SdosHelp},     {"CLS", SdosCls},         {"COPY", SdosCopy},
    {"SIZE", SdosSize},     {"DELNUL", SdosDelNul},   {"ZIPVIEW", SdosZipView},
    {"DEBUG", SdosDebug},   {"BROWSE", SdosBrowse},
};

// Indexed by step code.
void (*const kSteps[])() = {
    nullptr,
    SdosDirEntryStep,
    SdosDelAnswerStep,
    SdosDelFileStep,
    SdosTypePageStep,
    SdosTypePagerStep,
    SdosDirPagerStep,
    SdosDirWideStep,
    SdosCopyBlockStep,
    SdosCopyConStep,
    SdosDelNulAnswerStep,
    SdosDelNulFileStep,
    SdosDebugStep,
    SdosBrowseStep,
};
static_assert(sizeof kSteps / sizeof kSteps[0] == SdosBrowseKey + 1);

constexpr const char* kHelpList[] = {
    "Help is available on the following commands:",
    "    CLS      HELP        d:       CD       DIR      VOL      DEL",
    "    ERASE    CHDIR       RMDIR    MKDIR    RD       MD       TYPE",
    "    ATTRIB   COPY        REN      RENAME   FREE     SIZE     DELNUL",
    "    ZIPVIEW  DEBUG       BROWSE",
    "",
    "To get help on a certain command, use \"HELP <command name>\"",
    "",
};

void SdosHelp(std::string_view arg) {
    if (arg.empty()) {
        for (const char* line : kHelpList) WriteLn(line);
        return;
    }
    // From the process's directory: SDOS's own directory is the operator's.
    DosFile f;
    if (!DosOpen(&f, kHelpFile, DosReadOnly)) {
        WriteLn("Cannot open help file.");
        WriteLn();
        WriteLn();
        return;
    }
    WriteLn();
    bool on = false, found = false;
    std::string line;
    while (DosReadLine(&f, &line, 255)) {
        if (!line.empty() && line[0] == ':') {
            on = SdosUpper(line.substr(1)) == arg;
            found = found || on;
        } else if (on) {
            WriteLn(line);
        }
    }
    DosClose(&f);
    if (!found) WriteLn("Could not find information on that command.");
    WriteLn();
}

bool IsDriveWord(const std::string& w) {
    return w.size() == 2 && w[0] >= 'A' && w[0] <= 'Z' && w[1] == ':';
}

std::string Trimmed(std::string_view s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return "";
    size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

}  // namespace

void SdosReset() {
    SdosDirReset();
    SdosFileCommandsReset();
    SdosViewersReset();
    Sdos = SdosState{};
    SetSdosPending(SdosIdle);
    const char drive = DosCurrentDrive();
    Sdos.Drive = drive >= 'A' && drive <= 'Z' ? drive : 'C';
    std::string dir;
    if (!SdosNormalDir(DosCurrentDir(), &dir)) dir.clear();
    SdosDirOf(Sdos.Drive) = dir;
    uint16_t size = CfgWord(CfgSdosBufferSize);
    Sdos.Buffer.assign(size != 0 ? size : kDefaultBufferSize, 0);
}

void SdosFunctionKey() {
    const bool again = OperatorMenu.ActiveFunction == FunctionSdos;
    SendActivityCode(ActivitySdos);
    SetActiveFunction(FunctionSdos);
    SdosOpen(again);
}

void SdosOpen(bool again) {
    if (again) {
        SdosReplay();
        return;
    }
    Sdos.Line.clear();
    ClearWorkArea();
    ShowSdosPrompt();
}

void SdosReplay() {
    const size_t n = Sdos.Line.size(), m = Sdos.PrevLine.size();
    if (m <= n) return;
    const std::string prev = Sdos.PrevLine;
    // From the last typed position on, not the next: D then DIR gives DDIR.
    for (size_t i = std::max<size_t>(n, 1); i <= m; ++i) {
        SdosEditorKey(static_cast<uint8_t>(prev[i - 1]));
    }
}

void SdosEditorKey(uint8_t c) {
    if (c == 0) return;
    const uint8_t attr = TextAttr();
    switch (c) {
        case '\b':
            if (!Sdos.Line.empty()) {
                Sdos.Line.pop_back();
                WriteText("\b  \b\b");
            }
            break;
        case '\r':
            Sdos.PrevLine = Sdos.Line;
            SdosOutputColour();
            RunSdosLine(Sdos.Line);
            if (OperatorMenu.SdosPending == SdosIdle) ShowSdosPrompt();
            break;
        case 3:
            SdosColour(CfgByte(CfgColourSdosTyped));
            WriteLn("^C");
            SdosOutputColour();
            ShowSdosPrompt();
            break;
        default:
            if (Sdos.Line.size() < kSdosLineMax) Sdos.Line += static_cast<char>(c);
            SdosColour(CfgByte(CfgColourSdosTyped));
            WriteChar(c);
            break;
    }
    WriteCursorMark();
    SetTextAttr(attr);
}

void SplitSdosLine(std::string_view line, std::string* word, std::string* arg) {
    const std::string t = Trimmed(line);
    const size_t p = t.find_first_of("*.\\/ ");
    if (p == std::string::npos) {
        *word = t;
        arg->clear();
        return;
    }
    *word = t.substr(0, p);
    *arg = t[p] == ' ' ? t.substr(p + 1) : t.substr(p);
}

void RunSdosLine(std::string_view line) {
    std::string word, arg;
    SplitSdosLine(SdosUpper(line), &word, &arg);
    WriteLn(" ");
    for (const SdosCommand& row : kCommands) {
        if (word == row.word) {
            row.handler(arg);
            break;
        }
    }
    if (arg.empty() && IsDriveWord(word)) {
        // Not tested here: a command on a drive that is missing says so itself.
        Sdos.Drive = word[0];
        WriteLn();
    }
}

bool SdosStepPending() {
    return OperatorMenu.SdosPending >= SdosDirEntry && OperatorMenu.SdosPending <= SdosLastStep;
}

void SdosStep() {
    const uint8_t attr = TextAttr();
    SdosOutputColour();
    const uint8_t code = OperatorMenu.SdosPending;
    if (code < sizeof kSteps / sizeof kSteps[0] && kSteps[code] != nullptr) kSteps[code]();
    SetTextAttr(attr);
}

void SdosPoll() {
    constexpr uint64_t kMostUs = 2000;
    constexpr int kMostSteps = 1024;
    const uint64_t start = MonotonicUs();
    const uint64_t budget = std::min(kMostUs, (start - std::min(start, Sdos.LastPollUs)) / 10);
    SdosStep();
    for (int n = 1; n < kMostSteps && SdosStepPending() &&
                    !SdosWaitsForKey(OperatorMenu.SdosPending) && MonotonicUs() - start < budget;
         ++n)
        SdosStep();
    Sdos.LastPollUs = MonotonicUs();
}

bool SdosWaitsForKey(uint8_t code) {
    switch (code) {
        case SdosDelAnswer:
        case SdosTypePager:
        case SdosDirPager:
        case SdosCopyConKey:
        case SdosDelNulAnswer:
        case SdosDebugKey:
        case SdosBrowseKey:
            return true;
        default:
            return false;
    }
}

const OperatorFunctionRow kSdosRow = {
    .function = FunctionSdos,
    .scan = ScanF3,
    .activity = ActivitySdos,
    .open = SdosOpen,
    .key =
        [](uint16_t key) {
            if (key < kExtendedKey) SdosEditorKey(static_cast<uint8_t>(key));
        },
    .stepFirst = SdosDirEntry,
    .stepLast = SdosLastStep,
    .step = [](uint8_t) { SdosPoll(); },
};
