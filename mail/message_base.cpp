#include "mail/message_base.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/dosfile.h"

MessageBaseState MessageBase;

namespace {

constexpr uint8_t kCR = 13, kLF = 10, kSoftCR = 141;

// The header words: where a message file and a QX index record keep them.
struct WordField {
    uint16_t MailMessage::*field;
    size_t inFile, inRecord;
};
constexpr WordField kWordFields[] = {
    {&MailMessage::DestNode, 166, 167},  {&MailMessage::OrigNode, 168, 169},
    {&MailMessage::Cost, 170, 171},      {&MailMessage::OrigNet, 172, 173},
    {&MailMessage::DestNet, 174, 175},   {&MailMessage::ReplyTo, 184, 177},
    {&MailMessage::Attribute, 186, 179}, {&MailMessage::NextReply, 188, 181},
};

// Little-endian reads that give 0 for bytes beyond the data, as the
// zero-filled buffer of a short file does.
uint8_t ByteAt(const uint8_t* data, size_t size, size_t at) {
    return at < size ? data[at] : 0;
}
uint16_t WordAt(const uint8_t* data, size_t size, size_t at) {
    return static_cast<uint16_t>(ByteAt(data, size, at) | ByteAt(data, size, at + 1) << 8);
}
uint32_t LongAt(const uint8_t* data, size_t size, size_t at) {
    return static_cast<uint32_t>(WordAt(data, size, at)) |
           static_cast<uint32_t>(WordAt(data, size, at + 2)) << 16;
}

// A field of `width` bytes taken up to its first NUL, cut to `maxLen`.
std::string NulText(const uint8_t* data, size_t size, size_t at, size_t width, size_t maxLen) {
    std::string out;
    for (size_t i = 0; i < width && out.size() < maxLen; ++i) {
        const uint8_t c = ByteAt(data, size, at + i);
        if (c == 0) break;
        out += static_cast<char>(c);
    }
    return out;
}

// A text with its length byte first in a field of `width` bytes: a length
// beyond the field is cut to it.
std::string CountedText(const uint8_t* data, size_t size, size_t at, size_t width) {
    const size_t len = std::min<size_t>(ByteAt(data, size, at), width - 1);
    std::string out;
    for (size_t i = 1; i <= len; ++i) out += static_cast<char>(ByteAt(data, size, at + i));
    return out;
}

void ClearLines(MailMessage* m) {
    for (std::string& line : m->Lines) line.clear();
    m->LineCount = 0;
}

// The text of a message file, byte by byte, into numbered lines.
struct TextWrapper {
    MailMessage* m;
    int current = 1;
    bool full = false;

    std::string& Line() { return m->Lines[current - 1]; }
    void NextLine() {
        ++current;
        if (current >= kMsgLastLine) {
            m->Lines[kMsgLastLine - 1] = kTooManyLines;
            full = true;
        }
    }
    // A line that reached the wrap column moves its last word on when the
    // word began beyond the space column; a word that long stays cut.
    void Wrap() {
        std::string& line = Line();
        const size_t space = line.rfind(' ');
        std::string carried;
        if (space != std::string::npos && space + 1 > kMsgWrapSpaceColumn) {
            carried = line.substr(space + 1);
            line.erase(space);
        }
        NextLine();
        if (!full) Line() = carried;
    }
    void Take(uint8_t c) {
        if (c == kCR) {
            NextLine();
            return;
        }
        if (c == kLF || c == kSoftCR) return;
        Line() += static_cast<char>(c);
        if (Line().size() >= static_cast<size_t>(kMsgWrapColumn)) Wrap();
    }
};

bool EndsWithSeparator(std::string_view dir) {
    return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

std::string InDirectory(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (!EndsWithSeparator(dir)) path += '\\';
    path += name;
    return path;
}

// Reads up to `n` bytes at `pos`, however the system splits the read;
// false on an error.
bool ReadAt(int fd, int64_t pos, uint8_t* buf, size_t n, size_t* got) {
    *got = 0;
    while (*got < n) {
        const ssize_t r = pread(fd, buf + *got, n - *got, static_cast<off_t>(pos + *got));
        if (r < 0) return false;
        if (r == 0) break;
        *got += static_cast<size_t>(r);
    }
    return true;
}

// The descriptor of an existing regular file opened for reading, or -1.
int OpenForReading(const std::string& dosPath) {
    DosFile f;
    return OpenMailFile(dosPath, &f) ? f.fd : -1;
}

void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void CloseQxBase() {
    CloseFd(&MessageBase.IndexFd);
    CloseFd(&MessageBase.BodyFd);
    MessageBase.OpenStem.clear();
    MessageBase.OpenIndexPath.clear();
}

// Makes the area's base the open one. A missing index is an area without
// messages (IndexFd stays -1): the reader never creates files. The body file
// is opened when a body is first read.
MailResult OpenQxBase(std::string_view areaName) {
    std::string stem = QxStem(areaName);
    if (stem.size() > static_cast<size_t>(kQxStemMax)) stem.resize(kQxStemMax);
    const std::string index = MessageBase.QxDirectory + stem + ".IDX";
    if (MessageBase.IndexFd >= 0 && index == MessageBase.OpenIndexPath) return MailOk;
    CloseQxBase();
    if (!DosExists(index)) return MailOk;
    MessageBase.IndexFd = OpenForReading(index);
    if (MessageBase.IndexFd < 0) return MailBaseUnreadable;
    MessageBase.OpenStem = stem;
    MessageBase.OpenIndexPath = index;
    return MailOk;
}

MailResult QxRecordCount(uint32_t* count) {
    *count = 0;
    if (MessageBase.IndexFd < 0) return MailOk;
    const off_t size = lseek(MessageBase.IndexFd, 0, SEEK_END);
    if (size < 0) return MailBaseUnreadable;
    *count = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(size) / kQxRecordSize, 65536));
    return MailOk;
}

