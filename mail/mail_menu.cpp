#include "mail/mail_menu.h"

#include <cctype>
#include <string_view>

#include "config/config_block.h"
#include "config/startup.h"
#include "mail/frontdoor.h"
#include "platform/dosfile.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"
#include "zmodem/transfer_list.h"

MailReaderState MailReader;

namespace {

constexpr uint8_t kEnter = 13, kCtrlA = 1;
constexpr int kAreaNameLen = 20, kAreaDirLen = 128;

int WorkAreaRows() {
    return Startup.WorkArea.bottom - Startup.WorkArea.top + 1;
}

std::string NotConfiguredText(int k) {
    return "Area number " + std::to_string(k) + " not configured - please see KOBALIN.DOC.";
}

// One failure line in place of the reader; nothing is active afterwards.
uint8_t LeaveReader(std::string_view text) {
    ClearWorkArea();
    WriteLn(text);
    return FunctionNone;
}

uint8_t BaseUnreadable() {
    return LeaveReader("Unable to read QX message base " + QxStem(MailAreaName(MailReader.Area)) +
                       ".");
}

void HeaderLine(const char* label, const std::string& value) {
    TextColor(CfgByte(CfgColourMsgLabels));
    WriteText(label);
    TextColor(CfgByte(CfgColourMsgValues));
    WriteLn(value);
}

// The next page of text from FirstLine, on rows kMailTextRow to the last.
void ShowTextPage() {
    MailMessage& m = *MailReader.Message;
    const int rows = WorkAreaRows();
    GotoXY(1, kMailTextRow);
    while (MailReader.FirstLine <= m.LineCount && WhereY() <= rows && WhereX() == 1) {
        const std::string& line = m.Lines[MailReader.FirstLine - 1];
        if (!MailLineHidden(line)) WriteText(line);
        ClrEol();
        if (WhereY() < rows) WriteLn();
        ++MailReader.FirstLine;
    }
    if (MailReader.FirstLine > m.LineCount) MailReader.FirstLine = 1;
    // Whatever an earlier page left below the text goes, the last row too.
    if (WhereX() == 1) {
        for (int row = WhereY(); row <= rows; ++row) {
            GotoXY(1, row);
            ClrEol();
        }
    }
}

// Message Current, whole, with its header; false when the base failed.
bool ShowCurrentMessage() {
    MailMessage& m = *MailReader.Message;
    const int k = MailReader.Area;
    ClearWorkArea();
    if (ReadMailMessage(MailAreaName(k), MailAreaDir(k), MailReader.Current, &m) != MailOk)
        return false;
    if (!MailReadable(m.Attribute, m.From, m.To)) {
        WriteLn("Message is private.");
        return true;
    }
    HeaderLine("    Num: ", std::to_string(MailReader.Current));
    HeaderLine("   Date: ", m.Date);
    HeaderLine("   From: ", m.From);
    HeaderLine("     To: ", m.To);
    HeaderLine("Subject: ", m.Subject);
    TextColor(CfgByte(CfgColourMsgSeparator));
    WriteLn(std::string(kMailSeparatorWidth, '-'));
    TextColor(CfgByte(CfgColourMsgText));
    MailReader.FirstLine = 1;
    ShowTextPage();
    return true;
}

// Whether message n passes the check, from its header alone.
bool HeaderReadable(uint16_t n, bool* ok) {
    MailMessage& m = *MailReader.Message;
    const int k = MailReader.Area;
    *ok = ReadMessageHeader(MailAreaName(k), MailAreaDir(k), n, &m) == MailOk;
    return !*ok || MailReadable(m.Attribute, m.From, m.To);
}

bool NextMessage() {
    const int k = MailReader.Area;
    if (HighestMessageNumber(MailAreaName(k), MailAreaDir(k), &MailReader.Highest) != MailOk)
        return false;
    const int highest = MailReader.Highest;
    int n = MailReader.Current + 1;
    bool ok = true;
    while (n <= highest && !HeaderReadable(static_cast<uint16_t>(n), &ok)) ++n;
    if (!ok) return false;
    // An area emptied meanwhile still shows a message number, never 0.
    MailReader.Current = static_cast<uint16_t>(std::max(1, std::min(n, highest)));
    return true;
}

bool PreviousMessage() {
    int n = MailReader.Current - 1;
    bool ok = true;
    while (n > 0 && !HeaderReadable(static_cast<uint16_t>(n), &ok)) --n;
    if (!ok) return false;
    MailReader.Current = static_cast<uint16_t>(std::max(n, 1));
    return true;
}

uint8_t OpenReader(int k) {
    ClearWorkArea();
    const uint8_t type = MailAreaType(k);
    DosSearchRec rec;
    if (type == MailMessageFiles) {
        std::string spec = MailAreaDir(k);
        if (spec.empty() || (spec.back() != '\\' && spec.back() != '/')) spec += '\\';
        if (!DosFindFirst(spec + "*.*", AttrAnyFile, &rec)) {
            WriteLn("Either an invalid directory was specified or there are no messages in");
            WriteLn("in the chosen fido directory.");
            WriteLn();
            return FunctionNone;
        }
        DosFindClose(&rec);
    } else if (type == MailQxBase) {
        if (!DosFindFirst(CfgText(CfgQxBasePath, kAreaDirLen) + "*.*", AttrAnyFile, &rec)) {
            WriteLn("Invalid QX message directory path.");
            return FunctionNone;
        }
        DosFindClose(&rec);
    }
    if (!MailReader.Message) {
        if (DosFreeMemory() <= kMailMemoryNeeded) {
            WriteLn("Insufficient memory to process messages.");
            return FunctionNone;
        }
        MailReader.Message = std::make_unique<MailMessage>();
    }
    WriteLn("<Read Mail>");
    if (type == MailQxBase) {
        SetQxDirectory(CfgText(CfgQxBasePath, kAreaDirLen));
        SetBaseKind(MailQxBase);
    } else {
        SetBaseKind(MailMessageFiles);
    }
    MailReader.Current = 1;
    if (HighestMessageNumber(MailAreaName(k), MailAreaDir(k), &MailReader.Highest) != MailOk)
        return BaseUnreadable();
    if (MailReader.Highest == 0) {
        WriteLn("There are no messages present.");
        return FunctionNone;
    }
    MailReader.Direction = 'N';
    if (!ShowCurrentMessage()) return BaseUnreadable();
    return FunctionMailReading;
}

}  // namespace

