#include "zmodem/receiver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/program_hooks.h"
#include "config/startup.h"
#include "console/reasons.h"
#include "console/status_window.h"
#include "platform/clock.h"
#include "serial/com.h"
#include "serial/intake.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

ReceiverState Receiver;

namespace {

constexpr int kTries = 10;
// How long after a ZRPOS damage is taken for the tail of what the sender
// had queued before it (see ReceiveFile).
constexpr uint64_t kStaleTailMs = 1000;
// Headers OfferReceive reads in all before it gives up: its 11 offers and
// what an honest sender says between them (ZSINIT, ZFREECNT, a repeated offer).
constexpr int kMostAnswered = 32;
constexpr int kMaxNameBytes = 255;
constexpr uint64_t kProgressEveryMs = 100;

// ZRINIT capabilities: full duplex, overlapped I/O, break, CRC-32; buffer
// size 0, so the sender is never limited.
constexpr uint8_t kReceiverCaps = CANFDX | CANOVIO | CANBRK | CANFC32;

void ShowRate(uint16_t cps) {
    char buf[16];
    snprintf(buf, sizeof buf, "%4u cps", cps);
    ShowMessage(buf);
}

int32_t SecondsSince(int32_t start) {
    int32_t d = SecondsOfDay() - start;
    return d < 0 ? d + 86400 : d;  // the run went past midnight
}

// Writes what waits in the write-behind buffer; false when the disk refuses it.
bool FlushIncoming() {
    int n = Receiver.WriteCount;
    Receiver.WriteCount = 0;
    return n == 0 || DosWrite(&Receiver.File, Receiver.WriteBuf, n);
}

// Takes the subpacket just read, writing the buffer out when it would overflow.
bool WriteBlock() {
    int n = Frame.RxCount;
    if (Receiver.WriteCount + n > kWriteBehind && !FlushIncoming()) return false;
    memcpy(Receiver.WriteBuf + Receiver.WriteCount, Receiver.SecBuf, n);
    Receiver.WriteCount += n;
    return true;
}

// The list file of a peer copy goes to the work directory, all else to the
// receive directory.
std::string TargetDirectory() {
    return IsTransferListName(Receiver.FileName) ? WorkPath() : Receiver.ReceiveDir;
}

// The existing entry of this name in the directory, if any, compared
// without regard to case (resume and skip match names so), the entry of
// exactly this name preferred. Every kind of entry is looked at, so that
// nothing is overwritten, and a name with wildcard characters matches only
// itself.
bool FindExisting(const std::string& path, const std::string& name, DosSearchRec* found) {
    const std::string wanted = UpperCase(name);
    bool any = false;
    DosSearchRec rec;
    bool ok = DosFindFirst(path, AttrHidden | AttrSystem | AttrDirectory, &rec);
    while (ok) {
        const std::string seen = SafeReceivedName(rec.name);
        if (seen == name || (!any && UpperCase(seen) == wanted)) {
            const bool exact = seen == name;
            if (exact) DosFindClose(&rec);
            *found = rec;
            found->dir = nullptr;
            any = true;
            if (exact) return true;
        }
        ok = DosFindNext(&rec);
    }
    return any;
}

bool SkippedBefore(const std::string& name) {
    for (const TransferRecord* r = Lists.ReceiveList; r != nullptr; r = r->next)
        if (r->status == StatusSkippedHere && SameListName(r->name, name)) return true;
    return false;
}

uint8_t StatusOfResult(int c) {
    switch (c) {
        case ZSKIP:
            return StatusSkippedHere;
        case ZEOF:
            return StatusReceived;
        case RCDO:
            return StatusCarrierLost;
        default:
            return StatusFailed;
    }
}

// The file's record in the receive list; an entry that a peer copy announced
// takes on the arrival's values.
void RecordStatus(uint8_t status, int32_t elapsed) {
    TransferRecord r;
    r.name = Receiver.FileName;
    r.directory = TargetDirectory();
    r.size = Receiver.FileBytes;  // what arrived, whatever was announced
    r.rate = Receiver.Cps;
    r.hours = static_cast<uint16_t>(elapsed / 3600);
    r.minutes = static_cast<uint16_t>(elapsed % 3600 / 60);
    r.seconds = static_cast<uint16_t>(elapsed % 60);
    r.errors = Frame.ErrorCount;
    r.status = status;
    AddOrUpdateReceived(r);
    RefreshActiveFunction();
}

// Whether `path` is one of the files the run itself writes: the main log,
// the received-files list, the DSZ log, the transfer list file (except when
// `listFile` is a copy's list, which belongs there). With the work path as
// the receive directory an upload of such a name would go into the logs.
bool IsRunOwnFile(const std::string& path, bool listFile) {
    const std::string work = WorkPath();
    if (!Cmd.NoMainLog && DosSameEntry(path, work + "KOBALIN.LOG")) return true;
    if (Cmd.FileListLog && DosSameEntry(path, work + "FILELOG.TXT")) return true;
    if (DszLogEnabled() && DosSameEntry(path, Startup.DszLogName)) return true;
    return !listFile && DosSameEntry(path, work + kTransferListName);
}

void RecordOutcome(int c, int32_t elapsed) {
    const uint8_t status = StatusOfResult(c);
    RecordStatus(status, elapsed);
    if (status == StatusCarrierLost) StatePendingReason(Receiver.FileName, "Lost carrier");
    if (status == StatusFailed)
        StatePendingReason(Receiver.FileName, "Too many errors or timeouts");
}

// The host form of a path for a reason line, or the path as it stands.
std::string ShownPath(const std::string& path) {
    std::string host;
    return DosToHostPath(path, &host) ? host : path;
}

void ReportFileError(const char* what, const std::string& path) {
    const int err = errno;
    ReportFailure(WithSystemError(std::string(what) + " " + ShownPath(path), err));
}

}  // namespace