MailResult QxHeader(std::string_view areaName, uint16_t n, MailMessage* m) {
    ClearLines(m);
    uint32_t count = 0;
    if (OpenQxBase(areaName) != MailOk || QxRecordCount(&count) != MailOk)
        return MailBaseUnreadable;
    if (count == 0 || n > count - 1) {
        *m = MailMessage{};
        m->From = m->To = kDeletedFrom;
        return MailOk;
    }
    uint8_t record[kQxRecordSize];
    size_t got = 0;
    if (!ReadAt(MessageBase.IndexFd, static_cast<int64_t>(n) * kQxRecordSize, record, kQxRecordSize,
                &got) ||
        got != kQxRecordSize)
        return MailBaseUnreadable;
    DecodeQxRecord(record, got, m);
    return MailOk;
}

MailResult QxMessage(std::string_view areaName, uint16_t n, MailMessage* m) {
    if (QxHeader(areaName, n, m) != MailOk) return MailBaseUnreadable;
    if (m->From == kDeletedFrom) return MailOk;
    if (m->BodyLength == 0) return MailOk;
    if (MessageBase.BodyFd < 0) {
        const std::string body = MessageBase.QxDirectory + MessageBase.OpenStem + ".BDY";
        MessageBase.BodyFd = OpenForReading(body);
        if (MessageBase.BodyFd < 0) return MailBaseUnreadable;
    }
    std::vector<uint8_t> buf(std::min<size_t>(m->BodyLength, kQxBodyMax));
    size_t got = 0;
    if (!ReadAt(MessageBase.BodyFd, m->BodyOffset, buf.data(), buf.size(), &got))
        return MailBaseUnreadable;
    // A body cut short by the end of the file shows what is there.
    DecodeQxBody(buf.data(), got, m);
    return MailOk;
}

// Message file n decoded from its first `limit` bytes (all of a smaller
// file) with one read; a file that cannot be opened or read is deleted.
void DecodeMessageFileOf(std::string_view areaDir, uint16_t n, size_t limit,
                         void (*decode)(const uint8_t*, size_t, MailMessage*), MailMessage* m) {
    int fd = OpenForReading(InDirectory(areaDir, std::to_string(n) + ".msg"));
    if (fd < 0) {
        MarkDeleted(m);
        return;
    }
    std::vector<uint8_t> bytes(limit);
    size_t got = 0;
    const bool ok = ReadAt(fd, 0, bytes.data(), limit, &got);
    CloseFd(&fd);
    if (ok)
        decode(bytes.data(), got, m);
    else
        MarkDeleted(m);
}

}  // namespace

bool OpenMailFile(std::string_view path, DosFile* f) {
    uint8_t attr = 0;
    if (!DosGetAttr(path, &attr) || (attr & (AttrSystem | AttrDirectory)) != 0) return false;
    return DosOpen(f, path, DosReadOnly);
}

// Decoders -------------------------------------------------------------------

void MarkDeleted(MailMessage* m) {
    *m = MailMessage{};
    m->From = kDeletedFrom;
}

