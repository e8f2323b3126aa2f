#include "driver/program.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/dropfile.h"
#include "config/program_hooks.h"
#include "config/run.h"
#include "config/startup.h"
#include "console/countdown.h"
#include "console/reasons.h"
#include "console/sound.h"
#include "console/status_window.h"
#include "driver/function_table.h"
#include "driver/help.h"
#include "games/games_menu.h"
#include "logs/transfer_logs.h"
#include "mail/frontdoor.h"
#include "mail/mail_menu.h"
#include "mail/message_base.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/keyboard.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "platform/terminal.h"
#include "remote/chat.h"
#include "remote/operator_menu.h"
#include "sdos/shell.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"
#include "zmodem/transfer_list.h"

namespace {

constexpr uint8_t kStartScreenFunction = FunctionSendList;
constexpr int kPortFailPauseMs = 2000;
constexpr int kIdleWaitMs = 10;
// How long the foreground has to end by itself after a signal before the
// short path ends the process.
constexpr unsigned kSignalGraceSeconds = 3;
// Bound on the exit procedure itself (a line that will not drain, a slow disk).
constexpr unsigned kExitGraceSeconds = 10;
constexpr int kReceiveOk[] = {0, 8, 15};  // 0, ZFIN, ZCOMPL

constexpr char kMenuLine[] =
    "1-TRAN 2-RECV 3-SDOS 4-PARM 5-VIEW 6-MESG 7-CHAT 8-GAME 9-MAIL 10-EXIT";
static_assert(sizeof kMenuLine - 1 == 70);

constexpr std::array<const char*, 3> kNoTransferWarning = {
    "WARNING! No transfer command-line options were specified.",
    "Type KOBALIN /HELP for a quick listing or see KOBALIN.DOC for a",
    "more complete discussion.",
};

struct BoxStyle {
    uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical, leftJoin, rightJoin;
};
constexpr std::array<BoxStyle, 4> kBoxStyles = {{
    {201, 187, 200, 188, 205, 186, 204, 185},
    {214, 183, 211, 189, 196, 186, 199, 182},
    {213, 184, 212, 190, 205, 179, 198, 181},
    {218, 191, 192, 217, 196, 179, 195, 180},
}};

// Closing lines after the version line, prepared so that the signal path only writes.
constexpr char kClosing0[] = "Operation completed.\n\nExiting with errorlevel 0.\n";
constexpr char kClosing1[] = "Operation completed.\n\nExiting with errorlevel 1.\n";

struct ProgramState {
    bool exitInstalled = false;
    bool exitRan = false;
    bool portFailed = false;    // the command-line transfers then cannot run
    bool signalEnding = false;  // ProgramCheckSignals has begun the exit
    int closingFd = STDOUT_FILENO;
};
ProgramState Program;

// What the signal handlers set and read: only flags they may touch.
struct SignalFlags {
    volatile sig_atomic_t pending = 0;
    volatile sig_atomic_t number = 0;  // the first end signal
    volatile sig_atomic_t closingWritten = 0;
    volatile sig_atomic_t exitInstalled = 0;
};
SignalFlags Signals;

void WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        n -= static_cast<size_t>(w);
    }
}

void WriteClosingLines(int code) {
    if (Signals.closingWritten) return;
    Signals.closingWritten = 1;
    WriteAll(Program.closingFd, kVersionText, sizeof kVersionText - 1);
    WriteAll(Program.closingFd, "\n", 1);
    const char* rest = code ? kClosing1 : kClosing0;
    WriteAll(Program.closingFd, rest, std::strlen(rest));
}

// A transfer cut short by a signal is a failed one, as when the operator leaves.
int SignalExitCode() {
    return Run.ExitError || Run.SendMode || Run.ReceiveMode ? 1 : 0;
}

// The short way out for a foreground that did not end in time, or crashed:
// only async-signal-safe steps.
void EmergencyExit(int code) {
    TerminalClose();
    if (Signals.exitInstalled) WriteClosingLines(code);
    _exit(code);
}

void OnEndSignal(int sig) {
    if (Signals.pending) EmergencyExit(SignalExitCode());
    Signals.number = sig;
    Signals.pending = 1;
    ComAlertForeground();  // a wait on the line ends now and sees the flag
    alarm(kSignalGraceSeconds);
}

void OnAlarm(int) {
    EmergencyExit(SignalExitCode());
}

void OnFatalSignal(int) {
    EmergencyExit(1);
}

