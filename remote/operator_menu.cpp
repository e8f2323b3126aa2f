#include "remote/operator_menu.h"

#include <cstdio>

#include "config/config_block.h"
#include "console/countdown.h"
#include "console/diagnostics.h"
#include "console/status_window.h"
#include "driver/program.h"
#include "driver/run.h"
#include "mail/frontdoor.h"
#include "mail/mail_menu.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "sdos/shell.h"
#include "serial/com.h"
#include "serial/intake.h"
#include "zmodem/frame.h"
#include "zmodem/transfer_list.h"

OperatorMenuState OperatorMenu;

namespace {

constexpr uint8_t kSentColour = 15, kReceivedColour = 7;
constexpr uint8_t kBell = 7;
constexpr int kHexLineEnd = 75;  // a hex line ends once the cursor passes this column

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
    Run.OperatorLeft = true;
    // The port's close lets the cancel go out before it drops the line.
    CancelTransferOnExit();
    ProgramExit();
}

// F1 and F2.
void ListKey(TransferListKind which, uint8_t function, uint8_t code) {
    Lists.ListsChanged = true;
    if (Run.ActiveFunction != function) {
        SendActivityCode(code);
        Run.ActiveFunction = function;
        (which == SendListScreen ? ListScreens.SendViewMode : ListScreens.ReceiveViewMode) =
            ProgressView;
    } else {
        ToggleTransferListView(which);
    }
    ClearWorkArea();
    RefreshActiveFunction();
}

// Functions that later parts of the program fill in: the peer learns of them
// and the work area is handed back empty.
void PlaceholderFunction(uint8_t code) {
    SendActivityCode(code);
    ClearWorkArea();
    Run.ActiveFunction = FunctionNone;
}

void ChatFunctionKey() {
    SendActivityCode(ActivityChat);
    ClearWorkArea();
    if (!Intake.PeerCopy)
        WriteLn("This option is only available when connected to another KOBALIN.");
    Run.ActiveFunction = FunctionNone;
}

void ToggleTimeoutTest() {
    Run.TimeoutTestOn = !Run.TimeoutTestOn;
    CountdownRedrawSoon();
    if (Run.SendMode || Run.ReceiveMode)
        ShowMessage(Run.TimeoutTestOn ? "Timeout testing is ON" : "Timeout testing is OFF");
}

void ExtendedKey(uint8_t scan) {
    switch (scan) {
        case ScanF1:
            ListKey(SendListScreen, FunctionSendList, ActivitySendList);
            break;
        case ScanF2:
            ListKey(ReceiveListScreen, FunctionReceiveList, ActivityReceiveList);
            break;
        case ScanF3:
            SdosFunctionKey();
            break;
        case ScanF4:
            SendActivityCode(ActivityParameters);
            Run.ActiveFunction = FunctionParameters;
            ClearWorkArea();
            RefreshActiveFunction();
            break;
        case ScanF5:
            SendActivityCode(ActivityTraffic);
            if (Run.ActiveFunction == FunctionTraffic)
                OperatorMenu.TrafficMode =
                    static_cast<uint8_t>(OperatorMenu.TrafficMode % kTrafficModes + 1);
            Run.ActiveFunction = FunctionTraffic;
            ClearWorkArea();
            break;
        case ScanF6:
            SendActivityCode(ActivityMessages);
            Run.ActiveFunction = FunctionMessages;
            ListScreens.MessageLastShown = kMessageRedraw;
            ClearWorkArea();
            RefreshActiveFunction();
            break;
        case ScanF7:
            ChatFunctionKey();
            break;
        case ScanF8:
            PlaceholderFunction(ActivityGames);
            break;
        case ScanF9:
            SendActivityCode(ActivityMail);
            ShowMailMenu();
            Run.ActiveFunction = FunctionMailMenu;
            break;
        case ScanF10:
            SendActivityCode(ActivityExit);
            Run.ActiveFunction = FunctionExit;
            RefreshActiveFunction();
            break;
        case ScanPgUp:
            StartAddUpload();
            Run.ActiveFunction = FunctionAddUpload;
            break;
        case ScanUp:
            if (Run.ActiveFunction == FunctionSendList) ScrollTransferListUp(SendListScreen);
            if (Run.ActiveFunction == FunctionReceiveList) ScrollTransferListUp(ReceiveListScreen);
            if (Run.ActiveFunction == FunctionInbound) ScrollHistoryUp(InboundHistory);
            if (Run.ActiveFunction == FunctionOutbound) ScrollHistoryUp(OutboundHistory);
            Lists.ListsChanged = true;
            RefreshActiveFunction();
            break;
        case ScanDown:
            if (Run.ActiveFunction == FunctionSendList ||
                Run.ActiveFunction == FunctionReceiveList) {
                ScrollTransferListDown(Run.ActiveFunction == FunctionSendList ? SendListScreen
                                                                              : ReceiveListScreen);
                Lists.ListsChanged = true;
                RefreshActiveFunction();
            } else if (Run.ActiveFunction == FunctionInbound ||
                       Run.ActiveFunction == FunctionOutbound) {
                ScrollHistoryDown(Run.ActiveFunction == FunctionInbound ? InboundHistory
                                                                        : OutboundHistory);
                Lists.ListsChanged = true;
                RefreshActiveFunction();
            }
            break;
        case ScanAltT:
            ToggleTimeoutTest();
            break;
        case ScanAltD:
            Run.ActiveFunction = FunctionDiagnostics;
            RefreshActiveFunction();
            break;
        default:
            break;
    }
}