void DecodeMessageHeader(const uint8_t* data, size_t size, MailMessage* m) {
    ClearLines(m);
    m->From = NulText(data, size, 0, 36, 35);
    m->To = NulText(data, size, 36, 36, 35);
    m->Subject = NulText(data, size, 72, 72, 72);
    m->Date = NulText(data, size, 144, 20, 19);
    for (const WordField& w : kWordFields) m->*w.field = WordAt(data, size, w.inFile);
    m->BodyOffset = 0;
    m->BodyLength = 0;
}

void DecodeMessageFile(const uint8_t* data, size_t size, MailMessage* m) {
    DecodeMessageHeader(data, size, m);
    TextWrapper text{m};
    size = std::min(size, kMsgFileMax);
    for (size_t i = kMsgHeaderSize; i < size && data[i] != 0 && !text.full; ++i) text.Take(data[i]);
    m->LineCount = static_cast<uint16_t>(text.current);
}

void DecodeQxRecord(const uint8_t* data, size_t size, MailMessage* m) {
    ClearLines(m);
    size = std::min(size, kQxRecordSize);
    m->From = CountedText(data, size, 0, 36);
    m->To = CountedText(data, size, 36, 36);
    m->Subject = CountedText(data, size, 72, 73);
    m->Date = CountedText(data, size, 145, 20);
    for (const WordField& w : kWordFields) m->*w.field = WordAt(data, size, w.inRecord);
    m->BodyOffset = LongAt(data, size, 189);
    m->BodyLength = WordAt(data, size, 193);
    if (m->From.empty() && m->To.empty() && m->BodyLength == 0) m->From = kDeletedFrom;
}

void DecodeQxBody(const uint8_t* data, size_t size, MailMessage* m) {
    ClearLines(m);
    size = std::min(size, kQxBodyMax);
    size_t start = 0;
    for (int split = 0; split < kMailLines && start < size; ++split) {
        size_t end = start;
        while (end < size && data[end] != kCR) ++end;
        const std::string_view line(reinterpret_cast<const char*>(data) + start, end - start);
        // A line of a lone line feed is what is left of a CR LF pair.
        if (line != "\n") m->Lines[m->LineCount++] = std::string(line.substr(0, kMailLineMax));
        start = end + 1;
    }
}

std::string QxStem(std::string_view areaName) {
    std::string stem;
    for (char c : areaName) {
        if (c == '.' || c == '/' || c == ':' || c == '\\')
            stem += '$';
        else
            stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return stem;
}

uint16_t MessageFileNumber(std::string_view fileName) {
    const std::string_view digits = fileName.substr(0, fileName.find('.'));
    if (digits.empty() || digits.size() > 5) return 0;
    uint32_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n <= 65535 ? static_cast<uint16_t>(n) : 0;
}

// Bases on disk --------------------------------------------------------------

void MessageBaseReset() {
    CloseQxBase();
    MessageBase = MessageBaseState{};
}

void SetBaseKind(MailBaseKind kind) {
    MessageBase.Kind = kind;
}

void SetQxDirectory(std::string_view directory) {
    MessageBase.QxDirectory = std::string(directory);
}

MailResult HighestMessageNumber(std::string_view areaName, std::string_view areaDir,
                                uint16_t* highest) {
    *highest = 0;
    if (MessageBase.Kind == MailQxBase) {
        uint32_t count = 0;
        if (OpenQxBase(areaName) != MailOk || QxRecordCount(&count) != MailOk)
            return MailBaseUnreadable;
        *highest = static_cast<uint16_t>(count == 0 ? 0 : count - 1);
        return MailOk;
    }
    DosSearchRec rec;
    for (bool found = DosFindFirst(InDirectory(areaDir, "*.msg"), 0, &rec); found;
         found = DosFindNext(&rec))
        *highest = std::max(*highest, MessageFileNumber(rec.name));
    return MailOk;
}

MailResult ReadMessageHeader(std::string_view areaName, std::string_view areaDir, uint16_t n,
                             MailMessage* m) {
    if (MessageBase.Kind == MailQxBase) return QxHeader(areaName, n, m);
    DecodeMessageFileOf(areaDir, n, kMsgHeaderSize, DecodeMessageHeader, m);
    return MailOk;
}

MailResult ReadMailMessage(std::string_view areaName, std::string_view areaDir, uint16_t n,
                           MailMessage* m) {
    if (MessageBase.Kind == MailQxBase) return QxMessage(areaName, n, m);
    DecodeMessageFileOf(areaDir, n, kMsgFileMax, DecodeMessageFile, m);
    return MailOk;
}

void CloseMessageBases() {
    CloseQxBase();
}
