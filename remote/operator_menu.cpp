#include "remote/operator_menu.h"

#include <cstdio>

#include "config/config_block.h"
#include "config/run.h"
#include "console/countdown.h"
#include "console/diagnostics.h"
#include "console/status_window.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "serial/com.h"
#include "serial/intake.h"
#include "zmodem/frame.h"
#include "zmodem/transfer_list.h"

OperatorMenuState OperatorMenu;

namespace {

constexpr uint8_t kSentColour = 15, kReceivedColour = 7;
constexpr uint8_t kBell = 7;
constexpr int kHexLineEnd = 75;  // a hex line ends once the cursor passes this column

// The whole range 200-219 counts, including the codes 204-218 that have no name in ActivityCode.
bool IsGameCode(uint8_t code) {
    return code >= ActivityFourInARow && code <= ActivityGameLast;
}

void ShowExitPrompt() {
    ClearWorkArea();
    WriteLn();
    WriteText(" Verify exit of program by pressing \"Y\"");
    WriteCursorMark();
}

void ExitConfirmed() {
    OperatorMenu.OperatorLeft = true;
    // The port's close lets the cancel go out before it drops the line.
    CancelTransferOnExit();
    if (Hooks.ProgramExit != nullptr) Hooks.ProgramExit();
}

// F1 and F2: a second press switches the view.
void OpenList(TransferListKind which, bool again) {
    MarkListsChanged();
    if (!again)
        ShowProgressView(which);
    else
        ToggleTransferListView(which);
    ClearWorkArea();
    OperatorMenuRefresh();
}

// Up and Down on a list; the dispatcher redraws after Up itself.
void ListArrow(TransferListKind which, uint16_t key) {
    if (key == kExtendedKey + ScanUp) ScrollTransferListUp(which);
    if (key != kExtendedKey + ScanDown) return;
    ScrollTransferListDown(which);
    MarkListsChanged();
    OperatorMenuRefresh();
}

void ClearAndDraw(bool) {
    ClearWorkArea();
    OperatorMenuRefresh();
}

void OpenTraffic(bool again) {
    if (again)
        OperatorMenu.TrafficMode =
            static_cast<uint8_t>(OperatorMenu.TrafficMode % kTrafficModes + 1);
    ClearWorkArea();
}

void OpenMessages(bool) {
    RedrawMessagesSoon();
    ClearWorkArea();
    OperatorMenuRefresh();
}

void ExitKey(uint16_t key) {
    if (key == 'Y' || key == 'y') ExitConfirmed();
}

void AddUploadCharacter(uint16_t key) {
    if (key < kExtendedKey) AddUploadKey(static_cast<uint8_t>(key));
}

void ToggleTimeoutTest() {
    ToggleTimeoutTestOn();
    CountdownRedrawSoon();
    if (Run.SendMode || Run.ReceiveMode)
        ShowMessage(Run.TimeoutTestOn ? "Timeout testing is ON" : "Timeout testing is OFF");
}

// The rows by function number, and those that a function key enters.
struct FunctionTable {
    const OperatorFunctionRow* byFunction[256] = {};
    const OperatorFunctionRow* const* rows = nullptr;
    size_t count = 0;
};
FunctionTable gTable;

const OperatorFunctionRow* RowOfScan(uint8_t scan) {
    for (size_t i = 0; i < gTable.count; ++i)
        if (gTable.rows[i]->scan == scan) return gTable.rows[i];
    return nullptr;
}

const OperatorFunctionRow* RowOfStep(uint8_t code) {
    for (size_t i = 0; i < gTable.count; ++i) {
        const OperatorFunctionRow* row = gTable.rows[i];
        if (row->step != nullptr && code >= row->stepFirst && code <= row->stepLast) return row;
    }
    return nullptr;
}

const OperatorFunctionRow* ActiveRow() {
    return gTable.byFunction[OperatorMenu.ActiveFunction];
}

void Activate(uint8_t function) {
    OperatorMenu.ActiveFunction = function;
    const OperatorFunctionRow* row = gTable.byFunction[function];
    ComKeepLeadShort(ComPort(), row != nullptr && row->talksWithPeer);
}

void Enter(const OperatorFunctionRow& row) {
    const bool again = OperatorMenu.ActiveFunction == row.function;
    if (row.activity != 0 && !(again && row.activityOnEntryOnly)) SendActivityCode(row.activity);
    Activate(row.function);
    if (row.open != nullptr) row.open(again);
}

void ActiveKey(uint16_t key) {
    const OperatorFunctionRow* row = ActiveRow();
    if (row != nullptr && row->key != nullptr) row->key(key);
}

void ExtendedKey(uint8_t scan) {
    if (const OperatorFunctionRow* row = RowOfScan(scan)) {
        Enter(*row);
        return;
    }
    switch (scan) {
        case ScanUp:
            ActiveKey(kExtendedKey + scan);
            // Every function redraws after Up.
            MarkListsChanged();
            OperatorMenuRefresh();
            break;
        case ScanDown:
        case ScanLeft:
        case ScanRight:
            ActiveKey(kExtendedKey + scan);
            break;
        case ScanAltT:
            ToggleTimeoutTest();
            break;
        default:
            break;
    }
}

}  // namespace