void CharacterKey(uint8_t c) {
    switch (Run.ActiveFunction) {
        case FunctionAddUpload:
            AddUploadKey(c);
            break;
        case FunctionMailMenu:
        case FunctionMailReading:
            Run.ActiveFunction = MailKey(Run.ActiveFunction, c);
            // The FrontDoor screens show at once; a history only while
            // the lists-changed flag asks for it.
            if (Run.ActiveFunction >= FunctionLastCall && Run.ActiveFunction <= FunctionOutbound) {
                Lists.ListsChanged = true;
                RefreshActiveFunction();
            }
            break;
        case FunctionExit:
            if (c == 'Y' || c == 'y') ExitConfirmed();
            break;
        case FunctionSdos:
            SdosEditorKey(c);
            break;
        default:
            break;
    }
}

}  // namespace

void CancelTransferOnExit() {
    if (!Run.SendMode && !Run.ReceiveMode) return;
    SetExitError();
    // Held by flow control nothing goes out; the port's close waits a moment.
    if (!ComCarrier() || (C_Status(ComPort()) & (HARD | SOFT)) != 0) return;
    // The data queued ahead would hold the cancel back as long as the line
    // takes to carry it, seconds on a slow line behind a socket.
    ComFlushOutput();
    SendCancel();
}

void PollOperatorKeys() {
    ProgramCheckSignals();
    // A command in steps takes the keys it needs itself.
    if (SdosStepPending()) {
        SdosStep();
        return;
    }
    if (!KeyPressed()) return;
    Status.PageDisplay = false;
    StampActivity();
    const uint8_t key = ReadKey();
    if (key == 0 && KeyPressed())
        ExtendedKey(ReadKey());
    else
        CharacterKey(key);
}

bool OperatorWorkPending() {
    return KeyPressed() || ProgramSignalPending() || SdosStepPending();
}

void SendActivityCode(uint8_t code) {
    if (!Intake.PeerCopy) return;
    SendSideChar(code);
    if (IsGameCode(code)) ComWaitDrained();
    PumpInput();
    if (IsGameCode(code) && Intake.GameInitiator == 0) Intake.GameInitiator = 1;
}

void RefreshActiveFunction() {
    switch (Run.ActiveFunction) {
        case FunctionSendList:
            DrawTransferList(SendListScreen);
            break;
        case FunctionReceiveList:
            DrawTransferList(ReceiveListScreen);
            break;
        case FunctionParameters:
            DrawParameters();
            break;
        case FunctionMessages:
            DrawMessageHistory();
            break;
        case FunctionExit:
            ShowExitPrompt();
            break;
        case FunctionLastCall:
            DrawLastCallStatistics();
            break;
        case FunctionInbound:
            DrawHistory(InboundHistory);
            break;
        case FunctionOutbound:
            DrawHistory(OutboundHistory);
            break;
        case FunctionDiagnostics:
            ShowDiagnostics();
            break;
        default:
            break;
    }
}

void TrafficViewByte(uint8_t byte, bool sent) {
    const uint8_t mode = OperatorMenu.TrafficMode;
    // Modes 1 and 4 show both directions, 2 and 5 what arrives, 3 and 6 what leaves.
    const uint8_t shows = static_cast<uint8_t>((mode - 1) % 3);
    if ((shows == 1 && sent) || (shows == 2 && !sent)) return;
    const uint8_t attr = TextAttr();
    TextColor(shows == 0 && sent ? kSentColour : kReceivedColour);
    if (mode <= 3) {
        WriteChar(byte == kBell ? '.' : byte);
    } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        WriteText(hex);
        if (WhereX() > kHexLineEnd) WriteLn();
    }
    SetTextAttr(attr);
}

void OperatorMessageShown() {
    if (Run.ActiveFunction == FunctionMessages) DrawMessageHistory();
}

void OperatorMenuReset() {
    OperatorMenu = OperatorMenuState{};
    ListScreensReset();
    CountdownReset();
}