void SetHandler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocked read or write returns so the foreground can poll.
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

// What the line is, in the form the terminal compares with itself: a device
// path, or the STDIO and FD:n words of port 5.
std::string LineDevicePath() {
    int port = ComPort();
    if (port == 5 && !ComLineSpec().empty()) return ComLineSpec();
    if (port == 5) port = 1;
    if (port >= 1 && port <= 4) return "/dev/ttyS" + std::to_string(port - 1);
    return {};
}

// With the line on standard output the closing lines must not go there.
bool LineUsesStdout() {
    if (ComPort() != 5) return false;
    std::string upper = UpperCase(ComLineSpec());
    return upper == "STDIO" || upper == "FD:1";
}

constexpr uint32_t kHeadlessSliceMs = 5000;

void OpenConsole() {
    Program.closingFd = LineUsesStdout() ? STDERR_FILENO : STDOUT_FILENO;
    // Headless, no key can come and no one watches the status fields, so the
    // protocol's waits need not wake to look for either: the line's progress,
    // an answer, a signal and the loss of carrier wake them. Each wake-up of
    // a slow transfer costs about as much as a second of its line time does.
    SetQuietWaits(TerminalOpen(LineDevicePath()) ? 0 : kHeadlessSliceMs);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when standard error leads to the line itself (a BBS that hands the
// caller's connection over as every standard descriptor): nothing but the
// protocol may go there.
bool StderrIsTheLine() {
    struct stat err;
    if (fstat(STDERR_FILENO, &err) != 0) return true;
    const std::string word = LineDevicePath();
    const std::string upper = UpperCase(word);
    std::vector<int> fds;
    if (upper == "STDIO") fds = {STDIN_FILENO, STDOUT_FILENO};
    if (upper.rfind("FD:", 0) == 0) fds = {std::atoi(word.c_str() + 3)};
    for (int fd : fds) {
        struct stat st;
        if (fd == STDERR_FILENO || (fstat(fd, &st) == 0 && SameFile(st, err))) return true;
    }
    struct stat dev;
    return fds.empty() && !word.empty() && word[0] == '/' && stat(word.c_str(), &dev) == 0 &&
           SameFile(dev, err);
}

// Reason lines go to standard error, except onto the line; while the console
// holds a terminal they wait until it is restored, where they stay readable.
void ChooseReasonOutput() {
    const int fd = StderrIsTheLine() ? -1 : STDERR_FILENO;
    SetReasonOutput(fd, TerminalActive() && isatty(STDERR_FILENO));
}

void SayListening(const std::string& where) {
    ShowMessage("Waiting for a connection on " + where);
    TerminalRender();
    if (Reasons.Fd < 0 || Reasons.Defer) return;
    std::string line = "kobalin: waiting for a connection on " + where + "\n";
    WriteAll(Reasons.Fd, line.data(), line.size());
}

bool SignalCancelsWait() {
    return Signals.pending != 0;
}

// The words of a send that name no file are stated at once; with nothing
// left to send and nothing to receive the run ends here, as a failure.
void ReportMissingFiles() {
    for (const CommandLineState::MissingFile& m : Cmd.MissingFiles) {
        ReportFailure(WithSystemError("Unable to find " + m.word, m.error));
        StatePendingReason("");
    }
    if (Cmd.MissingFiles.empty() || !Run.SendMode || Run.ReceiveMode || Lists.SendList) return;
    SetExitError();
    InstallExitProcedure();
    ProgramExit();
}

// What cannot be opened: the line, or a port number that names none.
std::string LineName() {
    const std::string path = LineDevicePath();
    return path.empty() ? "port " + std::to_string(ComPort()) : "line " + path;
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGHUP:
            return "SIGHUP";
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "a signal";
    }
}

// A file still moving when the run ends is listed with what cut it short
// and the bytes it holds, and that cause is stated once.
void RecordCutShortFiles() {
    // The operator's cancel may have ended the far end, and with it the
    // carrier, by now: the exit is still the cause.
    const bool hangUp = Signals.number == SIGHUP ||
                        (!Signals.pending && !OperatorMenu.OperatorLeft && !ComCarrier());
    std::string cause = Signals.pending             ? SignalName(Signals.number)
                        : OperatorMenu.OperatorLeft ? "the operator's exit"
                        : hangUp                    ? "a carrier loss"
                                                    : "the end of the run";
    int64_t held = 0;
    if (RecordCutShort(hangUp ? StatusCarrierLost : StatusAborted, &held))
        StateReason(Receiver.FileName + ": cut short by " + cause + " with " +
                    std::to_string(held) + " bytes received");
    for (TransferRecord* r = Lists.SendList; r != nullptr; r = r->next) {
        if (r->status != StatusSending) continue;
        if (hangUp) r->status = StatusCarrierLost;
        StateReason(r->name + ": cut short by " + cause + " after " + std::to_string(Sender.TxPos) +
                    " bytes sent");
    }
}

void IdleWait() {
    if (KeyPressed()) return;
    int fd = TerminalInputFd();
    if (fd >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, kIdleWaitMs);
    } else {
        DelayMs(kIdleWaitMs);
    }
}

