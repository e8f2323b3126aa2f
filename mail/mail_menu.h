// Mail menu and message reader: the menu of the three configured message
// areas and the FrontDoor screens (F9), and the reader that shows one message
// at a time from an area, header lines above a page of text. Everything is
// drawn into the work area and only read; the entries return the operator
// function that owns the work area afterwards, for the dispatcher to keep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/message_base.h"
#include "remote/operator_menu.h"

constexpr int kMailAreas = 3;
constexpr int kMailTextRow = 7;  // first work-area row of the text page
constexpr int kMailSeparatorWidth = 68;
// Free memory the reader asks for before it takes its message record.
constexpr int64_t kMailMemoryNeeded = 16988;

struct MailReaderState {
    uint8_t Area = 1;                      // 1-3
    std::unique_ptr<MailMessage> Message;  // taken when the reader first opens
    uint16_t Current = 0;                  // message shown
    uint16_t Highest = 0;                  // highest number of the area
    uint16_t FirstLine = 1;                // first text line of the next page
    char Direction = 'N';                  // what Enter repeats: 'N' or 'P'
};
extern MailReaderState MailReader;

// Start values: no message record, area 1.
void MailReaderReset();

// Area k (1-3) as configured: type, name and directory.
uint8_t MailAreaType(int k);
std::string MailAreaName(int k);
std::string MailAreaDir(int k);
// A type other than 0 and a name.
bool MailAreaConfigured(int k);
// True when the FrontDoor system directory is set.
bool FrontDoorAvailable();

// Clears the work area and draws the menu with the prompt.
void ShowMailMenu();
// A typed character in the menu: "1"-"3" open an area's reader, "4"-"6" the
// FrontDoor screens. The function afterwards: the menu's own (16) for other
// keys, reading (9), 17-19, or none (255) after a message.
uint8_t MailMenuKey(uint8_t c);
// A typed character in the reader: N, P, Enter (the last of N and P) or a
// page key. The function afterwards: reading (9), or none (255) when the
// base could not be read.
uint8_t MailReaderKey(uint8_t c);
// A typed character while the menu (16) or the reader (9) owns the work
// area, in the dispatcher's order: the menu first, then the reader, so the
// key that opened an area also acts as a page key there. The function
// afterwards.
uint8_t MailKey(uint8_t function, uint8_t c);
// A text line left empty on the page: Ctrl-A kludges, SEEN-BY, PATH, AREA and tear lines.
bool MailLineHidden(const std::string& line);
// Whether a message may be shown; every message passes.
bool MailReadable(uint16_t attribute, const std::string& from, const std::string& to);

// The mail reader's rows of the operator-function table: the menu (F9, code
// 228), reading (9), the FrontDoor statistics (17) and the two call
// histories (18, 19) with their arrow keys.
extern const OperatorFunctionRow kMailMenuRow, kMailReadingRow, kLastCallRow, kInboundRow,
    kOutboundRow;