void CancelTransferOnExit() {
    if (!Run.SendMode && !Run.ReceiveMode) return;
    // Set ahead of the checks below, so the run counts as failed even when a lost carrier or a
    // flow-control hold keeps the cancel from being sent.
    SetExitError();
    // Held by flow control nothing goes out; the port's close waits a moment.
    if (!ComCarrier() || (C_Status(ComPort()) & (HARD | SOFT)) != 0) return;
    // The data queued ahead would hold the cancel back as long as the line
    // takes to carry it, seconds on a slow line behind a socket.
    ComFlushOutput();
    SendCancel();
}

void OperatorMenuPoll() {
    FlushSidePairs();
    if (OperatorMenu.SdosPending != 0) {
        if (const OperatorFunctionRow* row = RowOfStep(OperatorMenu.SdosPending))
            row->step(OperatorMenu.SdosPending);
        return;
    }
    if (!KeyPressed()) return;
    StopPageDisplay();
    StampActivity();
    const uint8_t key = ReadKey();
    if (key == 0 && KeyPressed())
        ExtendedKey(ReadKey());
    else
        ActiveKey(key);
}

bool OperatorMenuWorkPending() {
    return OperatorMenu.SdosPending != 0 || KeyPressed() || SidePairsWaiting();
}

void SendActivityCode(uint8_t code) {
    if (!Intake.PeerCopy) return;
    SendSideChar(code);
    if (IsGameCode(code)) {
        FlushSidePairs(true);
        ComWaitDrained();
    }
    PumpInput();
    if (IsGameCode(code)) ClaimGameInitiator();
}

void OperatorMenuRefresh() {
    if (OperatorMenu.SdosPending != 0) return;
    const OperatorFunctionRow* row = ActiveRow();
    if (row != nullptr && row->draw != nullptr) row->draw();
}

void OperatorPeerCharacter(uint8_t c) {
    const OperatorFunctionRow* active = ActiveRow();
    if (active != nullptr && active->peer != nullptr) active->peer(c);
    for (size_t i = 0; i < gTable.count; ++i) {
        const OperatorFunctionRow* row = gTable.rows[i];
        if (row != active && row->peerAway != nullptr) row->peerAway(c);
    }
}

void SetActiveFunction(uint8_t function) {
    Activate(function);
}

void SetSdosPending(uint8_t code) {
    OperatorMenu.SdosPending = code;
}

void InstallOperatorFunctions(const OperatorFunctionRow* const* rows, size_t count) {
    gTable = FunctionTable{};
    gTable.rows = rows;
    gTable.count = count;
    for (size_t i = 0; i < count; ++i) gTable.byFunction[rows[i]->function] = rows[i];
}

