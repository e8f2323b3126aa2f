// The line: the descriptor behind a serial port.
//
// A line is opened from a line word: a device path (serial device or pty,
// put into raw mode), "STDIO" (standard input and output), "FD:n" (an
// inherited descriptor), "TCP:host:port" (connect) or "LISTEN:port" /
// "LISTEN:addr:port" (accept one connection, 127.0.0.1 by default). Every
// line is used without blocking: reads and writes take what the kernel has
// now, and LineWait sleeps until the line is ready, hangs up, is woken or the
// time runs out. Inherited descriptors are reopened or used with per-call
// non-blocking flags, so the program that handed them over sees no change.
// Backends are a table of operations chosen when the line opens; a line
// that speaks telnet wraps its backend in the telnet codec, so nothing of the
// negotiation reaches the program above.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct LineBackend;
struct LineTelnet;

struct Line {
    const LineBackend* backend = nullptr;
    int readFd = -1, writeFd = -1;
    int wakeFd = -1;        // eventfd that ends a LineWait
    bool ownsRead = false;  // the descriptors are closed with the line
    bool ownsWrite = false;
    bool isSocket = false;
    bool isTty = false;                // termios applies (raw mode, speed)
    bool hasModemLines = false;        // DCD and CTS can be read
    bool hungUp = false;               // the far end hung up (seen by LineWait)
    int restoreFlagsFd[2] = {-1, -1};  // descriptors whose file flags were changed
    int savedFlags[2] = {0, 0};
    bool restoreTermios = false;
    unsigned char savedTermios[64];  // struct termios of the device before raw mode
    struct LineTestModem* testModem = nullptr;
    unsigned long parkedRequest = 0;  // ioctl that tells LineParkedOutput; 0: none
    int parkedPerWrite = 0;           // what LineParkedOutput counts on top for each write
    LineTelnet* telnet = nullptr;     // the line speaks telnet (LineStartTelnet)
};

// LineWait results.
enum : int {
    LineReadable = 1,
    LineWritable = 2,
    LineHangup = 4,
    LineWoken = 8,
};

// Modem line bits of LineModemLines.
enum : int {
    LineCts = 1,
    LineDcd = 2,
};

// What opening a line tells the program above, which installs it.
struct LineCallbacks {
    void (*listening)(const std::string& where) = nullptr;  // a LISTEN line waits at addr:port
    bool (*cancelled)() = nullptr;  // true gives up the wait for a connection
};
void LineSetCallbacks(const LineCallbacks& callbacks);

// Opens the line named by the line word; false with the reason in *error (the
// system's error text, without the line word, which the caller names).
bool LineOpen(const std::string& word, Line* line, std::string* error);
// Restores what was changed on inherited descriptors and devices and closes what was opened.
void LineClose(Line* line);
// Bytes read (> 0), 0 when nothing is there now, -1 at end of file, hang-up or error.
long LineRead(Line* line, uint8_t* buf, size_t n);
// Bytes taken (>= 0, 0 when the kernel has no room now), -1 when the line is broken.
long LineWrite(Line* line, const uint8_t* buf, size_t n);
// Sleeps until one of the wanted conditions, a hang-up, LineWake or the
// timeout in microseconds (-1: none); returns the Line* bits that hold.
int LineWait(Line* line, bool wantRead, bool wantWrite, long timeoutUs);
// Ends a LineWait now or the next one at once; safe from any thread.
void LineWake(Line* line);
// Serial parameters on a tty (nearest standard speed, data bits, parity
// letter N/E/O/M/S, stop bits) and DTR and RTS raised; nothing elsewhere.
void LineSetParams(Line* line, int32_t speed, int dataBits, char parity, int stopBits);
// The kernel's own flow control on a tty, which stops output within the
// UART's FIFO: XON/XOFF on output (IXON) when soft, CTS/RTS (CRTSCTS) when
// hard on a line with modem lines; nothing elsewhere.
void LineSetFlowControl(Line* line, bool soft, bool hard);
// LineCts | LineDcd as they are now; -1 when the line has no modem lines.
int LineModemLines(Line* line);
// Drops what the kernel still holds for sending (ttys only).
void LineDiscardOutput(Line* line);
// Bytes the kernel still holds for sending on a serial device; 0 elsewhere.
int LineOutputPending(Line* line);
// What the kernel holds of our output on a socket or pipe, where no flush
// can take it back: bytes (on a TCP link those not yet sent), or on a local
// socket the memory they take, about parkedPerWrite on top for each write.
// -1 on other lines.
int LineParkedOutput(Line* line);

// From now on the line speaks telnet: reads give only data, writes are
// encoded, and the opening requests wait to be sent (LineFlushHeld).
void LineStartTelnet(Line* line);
// Link bytes a telnet line holds for sending: answers to the peer and the
// rest of a data byte the kernel took only half of. Always 0 without telnet.
inline size_t LineHeldOutput(const Line* line);
// Sends what the line holds: bytes sent (> 0), 0 when none went, -1 when
// the line is broken.
long LineFlushHeld(Line* line);
// Binary mode as agreed so far, each way; false without telnet.
bool LineTelnetBinary(const Line* line, bool outgoing);

// Test source of modem lines (ptys and sockets have none): while installed,
// lines opened afterwards report these levels of CTS and DCD.
struct LineTestModem {
    std::atomic<bool> cts{true};
    std::atomic<bool> dcd{true};
};
void LineInstallTestModem(LineTestModem* modem);  // nullptr removes it

struct LineTelnet;
size_t LineTelnetHeld(const LineTelnet* telnet);
inline size_t LineHeldOutput(const Line* line) {
    return line->telnet ? LineTelnetHeld(line->telnet) : 0;
}