bool ReceiveSucceeded(int result) {
    for (int ok : kReceiveOk)
        if (result == ok) return true;
    return false;
}

void OpenPort() {
    SetLinkSpeed(ComSpeed());
    if (LockSpeed() != 0) CfgSetWord(CfgComSpeed, LockSpeed());
    LineSetCallbacks({SayListening, SignalCancelsWait});
    if (!ComStartPort(ComPort(), ComSpeed())) {
        Program.portFailed = true;
        // A wait for a connection that a signal ended failed for that reason.
        const std::string why = Signals.pending
                                    ? std::string("given up at ") + SignalName(Signals.number)
                                : LineDevicePath().empty() ? "no such port"
                                                           : ComOpenError();
        ReportFailure("Unable to open " + LineName() + ": " + why);
        StatePendingReason("");
        WaitRendering(kPortFailPauseMs);
        ClrScr();
        return;
    }
    ComSetLinkSpeed(ComPort(), Connection.LinkSpeed);
    ComSetFlowControl(Cmd.SoftFlow, Cmd.HardFlow);
    SetTxHighWater(static_cast<uint16_t>((OutBufSize() * 9u + 5u) / 10u));
}

void RunCommandLineTransfers() {
    // Without a line each transfer would only fail again for want of carrier.
    if (Program.portFailed && (Run.SendMode || Run.ReceiveMode)) {
        SetExitError();
        SetSendMode(false);
        SetReceiveMode(false);
    }
    if (Run.SendMode) {
        SendBatch("");
        SetSendMode(Sender.LateUploads);
    }
    if (Run.ReceiveMode) {
        if (!ReceiveSucceeded(ReceiveBatch(Cmd.ReceiveDir))) SetExitError();
        SetReceiveMode(false);
    }
}

// Leaves ExitDelay seconds before the inactivity timeout ends the run.
// ExitDelay seconds from the end of the command-line transfers, also when a
// key or a chat character came during them: they asked for nothing after
// the transfers, and the full wait they started kept a finished run (two
// copies chatting through a file, noise taken for chat) waiting up to
// 15 seconds.
void ArmExitTimer() {
    SetLastActivity(SecondsOfDay() - (kInactivitySeconds - ExitDelay()));
}

void AtExitSafetyNet() {
    if (Program.exitInstalled) OnProgramExit();
}

}  // namespace

void DrawServiceFrame(int left, int top, int right, int bottom, int divider, int menuRow,
                      int style) {
    if (style < 1 || style > static_cast<int>(kBoxStyles.size())) style = 1;
    const BoxStyle& box = kBoxStyles[style - 1];
    TextColor(CfgByte(CfgColourFrame));
    Window(left, top, right, bottom);
    ClrScr();
    Window(1, 1, kScreenCols, ScreenRows());

    auto put = [](int col, int row, uint8_t ch) {
        GotoXY(col, row);
        WriteChar(ch);
    };
    put(left, top, box.topLeft);
    put(right, top, box.topRight);
    put(left, bottom, box.bottomLeft);
    put(right, bottom, box.bottomRight);
    for (int row = top + 1; row < bottom; ++row) {
        put(left, row, box.vertical);
        put(right, row, box.vertical);
    }
    for (int row : {top, bottom, divider, menuRow}) {
        GotoXY(left + 1, row);
        WriteText(
            std::string(static_cast<size_t>(right - left - 1), static_cast<char>(box.horizontal)));
    }
    put(left, divider, box.leftJoin);
    put(right, divider, box.rightJoin);

    TextColor(CfgByte(CfgColourTitle));
    TextBackground(CfgByte(CfgColourTitleBack));
    GotoXY((right - left) / 2 + left - 35, menuRow);
    WriteText(kMenuLine);
    TextBackground(CfgByte(CfgColourScreenBack));
}