// Closes the file being received, dated with the sender's date (after the
// last write, which would move the date); a partial file stays on disk ready
// to be resumed. Failures are of no consequence.
void CloseIncoming() {
    if (!Receiver.FileOpen) return;
    FlushIncoming();
    // What the file holds, which a failed write may have cut short.
    const int64_t size = DosFileSize(&Receiver.File);
    if (size >= 0) Receiver.FileBytes = size;
    // The sender's time to the second where it gave one; a DOS date has only
    // even seconds.
    if (Receiver.FileTime > 0)
        DosSetFileUnixTime(&Receiver.File, Receiver.FileTime);
    else
        DosSetFileTime(&Receiver.File, Receiver.FileDate);
    DosClose(&Receiver.File);
    Receiver.FileOpen = false;
}

bool RecordCutShort(uint8_t status, int64_t* held) {
    if (!Receiver.FileOpen) return false;
    CloseIncoming();  // which takes the size from the file itself
    *held = Receiver.FileBytes;
    RecordStatus(status, SecondsSince(Receiver.StartTime));
    return true;
}

void ReceiverReset() {
    CloseIncoming();
    // In place, and the buffers (no start values) left as they are: an
    // assignment cleared them and built the record once more on the stack.
    std::destroy_at(&Receiver);
    ::new (&Receiver) ReceiverState;
}

