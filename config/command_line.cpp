#include "config/command_line.h"

#include <algorithm>
#include <cerrno>

#include "config/config_block.h"
#include "config/program_hooks.h"
#include "config/run.h"
#include "config/startup.h"
#include "config/words.h"
#include "platform/dosfile.h"

// Shared by both passes; listStack and listFilesOpened in it also carry the state of ReadListFile
// across its nested calls.
CommandLineState Cmd;

void CommandLineReset() {
    Cmd = CommandLineState{};
    if (Hooks.SetTelnet != nullptr) Hooks.SetTelnet(false);
    if (Hooks.SetIgnoreCarrier != nullptr) Hooks.SetIgnoreCarrier(false);
}

void CommandLineStart() {
    CommandLineReset();
    Cmd.HardFlow = FlowControl() == 1;
    Cmd.SoftFlow = FlowControl() == 2;
}

namespace {

using OptionAction = void (*)(std::string_view value, std::string_view rawValue);

// The word must be in upper case, since it is compared with upper-cased input. The handler gets
// the following word twice, upper-cased and as typed; entries with takesValue false are called
// even when nothing follows.
struct OptionEntry {
    const char* word;
    bool takesValue;
    OptionAction apply;
};

// Keeps the low 16 bits without a message: 65537 becomes 1 and -1 becomes 65535.
uint16_t Low16(std::string_view v) {
    return static_cast<uint16_t>(ParseNumber(v));
}
uint8_t Low8(std::string_view v) {
    return static_cast<uint8_t>(ParseNumber(v));
}

void SetIrq(std::string_view v, std::string_view) {
    CfgSetWord(CfgComPort, 5);
    if (Hooks.SetFifthPortIrq != nullptr) Hooks.SetFifthPortIrq(Low8(v));
}
void SetAddr(std::string_view v, std::string_view) {
    CfgSetWord(CfgComPort, 5);
    if (Hooks.SetFifthPortBase != nullptr) Hooks.SetFifthPortBase(Low16(v));
}
// A speed is a 16-bit setting: 115200, the usual speed of a Linux serial
// port, would silently run the line at its low 16 bits (49664), so the
// cut is named.
uint16_t SpeedValue(const char* word, std::string_view v) {
    const int32_t value = ParseNumber(v);
    const uint16_t kept = static_cast<uint16_t>(value);
    if (value < 0 || value > 0xFFFF)
        Cmd.IgnoredWords.push_back("kobalin: " + std::string(word) + " " + std::to_string(value) +
                                   " is beyond 65535: taken as " + std::to_string(kept));
    return kept;
}

void SetSpeed(std::string_view v, std::string_view) {
    CfgSetWord(CfgComSpeed, SpeedValue("SPEED", v));
}
void SetPort(std::string_view v, std::string_view) {
    CfgSetWord(CfgComPort, Low16(v));
}
void SetInSize(std::string_view v, std::string_view) {
    CfgSetWord(CfgInBufSize, Low16(v));
}
void SetOutSize(std::string_view v, std::string_view) {
    CfgSetWord(CfgOutBufSize, Low16(v));
}
void SetLock(std::string_view v, std::string_view) {
    CfgSetWord(CfgLockSpeed, SpeedValue("/LOCK", v));
}

// "/DORINFO 3" gives FILEDE3.TXT; 0 or text that is no number gives FILEDESC.TXT. Only the bare
// name is kept here, as ParseCommandWords puts the work path in front once the first pass is over.
void SetDorinfo(std::string_view v, std::string_view) {
    Cmd.NodeNumber = Low8(v);
    Cmd.DescFileName =
        Cmd.NodeNumber == 0 ? "FILEDESC.TXT" : "FILEDE" + std::to_string(Cmd.NodeNumber) + ".TXT";
}

void SetWorkPath(std::string_view v, std::string_view) {
    std::string path(v);
    // Callers append a file name directly to the path, so it has to end in a separator. An empty
    // path stays empty, as a lone "\\" would mean the root.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    CfgSetText(CfgWorkPath, 128, path);
}

void SetDelay(std::string_view v, std::string_view) {
    CfgSetByte(CfgExitDelay, Low8(v));
}
// May be given several times; the names keep their order, ahead of the default description file
// that ParseCommandWords adds last.
void AddDescFile(std::string_view v, std::string_view) {
    Cmd.DescFileList.emplace_back(v);
}

void SetLine(std::string_view, std::string_view raw) {
    Cmd.Line = std::string(raw);
    CfgSetWord(CfgComPort, 5);
    if (Hooks.SetLine != nullptr) Hooks.SetLine(Cmd.Line);
}

void TelnetWord(std::string_view, std::string_view) {
    if (Hooks.SetTelnet != nullptr) Hooks.SetTelnet(true);
}
void NoCarrierWord(std::string_view, std::string_view) {
    Cmd.NoCarrier = true;
    if (Hooks.SetIgnoreCarrier != nullptr) Hooks.SetIgnoreCarrier(true);
}
void EscAllWord(std::string_view, std::string_view) {
    Cmd.EscapeAll = true;
}

void SendWord(std::string_view, std::string_view) {
    SetSendMode(true);
    Cmd.CommandWord = "SZ";
}
void ReceiveWord(std::string_view, std::string_view) {
    SetReceiveMode(true);
    Cmd.CommandWord = "RZ";
}
void SoftWord(std::string_view, std::string_view) {
    Cmd.SoftFlow = true;
}
void HardWord(std::string_view, std::string_view) {
    Cmd.HardFlow = true;
}
void NoLogWord(std::string_view, std::string_view) {
    Cmd.NoMainLog = true;
}
void MonoWord(std::string_view, std::string_view) {
    ApplyMonochromeColours();
}
void TurboWord(std::string_view, std::string_view) {
    CfgSetByte(CfgTurboAllowed, 1);
}
void NbsWord(std::string_view, std::string_view) {
    CfgSetByte(CfgBigBlockAllowed, 0);
}
void NoSblWord(std::string_view, std::string_view) {
    Cmd.SendBigList = false;
}
void NoRblWord(std::string_view, std::string_view) {
    Cmd.ReceiveBigList = false;
}
void FileLogWord(std::string_view, std::string_view) {
    Cmd.FileListLog = true;
}
void NoPageWord(std::string_view, std::string_view) {
    CfgSetByte(CfgPageAllowed, 0);
}
void SnowWord(std::string_view, std::string_view) {
    SetSnowCheck();
}
void TallWord(std::string_view, std::string_view) {
    CfgSetByte(CfgTallScreen, 1);
}
void DszLogWord(std::string_view, std::string_view) {
    CfgSetByte(CfgDszLogEnabled, 1);
}
void ResumeRecvOn(std::string_view, std::string_view) {
    CfgSetByte(CfgResumeReceive, 1);
}
void ResumeRecvOff(std::string_view, std::string_view) {
    CfgSetByte(CfgResumeReceive, 0);
}
void ResumeSendOn(std::string_view, std::string_view) {
    CfgSetByte(CfgResumeSend, 1);
}
void ResumeSendOff(std::string_view, std::string_view) {
    CfgSetByte(CfgResumeSend, 0);
}

// In table order; every matching entry is applied.
constexpr OptionEntry kOptions[] = {
    {"IRQ", true, SetIrq},
    {"ADDR", true, SetAddr},
    {"BAUD", true, SetSpeed},
    {"SPEED", true, SetSpeed},
    {"PORT", true, SetPort},
    {"/INSIZE", true, SetInSize},
    {"/OUTSIZE", true, SetOutSize},
    {"/LOCK", true, SetLock},
    {"/DORINFO", true, SetDorinfo},
    {"/KOPATH", true, SetWorkPath},
    {"/DELAYTIME", true, SetDelay},
    {"/DT", true, SetDelay},
    {"/FILEDESC", true, AddDescFile},
    {"/LINE", true, SetLine},
    {"/TELNET", false, TelnetWord},
    {"/ESCALL", false, EscAllWord},
    {"/NOCARRIER", false, NoCarrierWord},
    {"SZ", false, SendWord},
    {"RZ", false, ReceiveWord},
    {"/SOFT", false, SoftWord},
    {"/HARD", false, HardWord},
    {"/NOLOG", false, NoLogWord},
    {"/M", false, MonoWord},
    {"/KOTURBO", false, TurboWord},
    {"/KOT", false, TurboWord},
    {"/NBS", false, NbsWord},
    {"/NOSBL", false, NoSblWord},
    {"/NORBL", false, NoRblWord},
    {"/FL", false, FileLogWord},
    {"/NOPAGE", false, NoPageWord},
    {"/CHECKSNOW", false, SnowWord},
    {"/EGA", false, TallWord},
    {"/VGA", false, TallWord},
    {"/DL", false, DszLogWord},
    {"/RR+", false, ResumeRecvOn},
    {"/RR-", false, ResumeRecvOff},
    {"/SR+", false, ResumeSendOn},
    {"/SR-", false, ResumeSendOff},
};

// Words without a slash that are never files ("FOSSIL" is accepted and does nothing).
constexpr const char* kPlainOptionWords[] = {"PORT", "BAUD", "SPEED", "IRQ",
                                             "ADDR", "SZ",   "RZ",    "FOSSIL"};

// Expects an upper-cased word. Both passes use it on the word before, to recognise a value.
bool TakesValue(std::string_view upper) {
    for (const OptionEntry& e : kOptions)
        if (e.takesValue && upper == e.word) return true;
    return false;
}

bool IsPlainOptionWord(std::string_view upper) {
    for (const char* w : kPlainOptionWords)
        if (upper == w) return true;
    return false;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// The receive directory a file-name word names: the word itself when it is
// an existing directory (on Linux directory names often hold dots:
// /srv/bbs.d/upload), else its directory part when it holds a ".", else the
// whole word; a separator is appended when missing.
std::string ReceiveDirOf(const std::string& word) {
    std::string dir = word;
    // "C:\\UP\\A.ZIP" gives "C:\\UP\\", and "." stays whole because it is a directory.
    if (word.find('.') != std::string::npos && !DosIsDirectory(word)) {
        size_t end = word.size();
        while (end > 0 && !IsSeparator(word[end - 1])) --end;
        dir = word.substr(0, end);
    }
    // A bare "A.ZIP" leaves an empty directory part, which must not become "\\", the root.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return dir;
}

// Splits at spaces and tabs with no quoting, so a list file cannot hold a name with a space in it,
// while a word from argv may.
std::vector<std::string> SplitWords(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// On this platform an absolute path begins with "/" too. No option word holds
// a second "/", so a word that does is a path ("/srv/files/*.zip"), not an option.
bool IsAbsoluteHostPath(std::string_view upper) {
    // A path directly under the root, such as "/A.ZIP", has a single "/" and is therefore treated
    // as an option.
    return upper.size() > 1 && upper[0] == '/' && upper.find('/', 1) != std::string_view::npos;
}

// FOSSIL has no table entry, so it is named here to keep it from being reported as unknown.
bool OptionApplies(std::string_view upper, bool hasNext) {
    for (const OptionEntry& e : kOptions)
        if (upper == e.word && (hasNext || !e.takesValue)) return true;
    return upper == "FOSSIL";
}

// A word meant as an option: it has an option's form or is a word without a
// slash that only options use.
bool LooksLikeOption(std::string_view upper) {
    if (upper.empty()) return false;
    // No table word begins with "-", so such a word is reported as unknown unless it is the value
    // of an option.
    if (upper[0] == '-' || (upper[0] == '/' && !IsAbsoluteHostPath(upper))) return true;
    return IsPlainOptionWord(upper);
}

void NoteIgnored(std::string_view word, const char* why) {
    Cmd.IgnoredWords.push_back("kobalin: ignoring \"" + std::string(word) + "\": " + why);
}

// Values are not skipped: each word goes through ApplyOptionWord, and isValue only holds back the
// message. In "/DT -5" the "-5" looks like an option but is not reported.
void RunFirstPass(const std::vector<std::string>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        bool hasNext = i + 1 < words.size();
        ApplyOptionWord(words[i], hasNext ? std::string_view(words[i + 1]) : "", hasNext);
        // The value of an option is its own word too, but not an unknown one.
        std::string upper = UpperCase(words[i]);
        bool isValue = i > 0 && TakesValue(UpperCase(words[i - 1]));
        if (!isValue && LooksLikeOption(upper) && !OptionApplies(upper, hasNext))
            NoteIgnored(words[i], TakesValue(upper) ? "no value follows" : "unknown option");
    }
}

// Positions count from 1 within these words, so they start again on each line of a list file.
void RunSecondPass(const std::vector<std::string>& words) {
    for (size_t i = 0; i < words.size(); ++i)
        ApplyFileNameWord(words[i], i == 0 ? std::string_view() : std::string_view(words[i - 1]),
                          static_cast<int>(i + 1));
}

}  // namespace

// hasNext tells a missing next word from an empty one: an option that needs a value is passed over
// only when no word follows.
void ApplyOptionWord(std::string_view word, std::string_view next, bool hasNext) {
    std::string upper = UpperCase(word);
    std::string value = UpperCase(next);
    for (const OptionEntry& e : kOptions) {
        if (upper != e.word) continue;
        if (e.takesValue && !hasNext) continue;
        e.apply(value, next);
    }
    if (!upper.empty() && upper[0] == '@') ReadListFile(upper.substr(1), ListOptionMode);
}

void ApplyFileNameWord(std::string_view word, std::string_view before, int position) {
    std::string upper = UpperCase(word);
    if (upper.empty()) return;
    if (upper[0] == '@') {
        ReadListFile(upper.substr(1), ListFileNameMode);
        return;
    }
    if (IsPlainOptionWord(upper)) return;
    if (position >= 2 && TakesValue(UpperCase(before))) return;
    if (upper[0] == '-' || (upper[0] == '/' && !IsAbsoluteHostPath(upper))) return;
    if (!Run.SendMode && !Run.ReceiveMode) NoteIgnored(word, "neither SZ nor RZ is given");
    if (Run.SendMode) {
        errno = 0;
        const int added = Hooks.AddSendFiles != nullptr ? Hooks.AddSendFiles(upper) : 0;
        if (added == 0)
            // A search ends on ENOENT or an unreadable directory; other
            // errno values come from the look-ups of the entries it did see.
            Cmd.MissingFiles.push_back({std::string(word), errno == EACCES ? EACCES : ENOENT});
    }
    if (Run.ReceiveMode) Cmd.ReceiveDir = ReceiveDirOf(upper).substr(0, 128);
}

// A list file that is unnamed, nested too deep, over the count, already being read or impossible
// to open is skipped without a message.
void ReadListFile(std::string_view name, ListFileMode mode) {
    if (name.empty()) return;
    if (Cmd.listStack.empty()) Cmd.listFilesOpened = 0;  // a list file named by a word of its own
    // Each level keeps its file open while the nested ones are read, so this also bounds the files
    // open at once.
    if (static_cast<int>(Cmd.listStack.size()) >= kMaxListDepth) return;
    // Depth alone would not bound the work: ten files each naming ten others make a hundred reads
    // at the next level. The count is shared by all files nested under one outer word.
    if (Cmd.listFilesOpened >= kMaxListFiles) return;
    // A file already being read would read itself again without end.
    std::string key = DosFullPath(name);
    std::string host;
    // The host path is preferred as the key, so that different DOS spellings of one file compare
    // equal.
    if (DosToHostPath(name, &host)) key = host;
    // Looks only at files still being read. If A names B and B names A, the second A is skipped,
    // but a file may be read twice in succession.
    if (std::find(Cmd.listStack.begin(), Cmd.listStack.end(), key) != Cmd.listStack.end()) return;
    DosFile f;
    if (!DosOpen(&f, name, DosReadOnly)) return;
    ++Cmd.listFilesOpened;
    // Must precede the loop, since its lines can re-enter ReadListFile, and follow the open, since
    // a failed open returns without a pop.
    Cmd.listStack.push_back(key);
    std::string line;
    while (DosReadLine(&f, &line, 255)) {
        // Each line is parsed as a command line of its own, so an option and its value must share
        // a line.
        std::vector<std::string> words = SplitWords(line);
        if (mode == ListOptionMode)
            RunFirstPass(words);
        else
            RunSecondPass(words);
    }
    DosClose(&f);
    Cmd.listStack.pop_back();
}

void ParseCommandWords(const std::vector<std::string>& words) {
    Cmd.DescFileName = "FILEDESC.TXT";
    RunFirstPass(words);
    Cmd.DescFileList.push_back(WorkPath() + Cmd.DescFileName);
    if (Hooks.TransferListStart != nullptr) Hooks.TransferListStart();
    RunSecondPass(words);
    if (TurboAllowed() && Cmd.SoftFlow) CfgSetByte(CfgTurboAllowed, 0);
    if (ExitDelay() > 30) CfgSetByte(CfgExitDelay, 30);
    if (StartMonochrome()) ApplyMonochromeColours();
}

// Leaves out argv[0], the program's name. Cmd is not reset on the way, so parsing again without
// CommandLineReset adds to the lists of the earlier parse.
void ParseCommandLine(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    ParseCommandWords(words);
}
