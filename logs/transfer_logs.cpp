#include "logs/transfer_logs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/dropfile.h"
#include "config/startup.h"
#include "console/column_text.h"
#include "platform/dosfile.h"
#include "serial/connection.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

LogsState Logs;

namespace {

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Main log words by status code; 4 and 5 have none and close up the line.
const char* const kStatusWords[] = {
    "ABORTED  ", "ABORTED  ", "ABORTED  ", "SENT     ", "",          "",
    "RECV     ", "R-SKIP   ", "NO CARR  ", "UNKNOWN  ", "L-SKIP   ", "R-ZCAN   ",
};
static_assert(sizeof(kStatusWords) / sizeof(kStatusWords[0]) == 12);

// Pascal-style field: right-aligned in `width`, written in full when wider.
std::string LeftPadded(const std::string& text, size_t width) {
    std::string s = text;
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Appends `text` to the log `name`, creating it when missing. An existing log
// that cannot be opened for writing is left alone rather than recreated.
void AppendLog(const std::string& name, const std::string& text) {
    DosFile f;
    if (DosExists(name)) {
        if (!DosOpen(&f, name, DosReadWrite)) return;
        // DosOpen leaves the position at the start, so without this seek the new text would
        // overwrite the oldest entries.
        int64_t end = DosFileSize(&f);
        if (end < 0 || !DosSeek(&f, end)) {
            DosClose(&f);
            return;
        }
    } else if (!DosCreate(&f, name)) {
        return;
    }
    // Empty text still leaves a newly created, empty file behind, for instance a file list of a
    // run that received nothing.
    if (!text.empty()) DosWrite(&f, text.data(), text.size());
    DosClose(&f);
}

std::string MainLogLine(const LogEntry& e, uint16_t linkSpeed) {
    std::string line = " ";
    line += LeftPadded(e.name.substr(0, 12), 14);  // a long name is cut to its column
    line += RightAligned(e.size, 7);
    line += "  ";
    line += LogStatusWord(e.status);
    // The column holds four digits and kostats reads it by position: a fast
    // link's rate of 10000 cps or more would push the rest of the line over
    // and read as a tenth of itself, so it shows as the most the column holds.
    constexpr int64_t kMostRateShown = 9999;
    line += RightAligned(std::min<int64_t>(e.rate, kMostRateShown), 4);
    line += "  ";
    line += ElapsedText(e.hours, e.minutes, e.seconds);
    line += "  ";
    line += EstimateTextAt(e.size, linkSpeed);
    line += "  ";
    line += RightAligned(e.errors, 3);
    return line;
}

// The transfer list travels as a file of its own, so it is left out by name even when its status
// is a success.
bool Loggable(const LogEntry& e) {
    return (e.status == StatusSent || e.status == StatusReceived) && e.name != kTransferListName;
}

// A number right-aligned in its field with at least one blank before it, so
// that BBS software splitting the line at blanks finds the field.
std::string Separated(int64_t value, int width) {
    // 123456 in width 7 already starts with a blank and is returned as it is; 1234567 fills the
    // field, so a blank goes in front and the line grows by one column.
    std::string text = RightAligned(value, width);
    return text[0] == ' ' ? text : " " + text;
}

std::string DszLine(char kind, const LogEntry& e, uint16_t comSpeed) {
    std::string line(1, kind);
    line += Separated(e.size, 7);
    // A 16-bit speed has at most 5 digits, so width 6 leaves a blank before it without Separated.
    line += RightAligned(comSpeed, 6) + " bps";
    line += Separated(e.rate, 5) + " cps";
    line += RightAligned(e.errors, 4) + " errors";
    // The two zeros here and the closing -1 are constants, not values of the entry. They keep the
    // number of fields the same in every line.
    line += RightAligned(0, 6);
    line += RightAligned(0, 5);
    line += " " + e.name;
    line += RightAligned(-1, 5);
    return line;
}

}  // namespace

void LogsReset() {
    Logs = LogsState{};
}

void StampRunStart() {
    Logs.StartStamp = LogDateTimeText();
}

std::string LogDateTimeText() {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    std::string s = TwoDigits(tmv.tm_mday) + " " + kMonthNames[tmv.tm_mon] + " " +
                    std::to_string(tmv.tm_year) + "  " + TwoDigits(tmv.tm_hour) + ":" +
                    TwoDigits(tmv.tm_min) + ":" + TwoDigits(tmv.tm_sec);
    // The usual form is exactly 20 characters, as in "18 Dec 126  11:00:00".
    return s.substr(0, 20);
}

std::string LogStatusWord(uint8_t status) {
    // A code past the table gives an empty word, so its log line closes up just as it does for 4
    // and 5.
    if (status >= sizeof(kStatusWords) / sizeof(kStatusWords[0])) return "";
    return kStatusWords[status];
}

std::string MainLogText(const LogRunInfo& run, const std::vector<LogEntry>& sent,
                        const std::vector<LogEntry>& received) {
    const std::string eol = "\r\n";
    std::string t;
    t += std::string(76, '-') + eol;
    t += "STARTED: " + run.started + eol;
    t += "ENDED:   " + run.ended + eol;
    t += "CMD:     " + run.commandWord + eol;
    t += "USER:    " + ProperCase(run.firstName + " " + run.lastName) + eol;
    t += "PORT:    COM" + std::to_string(run.comPort) + ": " + std::to_string(run.comSpeed) +
         ",N,8,1" + eol;
    // 255 stands for an unknown node and is the default in LogRunInfo.
    t += "NODE #:  " + (run.nodeNumber == 255 ? std::string("?") : std::to_string(run.nodeNumber)) +
         eol;
    t += "REMOTE:  ";
    if (run.peerMajor == 0) {
        t += "Normal Zmodem";
    } else {
        t += "Kobalin ver " + std::to_string(run.peerMajor) +
             (run.peerMinor == 255 ? std::string(".x") : "." + std::to_string(run.peerMinor));
    }
    t += eol;
    t += "OPTIONS: ";
    // These are exact comparisons: the defaults, escape mode 1 and block size 1024, print nothing.
    // Each word brings its own two blanks, so the line ends in blanks.
    if (run.escapeMode == 2) t += "KOTURBO  ";
    if (run.maxBlock == 4096) t += "BIGBLOCK  ";
    if (run.bigListOn) t += "BIGLIST  ";
    t += eol;
    t += " Name          Size     Status   Cps   Time      Estimate  Err" + eol;
    t += " ------------  -------  -------  ----  --------  --------  ---" + eol;
    for (const LogEntry& e : sent) t += MainLogLine(e, run.linkSpeed) + eol;
    for (const LogEntry& e : received) t += MainLogLine(e, run.linkSpeed) + eol;
    t += eol + eol;
    return t;
}

std::string FileListText(const std::vector<LogEntry>& received) {
    std::string t;
    for (const LogEntry& e : received) {
        if (e.status != StatusReceived || e.name == kTransferListName) continue;
        // The split is at the first dot, so "A.TAR.GZ" becomes "A" and ".TAR.GZ". The extension
        // keeps its dot and is padded to 8 columns like the base.
        size_t dot = e.name.find('.');
        std::string base = dot == std::string::npos ? e.name : e.name.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : e.name.substr(dot);
        t += LeftPadded(base, 8) + LeftPadded(ext, 8) + RightAligned(e.size, 9) + "  " +
             e.description + "\r\n";
    }
    return t;
}

std::string DszLogText(const std::vector<LogEntry>& sent, const std::vector<LogEntry>& received,
                       uint16_t comSpeed) {
    std::string t;
    for (const LogEntry& e : sent) {
        if (Loggable(e)) t += DszLine('z', e, comSpeed) + "\r\n";
    }
    for (const LogEntry& e : received) {
        if (Loggable(e)) t += DszLine('Z', e, comSpeed) + "\r\n";
    }
    return t;
}

namespace {

// The run's values as the logs need them.
struct GatheredRun {
    LogRunInfo info;
    std::vector<LogEntry> sent, received;
    // GatherRun replaces these defaults with the run's settings.
    bool mainLog = true, fileList = false, dszLog = false;
    std::string dszName = "DSZ.LOG";
};

LogEntry EntryOf(const TransferRecord& t) {
    LogEntry e;
    // Names and descriptions may come from the line: no control character
    // of theirs may start a line of its own in a log.
    e.name = VisibleName(t.name);
    e.size = t.size;
    e.status = t.status;
    e.rate = t.rate;
    e.hours = t.hours;
    e.minutes = t.minutes;
    e.seconds = t.seconds;
    e.errors = t.errors;
    e.description = VisibleName(t.description);
    return e;
}

void GatherRun(GatheredRun* g) {
    LogRunInfo& r = g->info;
    r.started = Logs.StartStamp;
    r.ended = LogDateTimeText();
    r.commandWord = Cmd.CommandWord;
    r.firstName = DropFile.FirstName;
    r.lastName = DropFile.LastName;
    r.comPort = ComPort();
    r.comSpeed = ComSpeed();
    r.linkSpeed = Connection.LinkSpeed;
    r.peerMajor = Peer.PeerMajor;
    r.peerMinor = Peer.PeerMinor;
    r.nodeNumber = Cmd.NodeNumber;
    r.escapeMode = GetEscapeMode();
    r.maxBlock = Peer.MaxBlock;
    r.bigListOn = Peer.BigListOn;
    for (const TransferRecord* t = Lists.SendList; t; t = t->next) g->sent.push_back(EntryOf(*t));
    for (const TransferRecord* t = Lists.ReceiveList; t; t = t->next) {
        g->received.push_back(EntryOf(*t));
    }
    g->mainLog = !Cmd.NoMainLog;
    g->fileList = Cmd.FileListLog;
    g->dszLog = DszLogEnabled();
    g->dszName = Startup.DszLogName;
}

}  // namespace

void WriteTransferLogs() {
    GatheredRun g;
    GatherRun(&g);
    std::string work = WorkPath();
    if (g.mainLog) AppendLog(work + "KOBALIN.LOG", MainLogText(g.info, g.sent, g.received));
    if (g.fileList) AppendLog(work + "FILELOG.TXT", FileListText(g.received));
    // Unlike the other two, the DSZ log name is used as configured, without the work directory in
    // front.
    if (g.dszLog) AppendLog(g.dszName, DszLogText(g.sent, g.received, g.info.comSpeed));
}
