// Transfer logs written at the end of a run: the main log KOBALIN.LOG, the
// received-files list FILELOG.TXT and the DSZ log; and the column texts for
// times and estimates that screens share.
//
// The texts are built from plain values (LogEntry, LogRunInfo) by pure
// functions, so their columns can be checked against golden files; the
// writer gathers those values from the run's state at exit and appends each
// log in turn. Nothing is written while transfers run, and a log that cannot
// be written is skipped silently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/column_text.h"

// One file of the run as the logs see it (a transfer record's logged fields).
struct LogEntry {
    std::string name;  // without directory
    int64_t size = 0;
    uint8_t status = 0;  // transfer record status code
    uint16_t rate = 0;
    uint16_t hours = 0, minutes = 0, seconds = 0;
    uint16_t errors = 0;
    std::string description;
};

// What the main log's header block describes.
struct LogRunInfo {
    std::string started, ended;  // LogDateTimeText forms
    std::string commandWord;     // "SZ", "RZ" or "NONE"
    std::string firstName, lastName;
    uint16_t comPort = 0, comSpeed = 0;
    uint16_t linkSpeed = 0;  // for the estimate column
    uint8_t nodeNumber = 255;
    uint8_t peerMajor = 0, peerMinor = 255;
    uint8_t escapeMode = 1;
    uint16_t maxBlock = 1024;
    bool bigListOn = false;
};

struct LogsState {
    std::string StartStamp;  // LogDateTimeText at start-up
};
extern LogsState Logs;

// Start values of the run (tests).
void LogsReset();
// Notes the date and time the run started (start-up, before the command line).
void StampRunStart();
// Writes the main log (unless NoMainLog), FILELOG.TXT (with FileListLog) and
// the DSZ log (when enabled), each appended to or created (the exit procedure).
void WriteTransferLogs();

// "dd Mon yy  hh:mm:ss" of now (year - 1900, so 2001 is "101"), at most 20 characters.
std::string LogDateTimeText();

// Status word of a record in the main log, 9 columns; empty for 4 and 5.
std::string LogStatusWord(uint8_t status);
// The texts of the three logs, lines ended by CR LF.
std::string MainLogText(const LogRunInfo& run, const std::vector<LogEntry>& sent,
                        const std::vector<LogEntry>& received);
std::string FileListText(const std::vector<LogEntry>& received);
std::string DszLogText(const std::vector<LogEntry>& sent, const std::vector<LogEntry>& received,
                       uint16_t comSpeed);
