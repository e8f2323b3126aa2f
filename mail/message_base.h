// Message bases of the mail reader: FidoNet stored-message areas (a directory
// of 1.msg, 2.msg, ...) and QX bases (an index of 195-byte records beside a
// body file). Everything here only reads: files are opened read-only, and a
// base that is missing is reported, never created.
//
// The decoders work on bytes in memory and treat them as outside input: a
// short, truncated or hostile file gives the designed result (a deleted
// message, empty fields, cut texts), never a read past the data. The file
// procedures around them read one message file per call, and keep one QX base
// open between calls so that paging through an area does not reopen it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dosfile.h"

constexpr int kMailLines = 100;          // text lines a message holds
constexpr int kMailLineMax = 85;         // characters of one text line
constexpr int kMsgWrapColumn = 79;       // a message-file line wraps here...
constexpr int kMsgWrapSpaceColumn = 60;  // ...at its last space beyond this column
constexpr int kMsgLastLine = 99;         // the line that says a text was too long
constexpr size_t kMsgHeaderSize = 190;
constexpr size_t kQxRecordSize = 195;
constexpr size_t kQxBodyMax = 16384;  // bytes of a QX body that are read
constexpr int kQxSplitMax = 512;      // lines of a QX body that are split
// Bytes of a message file that are read: the text shown ends well before
// (99 lines of at most 79 characters); only line feeds and soft returns could
// fill more, and the rest of a larger file is left unread.
constexpr size_t kMsgFileMax = 65536;
constexpr int kQxStemMax = 32;

inline constexpr std::string_view kDeletedFrom = "DELETED";
inline constexpr std::string_view kTooManyLines = "<Error: Too many lines in message>";

// The message in memory: the fields of a QX index record, then the text.
struct MailMessage {
    std::string From, To;  // at most 35 characters
    std::string Subject;   // at most 72
    std::string Date;      // at most 19
    uint16_t DestNode = 0, OrigNode = 0, Cost = 0, OrigNet = 0, DestNet = 0;
    uint16_t ReplyTo = 0, Attribute = 0, NextReply = 0;  // Attribute bit 0: private
    uint32_t BodyOffset = 0;                             // QX only
    uint16_t BodyLength = 0;                             // QX only
    uint16_t LineCount = 0;
    std::string Lines[kMailLines];  // Lines[0] is text line 1
};

enum MailBaseKind : uint8_t { MailQxBase = 1, MailMessageFiles = 2 };

// What a QX operation came to; message files always succeed (a missing file
// is a deleted message).
enum MailResult : uint8_t { MailOk, MailBaseUnreadable };

// Decoders over bytes -----------------------------------------------------

// A message file's header and text (its whole bytes, or the first
// kMsgFileMax of them): fields up to their NUL, the text wrapped and cut.
void DecodeMessageFile(const uint8_t* data, size_t size, MailMessage* m);
// Only the header fields; the line count is 0.
void DecodeMessageHeader(const uint8_t* data, size_t size, MailMessage* m);
// One QX index record (kQxRecordSize bytes; fewer are taken as zeros):
// length-prefixed texts cut to their fields, the words, the body place; a
// record with empty From and To and no body is a deleted message.
void DecodeQxRecord(const uint8_t* data, size_t size, MailMessage* m);
// A QX body (at most kQxBodyMax bytes are looked at) split into text lines.
void DecodeQxBody(const uint8_t* data, size_t size, MailMessage* m);
// From "DELETED", every other text empty, no lines.
void MarkDeleted(MailMessage* m);
// The file stem of a QX area: ".", "/", ":" and "\" become "$", the rest upper case.
std::string QxStem(std::string_view areaName);
// The message number that names a message file ("12.msg" -> 12), 0 when
// the name is not a number in 1-65535 before its first ".".
uint16_t MessageFileNumber(std::string_view fileName);

// Bases on disk -------------------------------------------------------------

// Opens an existing regular file for reading only; a directory, pipe or
// device by that name is refused, so a reader never waits on one.
bool OpenMailFile(std::string_view path, DosFile* f);

struct MessageBaseState {
    MailBaseKind Kind = MailMessageFiles;
    std::string QxDirectory;  // ends with a backslash, as configured
    std::string OpenStem;     // the QX base that is open, empty when none
    std::string OpenIndexPath;
    int IndexFd = -1, BodyFd = -1;
};
extern MessageBaseState MessageBase;

// Start state: nothing open (closes what is).
void MessageBaseReset();
void SetBaseKind(MailBaseKind kind);
void SetQxDirectory(std::string_view directory);
// The highest message number of an area: for message files the largest n
// with an n.msg in the directory (0 when none); for a QX base the index
// records minus 1 (0 for an empty or missing index).
MailResult HighestMessageNumber(std::string_view areaName, std::string_view areaDir,
                                uint16_t* highest);
// The header of message n, no text lines.
MailResult ReadMessageHeader(std::string_view areaName, std::string_view areaDir, uint16_t n,
                             MailMessage* m);
// Header and text lines of message n.
MailResult ReadMailMessage(std::string_view areaName, std::string_view areaDir, uint16_t n,
                           MailMessage* m);
// At program exit: closes the open QX base.
void CloseMessageBases();