const OperatorFunctionRow* OperatorFunctionOf(uint8_t function) {
    return gTable.byFunction[function];
}

// The byte goes to the current cursor position without a look at ActiveFunction, so the caller
// must see to it that the traffic view is on screen.
void TrafficViewByte(uint8_t byte, bool sent) {
    const uint8_t mode = OperatorMenu.TrafficMode;
    // Modes 1 and 4 show both directions, 2 and 5 what arrives, 3 and 6 what leaves.
    const uint8_t shows = static_cast<uint8_t>((mode - 1) % 3);
    // Mode 5 gives (5 - 1) % 3 = 1 and skips sent bytes; mode 6 gives 2 and skips received ones.
    if ((shows == 1 && sent) || (shows == 2 && !sent)) return;
    const uint8_t attr = TextAttr();
    TextColor(shows == 0 && sent ? kSentColour : kReceivedColour);
    if (mode <= 3) {
        // A bell byte becomes a dot, so one on the line does not ring at the operator's end.
        WriteChar(byte == kBell ? '.' : byte);
    } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        WriteText(hex);
        // Three columns a byte put the cursor at 76 after 25 bytes, which ends the line there.
        if (WhereX() > kHexLineEnd) WriteLn();
    }
    SetTextAttr(attr);
}

void OperatorMessageShown() {
    if (OperatorMenu.ActiveFunction == FunctionMessages) DrawMessageHistory();
}

void OperatorMenuReset() {
    OperatorMenu = OperatorMenuState{};
    Activate(FunctionNone);
    ListScreensReset();
    CountdownReset();
}

// The rows of this folder's functions.
const OperatorFunctionRow kSendListRow = {
    .function = FunctionSendList,
    .scan = ScanF1,
    .activity = ActivitySendList,
    .activityOnEntryOnly = true,
    .open = [](bool again) { OpenList(SendListScreen, again); },
    .key = [](uint16_t key) { ListArrow(SendListScreen, key); },
    .draw = [] { DrawTransferList(SendListScreen); },
};
const OperatorFunctionRow kReceiveListRow = {
    .function = FunctionReceiveList,
    .scan = ScanF2,
    .activity = ActivityReceiveList,
    .activityOnEntryOnly = true,
    .open = [](bool again) { OpenList(ReceiveListScreen, again); },
    .key = [](uint16_t key) { ListArrow(ReceiveListScreen, key); },
    .draw = [] { DrawTransferList(ReceiveListScreen); },
};
const OperatorFunctionRow kParametersRow = {
    .function = FunctionParameters,
    .scan = ScanF4,
    .activity = ActivityParameters,
    .open = ClearAndDraw,
    .draw = DrawParameters,
};
const OperatorFunctionRow kTrafficRow = {
    .function = FunctionTraffic,
    .scan = ScanF5,
    .activity = ActivityTraffic,
    .open = OpenTraffic,
};
const OperatorFunctionRow kMessagesRow = {
    .function = FunctionMessages,
    .scan = ScanF6,
    .activity = ActivityMessages,
    .open = OpenMessages,
    .draw = DrawMessageHistory,
};
const OperatorFunctionRow kExitRow = {
    .function = FunctionExit,
    .scan = ScanF10,
    .activity = ActivityExit,
    .open = [](bool) { OperatorMenuRefresh(); },
    .key = ExitKey,
    .draw = ShowExitPrompt,
};
const OperatorFunctionRow kAddUploadRow = {
    .function = FunctionAddUpload,
    .scan = ScanPgUp,
    .open = [](bool) { StartAddUpload(); },
    .key = AddUploadCharacter,
};
const OperatorFunctionRow kDiagnosticsRow = {
    .function = FunctionDiagnostics,
    .scan = ScanAltD,
    .open = [](bool) { OperatorMenuRefresh(); },
    .draw = ShowDiagnostics,
};