void MailReaderReset() {
    MailReader = MailReaderState{};
    MessageBaseReset();
}

uint8_t MailAreaType(int k) {
    return CfgByte(static_cast<uint16_t>(CfgMailAreaTypes + (k - 1)));
}

std::string MailAreaName(int k) {
    return CfgText(static_cast<uint16_t>(CfgMailAreaNames + (k - 1) * (kAreaNameLen + 1)),
                   kAreaNameLen);
}

std::string MailAreaDir(int k) {
    return CfgText(static_cast<uint16_t>(CfgMailAreaPaths + (k - 1) * (kAreaDirLen + 1)),
                   kAreaDirLen);
}

bool MailAreaConfigured(int k) {
    return MailAreaType(k) != 0 && !MailAreaName(k).empty();
}

bool FrontDoorAvailable() {
    return !CfgText(CfgFrontDoorPath, kAreaDirLen).empty();
}

void ShowMailMenu() {
    ClearWorkArea();
    const uint8_t attr = TextAttr();
    TextColor(CfgByte(CfgColourMailMenu));
    WriteLn();
    WriteLn("Mail-Related functions");
    WriteLn();
    WriteLn("   Message Reader:");
    for (int k = 1; k <= kMailAreas; ++k) {
        if (MailAreaConfigured(k))
            WriteLn("     " + std::to_string(k) + ". " + MailAreaName(k));
        else
            WriteLn("     *. <marea #" + std::to_string(k) + ">");
    }
    WriteLn();
    WriteLn("   Front-Door");
    const bool fd = FrontDoorAvailable();
    const char* const items[] = {"Activity", "Inbound history", "Outbound history"};
    for (int i = 0; i < 3; ++i)
        WriteLn("     " + std::string(1, fd ? static_cast<char>('4' + i) : '*') +
                ". Fdoor: " + items[i]);
    WriteLn();
    WriteText("Select > ");
    WriteCursorMark();
    SetTextAttr(attr);
}