FileInformation ParseFileInformation(const uint8_t* b, int count) {
    FileInformation info;
    int i = 0;
    std::string name;
    while (i < count && b[i] != 0 && i < kMaxNameBytes) name += static_cast<char>(b[i++]);
    while (i < count && b[i] != 0) ++i;  // a longer name is cut
    info.name = SafeReceivedName(name);
    ++i;
    // A length that is no decimal number, or more than a Zmodem position can
    // name, is unknown: taken on trust it would decide resume and skip and
    // stand in the logs for what arrived.
    int64_t length = 0;
    bool number = i < count && b[i] != ' ' && b[i] != 0;
    while (i < count && b[i] != ' ' && b[i] != 0) {
        if (b[i] < '0' || b[i] > '9') number = false;
        if (number) length = length * 10 + (b[i] - '0');
        if (length > kMaxZmodemPosition) number = false;
        ++i;
    }
    info.length = number ? length : -1;
    ++i;
    int64_t seconds = 0;
    bool any = false;
    while (i < count && b[i] >= '0' && b[i] <= '7') {
        if (seconds < (int64_t{1} << 40)) seconds = seconds * 8 + (b[i] - '0');
        any = true;
        ++i;
    }
    // No time at all cannot be shown as a DOS date: the file gets today's.
    // The seconds are UTC, as every Zmodem program sends them.
    info.date = any && seconds != 0 ? UnixToDosDateTime(static_cast<time_t>(seconds))
                                    : UnixToDosDateTime(time(nullptr));
    info.seconds = any ? seconds : 0;
    // Then the file's mode in octal, as other Zmodem programs send it.
    if (i < count && b[i] == ' ') ++i;
    uint32_t mode = 0;
    while (i < count && b[i] >= '0' && b[i] <= '7' && mode < (1u << 24))
        mode = mode * 8 + (b[i++] - '0');
    info.mode = mode;
    return info;
}

const std::string& ReceivingName() {
    return Receiver.ReceivingName;
}

std::string SafeReceivedName(std::string_view name) {
    size_t cut = name.find_last_of(":\\/");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    // A control character would act on the screen and split a log line; it
    // is replaced rather than refused, so the upload still arrives, and an
    // existing file of the replaced name is resumed or skipped, never overwritten.
    // The name keeps its case: Linux names are case-sensitive.
    return VisibleName(name);
}