void ShowStartScreen() {
    SetActiveFunction(kStartScreenFunction);
    ClearMessageHistory();
    Window(1, 1, kScreenCols, ScreenRows());
    TextBackground(CfgByte(CfgColourScreenBack));
    ClrScr();
    const ScreenRegion& frame = Startup.Frame;
    DrawServiceFrame(frame.left, frame.top, frame.right, frame.bottom, Startup.DividerLine,
                     frame.bottom, 1);
    TextColor(CfgByte(CfgColourStartText));
    const ScreenRegion& work = Startup.WorkArea;
    Window(work.left, work.top, work.right, work.bottom);
    ClrScr();
    WriteLn(kVersionText);
    ShowDropFileCaller();
    WriteLn();
    if (!Run.SendMode && !Run.ReceiveMode)
        for (const char* line : kNoTransferWarning) WriteLn(line);
}

void MainLoop() {
    for (;;) {
        ProgramCheckSignals();
        if (Run.TimeoutTestOn && SecondsSinceActivity() >= kInactivitySeconds) return;
        ShowCountdown();
        PollOperatorKeys();
        bool late = false;
        if (Run.SendMode) {
            SendBatch("");
            late = Sender.LateUploads;
        }
        if (Run.ReceiveMode) ReceiveBatch(Cmd.ReceiveDir);
        // An upload added while the batch said goodbye is sent on the next pass.
        SetSendMode(late);
        SetReceiveMode(false);
        if (LineByteWaiting())
            LineTakeByte();
        else
            IdleWait();
    }
}

int RunProgram(int argc, char** argv) {
    // One heap for both threads: the I/O thread's first allocation would
    // otherwise map and trim an arena of its own at every start, which cost
    // more than its allocations ever need.
    mallopt(M_ARENA_MAX, 1);
    ComInitTables();
    StampRunStart();
    if (argc == 2 && UpperCase(argv[1]) == "/HELP") {
        ShowCommandLineHelp();
        return 1;
    }
    // The conventional words end the run before anything else happens, as
    // "/HELP" does, but as a success.
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (word == "--help" || word == "-h") {
            ShowLongHelp();
            return 0;
        }
        if (word == "--version" || word == "-V") {
            ShowVersion();
            return 0;
        }
    }
    InstallSignalHandlers();
    ResetProgram();
    ReadEnvironment();
    ParseCommandLine(argc, argv);
    // Before the console takes the terminal, so that the lines stay readable.
    for (const std::string& line : Cmd.IgnoredWords) std::fprintf(stderr, "%s\n", line.c_str());
    // The terminal is chosen once the command line has said what the line is,
    // and before the layout, which needs its height.
    OpenConsole();
    ChooseReasonOutput();
    ComputeScreenLayout();
    SdosReset();
    HideCursor();
    PlaySound(CfgByte(CfgSoundStart));
    ShowStartScreen();
    ReportMissingFiles();
    OpenPort();
    InstallExitProcedure();
    SetActiveFunction(FunctionNone);
    RunCommandLineTransfers();
    ArmExitTimer();
    MainLoop();
    PlaySound(CfgByte(CfgSoundEnd));
    ProgramExit();
}

void InstallExitProcedure() {
    if (!Program.exitInstalled) std::atexit(AtExitSafetyNet);
    Program.exitInstalled = true;
    Signals.exitInstalled = 1;
    ProgramCheckSignals();
}

void OnProgramExit() {
    if (Program.exitRan) return;
    Program.exitRan = true;
    Window(1, 1, kScreenCols, ScreenRows());
    SetTextAttr(0x07);
    ClrScr();
    // Read before the port closes, which drops the carrier.
    RecordCutShortFiles();
    ComCloseAll();
    CloseMessageBases();
    SpeakerOff();
    TerminalRender();
    TerminalClose();
    FlushReasons();
    // A run ended by the operator or a signal mid-file keeps what arrived:
    // the partial file gets its buffered data and its date, for a resume.
    CloseIncoming();
    WriteTransferLogs();
    std::string list = WorkPath() + "KOXFER$$.LST";
    if (DosExists(list)) DosDelete(list);
    std::fflush(stdout);
    WriteClosingLines(ProgramExitCode());
    ShowCursor();
}

