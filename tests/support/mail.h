// Byte layouts of the mail reader's files, built field by field for tests:
// stored message files, QX index records and bodies, Lastcall.fd records and
// FrontDoor history records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "config/config_block.h"
#include "config/startup.h"
#include "driver/program.h"
#include "mail/frontdoor.h"
#include "mail/mail_menu.h"
#include "platform/screen.h"
#include "tests/support/files.h"
#include "tests/support/golden.h"
#include "tests/support/work_area.h"
#include "zmodem/transfer_list.h"

namespace mailtest {

inline void PutWord(std::string* b, size_t at, uint16_t v) {
    (*b)[at] = static_cast<char>(v & 0xFF);
    (*b)[at + 1] = static_cast<char>(v >> 8);
}

inline void PutLong(std::string* b, size_t at, uint32_t v) {
    PutWord(b, at, static_cast<uint16_t>(v & 0xFFFF));
    PutWord(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Bytes copied in at `at` (no terminator).
inline void PutBytes(std::string* b, size_t at, const std::string& s) {
    b->replace(at, s.size(), s);
}

// A length byte and the text.
inline void PutCounted(std::string* b, size_t at, const std::string& s) {
    (*b)[at] = static_cast<char>(s.size());
    PutBytes(b, at + 1, s);
}

struct MsgHeader {
    std::string from = "Sysop", to = "All", subject = "Hello", date = "03 Jan 27  19:15:55";
    uint16_t destNode = 1, origNode = 2, cost = 3, origNet = 200, destNet = 201;
    uint16_t replyTo = 4, attribute = 0, nextReply = 5;
};

// A stored message file: the 190-byte header, then `text` as it stands.
inline std::string MessageFile(const MsgHeader& h, const std::string& text) {
    std::string b(190, '\0');
    PutBytes(&b, 0, h.from.substr(0, 36));
    PutBytes(&b, 36, h.to.substr(0, 36));
    PutBytes(&b, 72, h.subject.substr(0, 72));
    PutBytes(&b, 144, h.date.substr(0, 20));
    PutWord(&b, 166, h.destNode);
    PutWord(&b, 168, h.origNode);
    PutWord(&b, 170, h.cost);
    PutWord(&b, 172, h.origNet);
    PutWord(&b, 174, h.destNet);
    PutWord(&b, 184, h.replyTo);
    PutWord(&b, 186, h.attribute);
    PutWord(&b, 188, h.nextReply);
    return b + text;
}

struct QxRecord {
    std::string from = "Sysop", to = "All", subject = "Hello", date = "03-Jan-27 19:15";
    uint16_t attribute = 0;
    uint32_t offset = 0;
    uint16_t length = 0;
};

// One 195-byte index record.
inline std::string QxIndexRecord(const QxRecord& r) {
    std::string b(195, '\0');
    PutCounted(&b, 0, r.from);
    PutCounted(&b, 36, r.to);
    PutCounted(&b, 72, r.subject);
    PutCounted(&b, 145, r.date);
    PutWord(&b, 179, r.attribute);
    PutLong(&b, 189, r.offset);
    PutWord(&b, 193, r.length);
    return b;
}

// A 102-byte history record.
inline std::string HistoryRecordBytes(uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                      const std::string& node, uint32_t recv, uint32_t sent,
                                      uint16_t cost) {
    std::string b(102, '\0');
    PutWord(&b, 2, month);
    PutWord(&b, 4, day);
    PutWord(&b, 6, hour);
    PutWord(&b, 8, minute);
    PutCounted(&b, 20, node);
    PutLong(&b, 92, recv);
    PutLong(&b, 96, sent);
    PutWord(&b, 100, cost);
    return b;
}

// Configures message area k (1-3).
inline void SetMailArea(int k, uint8_t type, const std::string& name, const std::string& dir) {
    CfgSetByte(static_cast<uint16_t>(CfgMailAreaTypes + k - 1), type);
    CfgSetText(static_cast<uint16_t>(CfgMailAreaNames + (k - 1) * 21), 20, name);
    CfgSetText(static_cast<uint16_t>(CfgMailAreaPaths + (k - 1) * 129), 128, dir);
}

using support::WorkAreaDump;
using support::WorkRow;

// Compares with the golden file tests/data/mail/`name`.
inline void ExpectMailGolden(const std::string& name, const std::string& got) {
    support::ExpectGoldenFile(support::DataPath("mail/" + name), got);
}

// A clean program state with the default configuration, a 25-row screen
// with the work area as the window, and a temporary directory.
class MailScreenTest : public ::testing::Test {
   protected:
    support::TempDir dir{"mail"};
    void SetUp() override {
        ConfigRestoreDefaults();
        ScreenReset(25);
        ResetProgram();
        MailReaderReset();
        FrontDoorReset();
        TakeListsChanged();
        const ScreenRegion& w = Startup.WorkArea;
        Window(w.left, w.top, w.right, w.bottom);
    }
    void TearDown() override {
        MailReaderReset();
        FrontDoorReset();
        ConfigRestoreDefaults();
    }
    std::string Sub(const std::string& name) {
        std::filesystem::create_directories(dir / name);
        return (dir / name).string();
    }
};

}  // namespace mailtest