bool UsableReceivedName(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

uint32_t DosDateOfUnixSeconds(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    int64_t days = seconds / 86400, sod = seconds % 86400;
    // Julian day number to the Gregorian calendar (Fliegel and Van Flandern).
    int64_t l = days + 2440588 + 68569;
    int64_t n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    int64_t j = 80 * l / 2447;
    DosDateTime dt;
    dt.day = static_cast<int>(l - 2447 * j / 80);
    l = j / 11;
    dt.month = static_cast<int>(j + 2 - 12 * l);
    int64_t year = 100 * (n - 49) + i + l;
    dt.hour = static_cast<int>(sod / 3600);
    dt.minute = static_cast<int>(sod % 3600 / 60);
    dt.second = static_cast<int>(sod % 60);
    if (year < 1980) {
        dt = DosDateTime{};
    } else if (year > 2107) {
        dt = DosDateTime{2107, 12, 31, 23, 59, 58};
    } else {
        dt.year = static_cast<int>(year);
    }
    return PackDosDateTime(dt);
}

int ReceiveBatch(const std::string& dir) {
    ShowStatusLabels();
    ClearErrorCount();
    Receiver.ReceiveDir = dir;
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') Receiver.ReceiveDir += '\\';
    SetReadTimeout(100);
    Receiver.NextInitType = ZRINIT;
    Receiver.FilesOffered = 0;
    NoteProgress();
    // The version exchange first: a copy of this program answers in its own
    // way and the second stage agrees the options; any other sender echoes.
    const int statedBefore = Reasons.Stated;
    if (ChallengePeer() && Peer.PeerMajor != 0) ChallengePeer();
    int c = OfferReceive();
    if (c == ZFILE) c = ReceiveFiles();
    if (c != 0 && c != ZFIN && c != ZCOMPL) {
        // A file that ended the batch has stated its reason already.
        if (Reasons.Stated == statedBefore) StatePendingReason("", "Receive failed");
        ShowMessage("Sending CAN");
        SendCancelUntilHeard();
    }
    EndProgress();
    return c;
}

int OfferReceive() {
    SetAttention(nullptr, 0);
    ClearErrorCount();
    int answered = 0;
    for (int n = kTries;; --n) {
        if (!ComCarrier()) {
            ReportFailure("Lost carrier");
            return ERROR;
        }
        ClearTxHeader();
        // With /ESCALL the sender is asked to escape every control character.
        SetEscapeControls(Cmd.EscapeAll);
        PutFlags(kReceiverCaps | (Cmd.EscapeAll ? ESCCTL : 0));
        SendHexHeader(Receiver.NextInitType);
        if (Receiver.NextInitType == ZSKIP) Receiver.NextInitType = ZRINIT;
        for (bool again = true; again;) {
            again = false;
            // Headers answered without a fresh ZRINIT (ZSINIT, ZFREECNT, a
            // damaged offer) are bounded too: a sender that repeats them
            // would otherwise hold the receiver for ever.
            if (++answered > kMostAnswered) {
                ShowMessage("Timeout while initializing");
                return ERROR;
            }
            int c = GetHeader(Frame.RxHeader);
            switch (c) {
                case ZFILE:
                    Receiver.ConvOption = Frame.RxHeader[ZF0];
                    Receiver.NextInitType = ZRINIT;
                    if (ReadData(Receiver.SecBuf, kMaxSubpacket) == GOTCRCW) return ZFILE;
                    SendHexHeader(ZNAK);
                    again = true;
                    break;
                case ZSINIT: {
                    int r = ReadData(Receiver.SecBuf, kMaxSubpacket);
                    // The escape request in the flags is not honoured.
                    SetAttention(Receiver.SecBuf, 32);
                    SendHexHeader(r == GOTCRCW ? ZACK : ZNAK);
                    again = true;
                    break;
                }
                case ZFREECNT: {
                    int64_t free = DosDiskFree(0);
                    if (free < 0) free = 0;
                    if (free > INT32_MAX) free = INT32_MAX;
                    PutPos(static_cast<int32_t>(free));
                    SendHexHeader(ZACK);
                    again = true;
                    break;
                }
                case ZCOMMAND:
                    if (ReadData(Receiver.SecBuf, kMaxSubpacket) == GOTCRCW) {
                        // Commands from the far end are never carried out.
                        ClearTxHeader();
                        for (int sends = 0; sends < 11; ++sends) {
                            SendHexHeader(ZCOMPL);
                            if (GetHeader(Frame.RxHeader) == ZFIN) break;
                        }
                        AckFinish();
                        return ZCOMPL;
                    }
                    SendHexHeader(ZNAK);
                    again = true;
                    break;
                case ZFIN:
                case ZCOMPL:
                    return ZCOMPL;
                case ZCAN:
                    ReportFailure("Sender aborted transfer");
                    return ZCAN;
                case RCDO:
                    ReportFailure("Carrier dropped.");
                    return RCDO;
                case TIMEOUT:
                    ShowMessage("Timeout error.");
                    CountError();
                    break;
                case ZACK:
                    TakeLateAnswer();
                    again = true;
                    break;
                default:
                    break;
            }
        }
        if (n == 0) {
            ReportFailure("Timeout while initializing");
            return ERROR;
        }
    }
}

int OpenIncoming() {
    FileInformation info = ParseFileInformation(Receiver.SecBuf, Frame.RxCount);
    Receiver.FileName = info.name;
    // Names keep their case, but the list file has one name in the logs,
    // whatever case a copy sent it in.
    if (IsTransferListName(Receiver.FileName)) Receiver.FileName = kTransferListName;
    Receiver.FileLength = info.length;
    Receiver.FileDate = info.date;
    Receiver.FileTime = info.seconds;
    Receiver.FileMode = info.mode;
    Receiver.FileBytes = 0;
    const bool firstOffer = Receiver.FilesOffered++ == 0;
    const std::string& name = Receiver.FileName;
    const std::string dir = TargetDirectory();
    const std::string path = dir + name;
    // Only a copy of this program sends a transfer list, and only first;
    // from anyone else the file would be merged into the lists and the logs
    // as records of transfers that never happened.
    const bool listFile = IsTransferListName(name);
    if (!UsableReceivedName(name) || (listFile && !(Intake.PeerCopy && firstOffer)) ||
        IsRunOwnFile(path, listFile)) {
        ShowFileName(name);
        ReportFailure("Unable to create " + name + ": not a usable name");
        return ERROR;
    }
    DosSearchRec found;
    if (FindExisting(path, name, &found)) {
        // The file is the one on disk, whatever the case the sender gave:
        // the logs and lists name it so.
        if (!listFile) Receiver.FileName = SafeReceivedName(found.name);
        ShowFileName(name);
        // A directory, device or link of that name stays untouched: a link
        // would be resumed into, or skipped by, a file outside the directory.
        if ((found.attr & (AttrSystem | AttrDirectory)) != 0 || found.link) {
            const int err = (found.attr & AttrDirectory) != 0 ? EISDIR : EEXIST;
            ReportFailure(WithSystemError("Unable to create " + name, err));
            return ERROR;
        }
        Receiver.FileBytes = found.size;
        if ((Receiver.ConvOption & 3) == 0) {
            ShowMessage("Remote does not allow resuming");
            return ZSKIP;
        }
        if (!ResumeReceive()) {
            ShowMessage("Local does not allow resuming");
            return ZSKIP;
        }
        // An unknown length (-1) cannot show the file incomplete.
        if (found.size >= Receiver.FileLength) {
            ShowMessage("File is already complete");
            return ZSKIP;
        }
        Receiver.StartPos = found.size;
        if (!DosOpenInDirectory(&Receiver.File, dir, found.name, false)) {
            ReportFileError("Error opening", path);
            return ERROR;
        }
        Receiver.FileOpen = true;
        if (!DosSeek(&Receiver.File, Receiver.StartPos)) {
            ReportFileError("Error positioning", path);
            CloseIncoming();
            return ERROR;
        }
        ShowMessage("Recovering");
    } else {
        Receiver.StartPos = 0;
        // Created only where it is named: a dangling link of that name, or
        // one made since the search, counts as an existing entry.
        if (!DosOpenInDirectory(&Receiver.File, dir, name, true)) {
            ReportFileError("Unable to create", path);
            return ERROR;
        }
        Receiver.FileOpen = true;
    }
    Receiver.FileBytes = Receiver.StartPos;
    Receiver.ReceivingName = name.substr(0, 20);
    const int64_t shownLength = Receiver.FileLength < 0 ? 0 : Receiver.FileLength;
    ShowFileName(name);
    ShowFileSize(shownLength);
    ShowEstimate(shownLength);
    return 0;
}

int ReceiveFile() {
    ClearPendingReason();
    ClearErrorCount();
    ShowErrorCount(0);
    int r = OpenIncoming();
    if (r != 0) {
        if (r == ZSKIP) Receiver.NextInitType = ZSKIP;
        return r;
    }
    int n = kTries;
    int64_t rx = Receiver.StartPos;
    SetReceivePosition(static_cast<int32_t>(Receiver.StartPos));
    // Header positions are 32 bits without sign.
    auto at = [&rx] { return static_cast<uint32_t>(Frame.RxPos) == rx; };
    Receiver.Cps = 0;
    // The progress fields follow every frame end, and within a stream of
    // subpackets a few times a second: more is more than an eye can read.
    uint64_t shownAt = 0;
    // Bytes at the head of the frame being read that are already written.
    uint32_t skip = 0;
    auto writeBlock = [&rx, &shownAt, &skip](int end) {
        if (skip > 0) {
            const uint32_t drop = std::min<uint32_t>(skip, Frame.RxCount);
            skip -= drop;
            DropReceived(static_cast<uint16_t>(drop));
            memmove(Receiver.SecBuf, Receiver.SecBuf + drop, Frame.RxCount);
        }
        if (rx + Frame.RxCount > kMaxZmodemPosition) {
            ShowMessage("File too large for Zmodem");
            return false;
        }
        if (!WriteBlock()) {
            ReportFailure(WithSystemError("Disk write error", errno));
            return false;
        }
        rx += Frame.RxCount;
        Receiver.FileBytes = rx;
        if (Frame.RxCount > 0) NoteProgress();
        uint64_t now = MonotonicMs();
        if (end != GOTCRCG || now - shownAt >= kProgressEveryMs) {
            ShowProgress(rx, Receiver.FileLength);
            shownAt = now;
        }
        return true;
    };
    enum Step { SendPos, ReadHeader, ReadSubpacket } step = SendPos;
    // Our last ZRPOS went out while a frame was still coming in and before
    // its ZCRCW: that request already answers the ZCRCW. Asking again when it
    // arrives makes the sender start a stale frame for each extra request,
    // and each stale frame draws two requests more, until the tries are gone.
    bool answered = false;
    // Until the frame our last ZRPOS asks for begins, what arrives is the
    // tail of what the sender queued before it read the request: frames it
    // began for earlier requests, bytes cut short. Damage in that tail is
    // already asked about. Asked about again, each request started one more
    // stale frame whose damage drew more requests, and on a line that holds
    // much (a loaded machine, socket buffers) the tries ran out in a storm of
    // requests for one position. So for a while after a request, damage that
    // leaves no sender waiting (no ZCRCW) costs no try and no new request;
    // a request that was itself lost is made again once the while is over.
    uint32_t askedPos = 0;
    uint64_t askedAtMs = 0;
    bool awaiting = false;
    auto inStaleTail = [&] {
        return awaiting && Frame.RxFrameEnd != ZCRCW && MonotonicMs() - askedAtMs < kStaleTailMs;
    };
    for (;;) {
        if (step == SendPos) {
            PutPos(static_cast<int32_t>(rx));
            SendHexHeader(ZRPOS);
            askedPos = static_cast<uint32_t>(rx);
            askedAtMs = MonotonicMs();
            awaiting = true;
            step = ReadHeader;
        }
        if (step == ReadHeader) {
            int c = GetHeader(Frame.RxHeader);
            switch (c) {
                case ZDATA:
                    if (static_cast<uint32_t>(Frame.RxPos) == askedPos) awaiting = false;
                    // A frame from before what we have (one the sender began
                    // before it saw our last request) still carries what
                    // follows: its head is skipped. Asked again for, each
                    // such frame cost a round trip.
                    if (static_cast<uint32_t>(Frame.RxPos) <= rx) {
                        skip = static_cast<uint32_t>(rx - static_cast<uint32_t>(Frame.RxPos));
                        step = ReadSubpacket;
                        answered = false;
                        break;
                    }
                    if (--n < 0) return ERROR;
                    CountError();
                    ShowMessage("Bad position");
                    SendAttn();
                    step = SendPos;
                    answered = true;
                    continue;
                case ZEOF:
                    if (!at()) {
                        // A stream of wrong ones uses up the tries.
                        if (--n < 0) return ERROR;
                        // Behind what we have: sent before our request
                        // reached the sender; the right one follows.
                        if (static_cast<uint32_t>(Frame.RxPos) < rx) continue;
                        // Beyond it: the sender takes the file for sent while
                        // a frame of it never came (its header was lost), and
                        // waits for our answer as long as we would wait for
                        // its next header. Asked at once, it goes on.
                        step = SendPos;
                        answered = false;
                        continue;
                    }
                    if (!FlushIncoming()) {
                        ReportFailure(WithSystemError("Disk write error", errno));
                        return ERROR;
                    }
                    return ZEOF;
                case ZFILE:
                    ReadData(Receiver.SecBuf, kMaxSubpacket);
                    if (--n < 0) return ERROR;  // an offer repeated for ever
                    step = SendPos;
                    answered = false;
                    continue;
                case ZNAK:
                case TIMEOUT:
                    if (--n < 0) return ERROR;
                    ShowProgress(rx, Receiver.FileLength);
                    step = SendPos;
                    answered = false;
                    continue;
                case ERROR:
                    if (answered && Frame.RxFrameEnd == ZCRCW) {
                        answered = false;
                        continue;
                    }
                    if (inStaleTail()) continue;
                    if (--n < 0) return ERROR;
                    ShowProgress(rx, Receiver.FileLength);
                    SendAttn();
                    step = SendPos;
                    answered = false;
                    continue;
                case RCDO:
                    // Recorded as a carrier loss, not as some other failure.
                    ReportFailure("Lost carrier");
                    return RCDO;
                default:
                    return ERROR;
            }
        }
        int c = ReadData(Receiver.SecBuf, kMaxSubpacket);
        switch (c) {
            case GOTCRCW:
            case GOTCRCQ:
            case GOTCRCG:
            case GOTCRCE:
                // Only data gives the tries back: empty subpackets at full
                // speed would otherwise keep a file open for ever.
                if (Frame.RxCount > 0)
                    n = kTries;
                else if (--n < 0)
                    return ERROR;
                if (!writeBlock(c)) return ERROR;
                PeerServiceStep();
                if (c == GOTCRCW || c == GOTCRCQ) {
                    PutPos(static_cast<int32_t>(rx));
                    SendHexHeader(ZACK);
                }
                step = c == GOTCRCW || c == GOTCRCE ? ReadHeader : ReadSubpacket;
                break;
            case ZCAN:
                ReportFailure("Remote cancel");
                return ZCAN;
            case RCDO:
                ReportFailure("Lost carrier");
                return RCDO;
            case ERROR:
                if (inStaleTail()) {
                    step = ReadHeader;
                    break;
                }
                if (--n < 0) return ERROR;
                CountError();
                SendAttn();
                step = SendPos;
                answered = Frame.RxFrameEnd != ZCRCW;
                break;
            default:  // TIMEOUT
                if (--n < 0) return ERROR;
                step = SendPos;
                answered = Frame.RxFrameEnd != ZCRCW;
                break;
        }
    }
}

int ReceiveFiles() {
    ShowMessage("Receiving...");
    for (;;) {
        Receiver.StartTime = SecondsOfDay();
        SetTransferStartTime(Receiver.StartTime);
        const uint64_t startMs = MonotonicMs();
        if (!ComCarrier()) return ERROR;
        int c = ReceiveFile();
        int32_t elapsed = SecondsSince(Receiver.StartTime);
        const uint64_t elapsedMs = MonotonicMs() - startMs;
        // The whole file counts, also when resumed: what it holds at the end,
        // which for an honest sender is the length it announced. The exact
        // time gives the rate: in whole seconds a file of some seconds came
        // out faster than the line carries.
        int64_t cps = elapsed == 0 || elapsedMs == 0
                          ? 0
                          : static_cast<int64_t>(int64_t{Receiver.FileBytes} * 1000 /
                                                 static_cast<int64_t>(elapsedMs));
        Receiver.Cps = static_cast<uint16_t>(cps < 0 ? 0 : cps > UINT16_MAX ? UINT16_MAX : cps);
        // A complete file takes the sender's read and write bits; a partial
        // one keeps its own, so that it stays writable for a resume.
        if (c == ZEOF && Receiver.FileOpen && Receiver.FileMode != 0 &&
            !IsTransferListName(Receiver.FileName))
            DosApplyReceivedMode(&Receiver.File, Receiver.FileMode);
        CloseIncoming();
        // Only a list that arrived whole, from the copy that may send one.
        if (c == ZEOF && IsTransferListName(Receiver.FileName)) LoadTransferList(Peer.BigListOn);
        ShowRate(Receiver.Cps);
        // A file received moves the batch on, and so does a file skipped the
        // first time: offering the same files again and again does not.
        if (c == ZEOF || (c == ZSKIP && !SkippedBefore(Receiver.FileName))) NoteProgress();
        RecordOutcome(c, elapsed);
        if (c != ZEOF && c != ZSKIP) return c;
        c = OfferReceive();
        if (c == ZFILE) continue;
        if (c == ZCOMPL) {
            AckFinish();
            return 0;
        }
        return ERROR;
    }
}

void AckFinish() {
    PutPos(Frame.RxPos);
    for (int tries = 4; tries > 0; --tries) {
        DiscardInput();
        SendHexHeader(ZFIN);
        int c = ReadByte(20);
        if (c == TIMEOUT || c == RCDO) return;
        if (c == 'O') {
            ReadByte(10);  // the second "O", whatever it is
            DiscardInput();
            return;
        }
        DiscardInput();
    }
}