void ProgramExit() {
    if (Signals.exitInstalled) alarm(kExitGraceSeconds);
    OnProgramExit();
    std::exit(ProgramExitCode());
}

int ProgramExitCode() {
    return Run.ExitError ? 1 : 0;
}

std::string ClosingLines(int exitCode) {
    return std::string(kVersionText) + "\n" + (exitCode ? kClosing1 : kClosing0);
}

void InstallSignalHandlers() {
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) SetHandler(sig, OnEndSignal, 0);
    SetHandler(SIGALRM, OnAlarm, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        SetHandler(sig, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
    signal(SIGPIPE, SIG_IGN);
    // A file size limit makes the write fail (EFBIG) instead of ending the
    // run: the receiver then reports a disk write error and the logs are written.
    signal(SIGXFSZ, SIG_IGN);
}

bool ProgramSignalPending() {
    return Signals.pending != 0;
}

void ProgramCheckSignals() {
    if (!Signals.pending || !Program.exitInstalled) return;
    // The cancel's pauses look at the keys and signals again.
    if (Program.signalEnding) return;
    Program.signalEnding = true;
    // A far end left without a cancel waits for minutes.
    CancelTransferOnExit();
    ProgramExit();
}

void WaitRendering(unsigned ms) {
    uint64_t end = MonotonicMs() + ms;
    while (!Signals.pending) {
        uint64_t now = MonotonicMs();
        if (now >= end) return;
        KeyPressed();
        DelayMs(static_cast<uint32_t>(end - now < kIdleWaitMs ? end - now : kIdleWaitMs));
    }
}

namespace {

// The driver looks at the signals first, so that a transfer's waits notice
// them too.
void PollKeysAndSignals() {
    ProgramCheckSignals();
    OperatorMenuPoll();
}

bool WorkOrSignalPending() {
    return ProgramSignalPending() || OperatorMenuWorkPending();
}

void PeerVersionNumbers(uint8_t* major, uint8_t* minor) {
    *major = Peer.PeerMajor;
    *minor = Peer.PeerMinor;
}

int AddSendFilesCounted(std::string_view spec) {
    const auto before = Lists.SendCount;
    AddSendFiles(spec);
    return static_cast<int>(Lists.SendCount - before);
}

void ResetPeer() {
    PeerReset();
    PeerSetOwnVersion(Startup.OwnMajor, Startup.OwnMinor);
}

// Every module's start values, from the bottom layer up; SetStartDefaults
// first clears the screen. The configuration block is the program's input,
// not a module's state: it keeps what the program image holds.
constexpr void (*kResetTable[])() = {
    RunReset,  // config
    SetStartDefaults,   CommandLineStart, DropFileReset,
    StatusWindowReset,                    // console
    IntakeReset,        ConnectionReset,  // serial
    TransferListsReset,                   // zmodem
    ResetPeer,          FrameReset,       SenderReset,
    OperatorMenuReset,                   // remote (with the list screens and the countdown)
    ChatReset,                           // and the chat
    GamesReset,                          // games
    MailReaderReset,    FrontDoorReset,  // mail
};

}  // namespace

void InstallProgramHooks() {
    Hooks = ProgramHooks{
        .PollOperatorKeys = PollKeysAndSignals,
        .OperatorWorkPending = WorkOrSignalPending,
        .RefreshActiveFunction = OperatorMenuRefresh,
        .PeerCharacter = OperatorPeerCharacter,
        .ActiveFunction = &OperatorMenu.ActiveFunction,
        .TrafficFunction = FunctionTraffic,
        .TrafficViewByte = TrafficViewByte,
        .MessageShown = OperatorMessageShown,
        .PeerVersion = PeerVersionNumbers,
        .OutputWaiting = [] { return Frame.OutputWaiting; },
        .SetLine = ComSetLine,
        .SetTelnet = ComSetTelnet,
        .SetIgnoreCarrier = ComSetIgnoreCarrier,
        .SetFifthPortBase = [](uint16_t base) { ComSetPortBase(5, base); },
        .SetFifthPortIrq = [](uint8_t irq) { ComSetPortIrq(5, irq); },
        .AddSendFiles = AddSendFilesCounted,
        .TransferListStart = TransferListStart,
        .ProgramExit = ProgramExit,
    };
    InstallOperatorFunctions(kOperatorFunctions, kOperatorFunctionCount);
}

void ResetProgram() {
    InstallProgramHooks();
    for (void (*reset)() : kResetTable) reset();
}
