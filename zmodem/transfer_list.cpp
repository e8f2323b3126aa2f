#include "zmodem/transfer_list.h"

#include <cstring>
#include <vector>

#include "config/command_line.h"
#include "config/config_block.h"
#include "platform/dosfile.h"

// The two list heads own their records. receiveIndex, indexHead and receiveTail merely point into
// the receive list, so they must be reset whenever its records are freed.
TransferListState Lists;

namespace {

void FreeList(TransferRecord* r) {
    while (r != nullptr) {
        TransferRecord* next = r->next;
        delete r;
        r = next;
    }
}

TransferRecord* Tail(TransferRecord* head) {
    while (head != nullptr && head->next != nullptr) head = head->next;
    return head;
}

// Once at 65535 the count stays there while the list may keep growing, so from then on it is a
// lower bound.
void Count(uint16_t* count) {
    if (*count < 0xFFFF) ++*count;
}

// The colon counts too, so "C:FILE.TXT" splits after "C:".
bool IsPathSeparator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string ListFilePath() {
    return WorkPath() + kTransferListName;
}

// Writes a length byte and then the text, up to maxLen + 1 bytes and without a terminator. maxLen
// must not exceed 255, or the length would not fit its byte.
void PutText(uint8_t* out, std::string_view text, size_t maxLen) {
    size_t len = text.size() < maxLen ? text.size() : maxLen;
    out[0] = static_cast<uint8_t>(len);
    std::memcpy(out + 1, text.data(), len);
}

std::string GetText(const uint8_t* in, size_t maxLen) {
    // The length byte comes from the file: a 200 in the 12-character name field is cut to 12
    // instead of reading on into the size and status bytes.
    size_t len = in[0] < maxLen ? in[0] : maxLen;
    return std::string(reinterpret_cast<const char*>(in + 1), len);
}

// A name as a received file could have: one component, nothing invisible.
bool PlainListName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && VisibleName(name) == name &&
           name.find_first_of(":\\/") == std::string_view::npos;
}

bool KnownStatus(uint8_t s) {
    switch (s) {
        case StatusWaiting:
        case StatusSending:
        case StatusSent:
        case StatusReceived:
        case StatusSkippedByReceiver:
        case StatusCarrierLost:
        case StatusFailed:
        case StatusSkippedHere:
        case StatusCancelledByReceiver:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool IsTransferListName(std::string_view name) {
    // sizeof counts the terminating zero, hence the minus 1.
    if (name.size() != sizeof kTransferListName - 1) return false;
    for (size_t i = 0; i < name.size(); i++) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kTransferListName[i]) return false;
    }
    return true;
}

std::string VisibleName(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        // Where char is signed, bytes 128 to 255 would be negative, compare below 32 and be
        // replaced as well.
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = '_';
    }
    return s;
}

void TransferListsReset() {
    FreeList(Lists.SendList);
    FreeList(Lists.ReceiveList);
    // FreeList leaves the heads as they were; this assignment clears them together with the index
    // and tail, which still point at deleted records.
    Lists = TransferListState{};
}

void MarkListsChanged() {
    Lists.ListsChanged = true;
}

bool TakeListsChanged() {
    const bool changed = Lists.ListsChanged;
    Lists.ListsChanged = false;
    return changed;
}

// "LONGFILENAME1.TXT" and "LONGFILENAME2.TXT" match, as both begin with the same 12 characters.
// Unlike ListKey, this comparison respects case.
bool SameListName(std::string_view a, std::string_view b) {
    return a.substr(0, kListNameWidth) == b.substr(0, kListNameWidth);
}

namespace {

// The descriptions of one description file by upper-case name, the first
// non-empty one of each name.
using DescriptionFile = std::unordered_map<std::string, std::string>;

// Reads every description file of DescFileList once, so that listing many
// files does not read the files again for each of them.
std::vector<DescriptionFile> LoadDescriptionFiles() {
    std::vector<DescriptionFile> files;
    for (const std::string& file : Cmd.DescFileList) {
        DosFile f;
        if (!DosOpen(&f, file, DosReadOnly)) continue;
        DescriptionFile& names = files.emplace_back();
        std::string line;
        while (DosReadLine(&f, &line, 128)) {
            // At least 16 characters are required, which also keeps the 12-character name column
            // and the substr(12) below within the line.
            if (line.size() <= 15) continue;
            std::string_view column(line.data(), 12);
            while (!column.empty() && column.back() == ' ') column.remove_suffix(1);
            std::string_view text = TrimBlanks(std::string_view(line).substr(12));
            if (!text.empty()) names.emplace(UpperCase(column), std::string(text));
        }
        DosClose(&f);
    }
    return files;
}

std::string DescriptionOf(const std::vector<DescriptionFile>& files, std::string_view name) {
    std::string wanted = UpperCase(name);
    // Files are searched in the order of DescFileList, so an earlier file's description wins over
    // a later one's.
    for (const DescriptionFile& names : files) {
        auto found = names.find(wanted);
        if (found != names.end()) return found->second;
    }
    return {};
}

}  // namespace

