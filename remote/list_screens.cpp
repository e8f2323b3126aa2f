#include "remote/list_screens.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/run.h"
#include "config/startup.h"
#include "console/status_window.h"
#include "logs/transfer_logs.h"
#include "platform/dosfile.h"
#include "platform/screen.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

ListScreensState ListScreens;

namespace {

constexpr uint8_t kInputColour = 7;
constexpr char kAddUploadPrompt[] = "Add upload - filename: ";
constexpr int kNameShown = 12;  // a DOS name; longer ones would push the columns out of line
constexpr int kPathShown = 11;
constexpr int kRightColumn = 39;
constexpr char kPortLabel[] = " Com port...........: ";
// The port's value ends a blank before the right column.
constexpr size_t kPortValueWidth = kRightColumn - 2 - (sizeof kPortLabel - 1);

// Status words of the list screens, by status code. 4 and 5 have no word:
// the rest of the entry moves up, as in the main log.
constexpr std::array<const char*, 12> kStatusWords = {
    "WAITING  ", "SENDING  ", "ABORTED  ", "SENT     ", "",          "",
    "RECVD    ", "R-SKIP   ", "NO CARR  ", "UNKNOWN  ", "L-SKIP   ", "R-ZCAN   ",
};
// The table is indexed by status code, so it must reach exactly to the last one, 11; a code added
// there without a word stops the build.
static_assert(kStatusWords.size() == StatusCancelledByReceiver + 1);

// Head and count are values read at the moment of the call, while mode and firstShown point into
// ListScreens so that scrolling and toggling change the stored state. Take a fresh view after the
// list may have changed.
struct ListView {
    TransferRecord* head;
    uint16_t count;
    uint8_t* mode;
    uint16_t* firstShown;
    const char* emptyText;
    int descHeaderWidth;  // the description header is padded to this, 0 not at all
};

// A kind other than ReceiveListScreen gets the send list. The pointers outlive ListScreensReset,
// which assigns to the same object.
ListView ViewOf(TransferListKind which) {
    if (which == ReceiveListScreen)
        return {Lists.ReceiveList,
                Lists.ReceiveCount,
                &ListScreens.ReceiveViewMode,
                &ListScreens.ReceiveFirstShown,
                "No files received.",
                62};
    return {Lists.SendList,
            Lists.SendCount,
            &ListScreens.SendViewMode,
            &ListScreens.SendFirstShown,
            "No files sent or marked for sending.",
            0};
}

// Both edges belong to the area: rows 9 to 24 give 24 - 9 + 1 = 16.
int WorkAreaHeight() {
    return Startup.WorkArea.bottom - Startup.WorkArea.top + 1;
}

// Does nothing when the cursor is already at or past the column, so an overlong field pushes the
// next one right instead of being overwritten.
void PadToColumn(int col) {
    while (WhereX() < col) WriteChar(' ');
}

// The width is a minimum: 42 in 4 gives two blanks and 42, and a longer number keeps its digits.
// Widths must stay below the buffer's 32 characters, or snprintf cuts the text.
std::string RightAligned(long long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*lld", width, value);
    return buf;
}

// Expects the cursor at column 1. The name fills columns 2 to 13, the size 15 to 21, and the
// status word starts at 25; from there on nothing is padded to a column, so each field begins
// where the one before it ended.
void WriteProgressEntry(const TransferRecord& r) {
    WriteChar(' ');
    WriteText(std::string_view(r.name).substr(0, kNameShown));
    PadToColumn(15);
    WriteText(RightAligned(r.size, 7));
    PadToColumn(25);
    // A code beyond the table gets nine blanks, which keeps the rate in its column, unlike the
    // empty words of 4 and 5.
    WriteText(r.status < kStatusWords.size() ? kStatusWords[r.status] : "         ");
    WriteText(RightAligned(r.rate, 4));
    WriteText("  ");
    WriteText(ElapsedText(r.hours, r.minutes, r.seconds));
    WriteText("  ");
    WriteText(EstimateText(r.size));
    WriteText("  ");
    WriteText(RightAligned(r.errors, 3));
}

void WriteDescriptionEntry(const TransferRecord& r) {
    WriteChar(' ');
    WriteText(std::string_view(r.name).substr(0, kNameShown));
    PadToColumn(16);
    WriteText(r.description);
}

// The cursor stands on the old mark, so the blank wipes it before the line ends and the new prompt
// starts below.
void WritePromptAgain() {
    WriteChar(' ');
    WriteLn();
    WriteText(kAddUploadPrompt);
    WriteCursorMark();
}

// Two digits and the terminator fill the buffer exactly; a byte never needs more.
std::string HexByte(uint8_t b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// Node 3 gives DORINFO3.DEF; 0 and 255 are special and never appear as numbers.
std::string DorinfoText(uint8_t node) {
    if (node == 0) return "DORINFO.DEF";
    if (node == 255) return "NONE";
    return "DORINFO" + std::to_string(node) + ".DEF";
}

// Major 0 stands for a peer without a version to show. A minor of 255 is left out: 1 and 60 give
// "ver 1.60", 1 and 255 give "ver 1".
std::string PeerText() {
    if (Peer.PeerMajor == 0) return "Normal Zmodem";
    std::string text = "ver " + std::to_string(Peer.PeerMajor);
    if (Peer.PeerMinor != 255) text += "." + std::to_string(Peer.PeerMinor);
    return text;
}

std::string PathOrCurrent(const std::string& path) {
    return path.empty() ? "(current)" : ShortPath(path);
}

}  // namespace

// Also puts MessageLastShown back to kMessageRedraw, so the next history draw is not skipped.
void ListScreensReset() {
    ListScreens = ListScreensState{};
}

void RedrawMessagesSoon() {
    ListScreens.MessageLastShown = kMessageRedraw;
}

void ShowProgressView(TransferListKind which) {
    (which == SendListScreen ? ListScreens.SendViewMode : ListScreens.ReceiveViewMode) =
        ProgressView;
}

void ClearWorkArea() {
    const ScreenRegion& w = Startup.WorkArea;
    Window(w.left, w.top, w.right, w.bottom);
    ClrScr();
}

// The backspace leaves the cursor on the underscore, so the next character typed replaces the
// mark.
void WriteCursorMark() {
    const uint8_t attr = TextAttr();
    TextColor(CfgByte(CfgColourCursorMark));
    WriteText("_\b");
    SetTextAttr(attr);
}

void DrawTransferList(TransferListKind which) {
    if (!TakeListsChanged()) return;
    const ListView view = ViewOf(which);
    const TransferRecord* r = view.head;
    for (uint16_t i = 0; r != nullptr && i < *view.firstShown; ++i) r = r->next;
    if (r == nullptr) {
        ClearWorkArea();
        WriteLn(view.emptyText);
        return;
    }
    const ScreenRegion& w = Startup.WorkArea;
    Window(w.left, w.top, w.right, w.bottom);
    const uint8_t attr = TextAttr();
    const bool progress = *view.mode != DescriptionView;
    TextColor(CfgByte(CfgColourList1));
    GotoXY(1, 1);
    if (progress) {
        WriteText(" Name          Size     Status   Cps   Time      Estimate  Err");
    } else {
        std::string header = " Name          Desc";
        if (view.descHeaderWidth > 0) header.resize(static_cast<size_t>(view.descHeaderWidth), ' ');
        WriteText(header);
    }
    ClrEol();
    GotoXY(1, 2);
    WriteText(progress ? " ------------  -------  -------  ----  --------  --------  ---"
                       : " ------------  -----------------------------------------------");
    ClrEol();
    TextColor(CfgByte(CfgColourList2));
    for (int row = 3; row <= WorkAreaHeight(); ++row) {
        GotoXY(1, row);
        if (r != nullptr) {
            if (progress)
                WriteProgressEntry(*r);
            else
                WriteDescriptionEntry(*r);
            r = r->next;
        }
        ClrEol();
    }
    SetTextAttr(attr);
}

// The index is unsigned; without the test, going up from 0 would wrap to 65535.
void ScrollTransferListUp(TransferListKind which) {
    uint16_t* first = ViewOf(which).firstShown;
    if (*first > 0) --*first;
}

// With 13 entries the index may go from 0 to 1, since 0 < 13 - 12, and then stays there. Twelve
// entries or fewer never scroll.
void ScrollTransferListDown(TransferListKind which) {
    const ListView view = ViewOf(which);
    if (view.count > kListScrollRows && *view.firstShown < view.count - kListScrollRows)
        ++*view.firstShown;
}

void ToggleTransferListView(TransferListKind which) {
    uint8_t* mode = ViewOf(which).mode;
    *mode = *mode == ProgressView ? DescriptionView : ProgressView;
}

void StartAddUpload() {
    ClearWorkArea();
    WriteText(kAddUploadPrompt);
    WriteCursorMark();
    ListScreens.AddUploadInput.clear();
}

void AddUploadKey(uint8_t c) {
    std::string& input = ListScreens.AddUploadInput;
    const uint8_t attr = TextAttr();
    TextColor(kInputColour);
    switch (c) {
        case 27:
            input.clear();
            WritePromptAgain();
            break;
        case 8:
            if (!input.empty()) {
                input.pop_back();
                WriteText("\b  \b\b");
                WriteCursorMark();
            }
            break;
        case 13: {
            const uint16_t before = Lists.SendCount;
            // An empty name would search the current directory for everything.
            if (!input.empty()) AddSendFiles(UpperCase(input));
            input.clear();
            if (Lists.SendCount != before) {
                WriteChar(' ');
                WriteLn();
                WriteLn("File added to upload list.");
                SetSendMode(true);
            }
            WritePromptAgain();
            break;
        }
        default:
            if (input.size() < kAddUploadMax) {
                input.push_back(static_cast<char>(c));
                WriteChar(c);
                WriteCursorMark();
            }
            break;
    }
    SetTextAttr(attr);
}

// Erases only the rows it writes. With few messages the rows below keep their content, so a switch
// from another screen needs ClearWorkArea first.
void DrawMessageHistory() {
    if (Status.MessageCount == ListScreens.MessageLastShown) return;
    const ScreenRegion& w = Startup.WorkArea;
    Window(w.left, w.top, w.right, w.bottom);
    const int shown = WorkAreaHeight() - 1;
    const int n = Status.MessageHistoryCount;
    // Both ends of the range are drawn, hence height - 1: with 16 rows and 20 messages, first is
    // 20 - 15 = 5, and 5 to 20 fill the area.
    const int first = n > shown ? n - shown : 1;
    int row = 1;
    for (int i = first; i <= n; ++i, ++row) {
        GotoXY(1, row);
        WriteText(Status.MessageHistory[i - 1]);
        ClrEol();
    }
    ListScreens.MessageLastShown = Status.MessageCount;
}

// The division drops the remainder: 2400 gives 8 * 256 = 2048, cut to a block limit of 1024, while
// 300 gives 256. The result never exceeds maxBlock, so the cast loses nothing.
uint16_t MaxPacketShown(uint16_t linkSpeed, uint16_t maxBlock) {
    const uint32_t bySpeed = linkSpeed < 300 ? 128u : linkSpeed / 300u * 256u;
    return static_cast<uint16_t>(std::min<uint32_t>(bySpeed, maxBlock));
}

// The high byte appears only when it is not zero: 4 gives $04, 0x3F8 gives $03F8.
std::string DollarHex(uint16_t value) {
    std::string text = "$";
    if (value >= 256) text += HexByte(static_cast<uint8_t>(value >> 8));
    return text + HexByte(static_cast<uint8_t>(value));
}

// Exactly 11 characters pass unchanged; a cut path becomes 14 long.
std::string ShortPath(const std::string& path) {
    if (path.size() <= kPathShown) return path;
    return path.substr(0, kPathShown) + "...";
}

// The port number and, where DOS showed its interrupt line and address, the
// line in use (device path, STDIO, FD:n, TCP:host:port, LISTEN:...), cut to
// the field.
std::string PortText(int port, bool known) {
    const std::string head = std::to_string(port) + " (";
    const std::string line = known ? ComPortLine(port) : "none";
    // For port 5, "5 (" takes 3 of the 15 columns and the closing bracket 1, leaving 11 for the
    // line. The comparison keeps the unsigned subtraction from wrapping.
    const size_t room = kPortValueWidth > head.size() + 1 ? kPortValueWidth - head.size() - 1 : 0;
    return head + line.substr(0, room) + ")";
}

void DrawParameters() {
    ClearWorkArea();
    const int port = ComPort();
    const bool known = port >= 1 && port <= kMaxPorts;
    std::string baud = std::to_string(ComSpeed());
    if (LockSpeed() != 0) baud += " (" + std::to_string(Connection.LinkSpeed) + ")";
    const std::string left[] = {
        kPortLabel + PortText(port, known),
        " Baud rate..........: " + baud,
        " Parity.............: None",
        " Data bits..........: 8",
        " Stop bits..........: 1",
        "",
        std::string(" Xon/Xoff handshake.: ") + (Cmd.SoftFlow ? "Process" : "Ignore"),
        std::string(" RTS/CTS handshake..: ") + (Cmd.HardFlow ? "Process" : "Ignore"),
        std::string(" Carrier detect.....: ") + (ComCarrierIgnored() ? "Ignore" : "Process"),
        " Input buffer size..: " + std::to_string(InBufSize()),
        " Output buffer size.: " + std::to_string(OutBufSize()),
        "",
        " Press F4 to update display",
    };
    const std::string right[] = {
        "Free heap space......: " + std::to_string(std::max<int64_t>(DosFreeMemory(), 0)),
        "Default delay time...: " + std::to_string(ExitDelay()),
        "BBS Dorinfo process..: " + DorinfoText(Cmd.NodeNumber),
        "KOPath...............: " + PathOrCurrent(WorkPath()),
        "Received file path...: " + PathOrCurrent(Cmd.ReceiveDir),
        std::string("Logging..............: ") + (Cmd.NoMainLog ? "Disabled" : "Enabled"),
        std::string("KOTurbo..............: ") +
            (GetEscapeMode() == EscapeStandard ? "Disengaged" : "Engaged"),
        "Maximum packet size..: " +
            std::to_string(MaxPacketShown(Connection.LinkSpeed, Peer.MaxBlock)),
        "Remote Zmodem........: " + PeerText(),
        "File Compression.....: N/A",
        "Normal Subpackets....: " + std::to_string(Frame.BlocksSent),
        "Compressed subpackets: N/A",
        "Flow Control.........: " + std::to_string(Frame.HeldCount),
    };
    static_assert(std::size(left) == std::size(right));
    for (const std::string& line : left) WriteLn(line);
    for (size_t i = 0; i < std::size(right); ++i) {
        GotoXY(kRightColumn, static_cast<int>(i) + 1);
        WriteText(right[i]);
    }
}