uint8_t MailMenuKey(uint8_t c) {
    if (c < '1' || c > '6') return FunctionMailMenu;
    WriteText(" ");
    WriteLn();
    if (c <= '3') {
        const int k = c - '0';
        MailReader.Area = static_cast<uint8_t>(k);
        if (!MailAreaConfigured(k)) return LeaveReader(NotConfiguredText(k));
        return OpenReader(k);
    }
    if (!FrontDoorAvailable())
        return LeaveReader("Function not available - please see KOBALIN.DOC.");
    ClearWorkArea();
    return static_cast<uint8_t>(FunctionLastCall + (c - '4'));
}

uint8_t MailReaderKey(uint8_t c) {
    if (!MailReader.Message) return FunctionNone;
    const uint8_t attr = TextAttr();
    uint8_t key = static_cast<uint8_t>(std::toupper(c));
    if (key == kEnter) key = static_cast<uint8_t>(MailReader.Direction);
    bool ok = true;
    if (key == 'N' || key == 'P') {
        ok = key == 'N' ? NextMessage() : PreviousMessage();
        MailReader.Direction = static_cast<char>(key);
        ok = ok && ShowCurrentMessage();
    } else {
        ShowTextPage();
    }
    SetTextAttr(attr);
    return ok ? static_cast<uint8_t>(FunctionMailReading) : BaseUnreadable();
}

uint8_t MailKey(uint8_t function, uint8_t c) {
    if (function == FunctionMailMenu) function = MailMenuKey(c);
    if (function == FunctionMailReading) function = MailReaderKey(c);
    return function;
}

bool MailLineHidden(const std::string& line) {
    if (!line.empty() && line[0] == kCtrlA) return true;
    for (std::string_view kludge : {"SEEN-BY:", "PATH:", "AREA:", "--- "})
        if (line.starts_with(kludge)) return true;
    return false;
}

bool MailReadable(uint16_t, const std::string&, const std::string&) {
    return true;
}

namespace {

// A typed character in the menu or the reader; the FrontDoor screens show
// at once, a history only while the lists-changed flag asks for it.
void MailFunctionKey(uint16_t key) {
    if (key >= kExtendedKey) return;
    const uint8_t function = MailKey(OperatorMenu.ActiveFunction, static_cast<uint8_t>(key));
    SetActiveFunction(function);
    if (function >= FunctionLastCall && function <= FunctionOutbound) {
        MarkListsChanged();
        RefreshActiveFunction();
    }
}

// Up and Down in a call history; the dispatcher redraws after Up itself.
void HistoryArrow(HistoryKind which, uint16_t key) {
    if (key == kExtendedKey + ScanUp) ScrollHistoryUp(which);
    if (key != kExtendedKey + ScanDown) return;
    ScrollHistoryDown(which);
    MarkListsChanged();
    RefreshActiveFunction();
}

}  // namespace

const OperatorFunctionRow kMailMenuRow = {
    .function = FunctionMailMenu,
    .scan = ScanF9,
    .activity = ActivityMail,
    .open = [](bool) { ShowMailMenu(); },
    .key = MailFunctionKey,
};
const OperatorFunctionRow kMailReadingRow = {
    .function = FunctionMailReading,
    .key = MailFunctionKey,
};
const OperatorFunctionRow kLastCallRow = {
    .function = FunctionLastCall,
    .draw = DrawLastCallStatistics,
};
const OperatorFunctionRow kInboundRow = {
    .function = FunctionInbound,
    .key = [](uint16_t key) { HistoryArrow(InboundHistory, key); },
    .draw = [] { DrawHistory(InboundHistory); },
};
const OperatorFunctionRow kOutboundRow = {
    .function = FunctionOutbound,
    .key = [](uint16_t key) { HistoryArrow(OutboundHistory, key); },
    .draw = [] { DrawHistory(OutboundHistory); },
};