void AddSendFiles(std::string_view spec) {
    Lists.ListsChanged = true;
    size_t dirEnd = spec.size();
    while (dirEnd > 0 && !IsPathSeparator(spec[dirEnd - 1])) --dirEnd;
    std::string directory(spec.substr(0, dirEnd));
    bool describe = Cmd.SendBigList && Lists.DescFilesFound;
    std::vector<DescriptionFile> descriptions;
    if (describe) descriptions = LoadDescriptionFiles();
    TransferRecord* tail = Tail(Lists.SendList);
    DosSearchRec found;
    const uint8_t everything = AttrReadOnly | AttrHidden | AttrSystem | AttrDirectory | AttrArchive;
    for (bool ok = DosFindFirst(spec, everything, &found); ok; ok = DosFindNext(&found)) {
        TransferRecord* r = new TransferRecord;
        r->name = found.name;
        r->directory = directory;
        r->size = found.size;
        if (describe)
            r->description = DescriptionOf(descriptions, r->name).substr(0, kDescriptionMax);
        Count(&Lists.SendCount);
        if (tail != nullptr)
            tail->next = r;
        else
            Lists.SendList = r;
        tail = r;
    }
}

std::string LookupDescription(std::string_view name) {
    return DescriptionOf(LoadDescriptionFiles(), name);
}

namespace {

// Names keep their case; an arrival still matches its announcement (or an
// earlier arrival) whatever the case of either.
std::string ListKey(std::string_view name) {
    return UpperCase(name.substr(0, kListNameWidth));
}

// Trusts the index while head, count and tail still fit the list, and otherwise rebuilds it in one
// walk. A record renamed in place changes none of the three, so its old key would stay.
void EnsureReceiveIndex() {
    TransferListState& l = Lists;
    if (l.indexHead == l.ReceiveList && l.indexCount == l.ReceiveCount &&
        (l.ReceiveList == nullptr || (l.receiveTail != nullptr && l.receiveTail->next == nullptr)))
        return;
    l.receiveIndex.clear();
    l.receiveTail = nullptr;
    for (TransferRecord* r = l.ReceiveList; r != nullptr; r = r->next) {
        l.receiveIndex.emplace(ListKey(r->name), r);  // the first of a name is the one matched
        l.receiveTail = r;
    }
    l.indexHead = l.ReceiveList;
    l.indexCount = l.ReceiveCount;
}

}  // namespace

void AddOrUpdateReceived(const TransferRecord& r) {
    Lists.ListsChanged = true;
    TransferRecord copy = r;
    // This lasts only when the record is appended; on a match the old record's description
    // replaces it below.
    if (copy.name == kTransferListName) copy.description = kTransferListDescription;
    EnsureReceiveIndex();
    auto found = Lists.receiveIndex.find(ListKey(copy.name));
    if (found != Lists.receiveIndex.end()) {
        // The record is overwritten in place, so the index entry and the previous record's link
        // stay valid. next must be carried over first, or the assignment would cut off the rest of
        // the list.
        TransferRecord* old = found->second;
        copy.description = old->description;
        copy.next = old->next;
        *old = copy;
        return;
    }
    TransferRecord* added = new TransferRecord(copy);
    // The copy took over the caller's next, which may point into another list.
    added->next = nullptr;
    if (Lists.receiveTail != nullptr)
        Lists.receiveTail->next = added;
    else
        Lists.ReceiveList = added;
    Lists.receiveTail = added;
    Lists.receiveIndex.emplace(ListKey(added->name), added);
    Count(&Lists.ReceiveCount);
    // Recording the new head and count lets the next EnsureReceiveIndex return at once instead of
    // rebuilding for each added file.
    Lists.indexHead = Lists.ReceiveList;
    Lists.indexCount = Lists.ReceiveCount;
}

void TransferListStart() {
    std::string leftover = ListFilePath();
    if (DosExists(leftover)) DosDelete(leftover);
    Lists.DescFilesFound = false;
    for (const std::string& file : Cmd.DescFileList)
        if (DosExists(file)) Lists.DescFilesFound = true;
}

// Layout: name at 0, size at 13 with the low byte first, status at 17, directory at 18 and, in big
// records, description at 34. A size of 1000 is stored as E8 03 00 00. Clearing first leaves zeros
// behind short texts.
void EncodeListRecord(const TransferRecord& r, int recordSize, uint8_t* out) {
    std::memset(out, 0, recordSize);
    PutText(out, r.name, kListNameWidth);
    uint32_t size = static_cast<uint32_t>(r.size);
    for (int i = 0; i < 4; ++i) out[13 + i] = static_cast<uint8_t>(size >> (8 * i));
    out[17] = r.status;
    // The directory field's length byte says up to 128; only 15 characters fit.
    size_t dirLen = r.directory.size() < 128 ? r.directory.size() : 128;
    out[18] = static_cast<uint8_t>(dirLen);
    std::memcpy(out + 19, r.directory.data(), dirLen < 15 ? dirLen : 15);
    if (recordSize == kListRecordBig) PutText(out + 34, r.description, kDescriptionMax);
}

// The directory is not read back, so it stays empty in the result.
TransferRecord DecodeListRecord(const uint8_t* in, int recordSize) {
    TransferRecord r;
    r.name = GetText(in, kListNameWidth);
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(in[13 + i]) << (8 * i);
    // The four bytes are taken as signed: FF FF FF FF becomes -1, which LoadTransferList rejects.
    r.size = static_cast<int32_t>(size);
    // A status the program does not know would index the screens' word tables.
    r.status = KnownStatus(in[17]) ? in[17] : static_cast<uint8_t>(StatusWaiting);
    if (recordSize == kListRecordBig) r.description = GetText(in + 34, kDescriptionMax);
    return r;
}

void WriteTransferList(bool bigList) {
    if (Lists.SendList != nullptr && Lists.SendList->name == kTransferListName) return;
    const int recordSize = bigList ? kListRecordBig : kListRecordSmall;
    std::string path = ListFilePath();
    DosFile f;
    bool ok = DosCreate(&f, path);
    uint8_t buf[kListRecordBig] = {};
    // The blank record 0, which LoadTransferList reads and passes over.
    if (ok) ok = DosWrite(&f, buf, recordSize);
    Count(&Lists.SendCount);
    TransferRecord* own = new TransferRecord;
    own->name = kTransferListName;
    own->directory = WorkPath();
    // SendCount already includes this record, and the 1 stands for record 0. Three files make the
    // count 4, so five small records give 5 * 34 = 170 bytes.
    own->size = (Lists.SendCount + 1) * recordSize;
    own->description = kTransferListDescription;
    own->next = Lists.SendList;
    Lists.SendList = own;
    Lists.ListsChanged = true;
    // Runs after the own record is linked in, so the list file announces itself right after record
    // 0.
    for (TransferRecord* r = Lists.SendList; ok && r != nullptr; r = r->next) {
        EncodeListRecord(*r, recordSize, buf);
        ok = DosWrite(&f, buf, recordSize);
    }
    // Tests the handle rather than ok, so that the file is closed after a failed write too.
    if (f.fd >= 0) DosClose(&f);
}

void LoadTransferList(bool bigList) {
    // bigList must match what the sender used, otherwise the fields are read at the wrong offsets.
    const int recordSize = bigList ? kListRecordBig : kListRecordSmall;
    DosFile f;
    if (!DosOpen(&f, ListFilePath(), DosReadOnly)) return;
    uint8_t buf[kListRecordBig];
    size_t got = 0;
    // Record 0 carries nothing; a short one means nothing follows either.
    if (DosRead(&f, buf, recordSize, &got) && got == static_cast<size_t>(recordSize)) {
        // A partial last record ends the loop unused. The status check below looks at the raw
        // buf[17] because DecodeListRecord has already turned unknown values into StatusWaiting.
        while (DosRead(&f, buf, recordSize, &got) && got == static_cast<size_t>(recordSize)) {
            // An arrival takes over its announced record whatever the case
            // of either (the list is keyed without regard to case).
            TransferRecord r = DecodeListRecord(buf, recordSize);
            // The list announces files to come: a record claiming another
            // status, a negative size or a name no arrival could have would
            // put files that never came into the lists and the logs.
            if (buf[17] != StatusWaiting || r.size < 0 || !PlainListName(r.name)) continue;
            // Control characters in a name reject the record, but in a description they are merely
            // replaced.
            r.description = VisibleName(r.description);
            // A record already present under the same key takes the announced size and
            // StatusWaiting. The description stored here survives the later arrival of the file.
            AddOrUpdateReceived(r);
        }
    }
    DosClose(&f);
}
