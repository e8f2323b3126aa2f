// kobalin_probe: the kobalin program with a window into the run, for the
// tests of two copies against each other.
//
// It is kobalin itself (RunProgram of the same library) with a peer service
// hook installed. The hook runs between the subpackets of a transfer, where
// the operator functions may send side-channel pairs, and does what the
// environment asks:
//
//   KOBALIN_PROBE_TRACE=FILE   appends lines to FILE as the run goes:
//       message TEXT            every status message, in order (taken at each
//                               hook call and at exit)
//       list N:STATUS:DESC|...  the receive list whenever it changed
//       activity CODE           each new activity code from the peer
//       chat HEX                at exit: the peer's characters (last 127), hex
//       sent N                  at exit: how many KOBALIN_PROBE_SEND items went
//       peer COPY MAJOR MINOR ESCAPE MAXBLOCK BIGLIST PAGE   at exit
//   KOBALIN_PROBE_SEND=A,B,...  side-channel payloads (decimal; 200 and up
//                               are activity codes) to send to a peer copy,
//   KOBALIN_PROBE_EVERY=N       one of them every N hook calls (default 16).
//   KOBALIN_PROBE_HEADER_MS=N   the time limit of a header search and of a
//                               subpacket, scaled down for the hostile cases.
//   KOBALIN_PROBE_STALL_MS=N    how long a batch may go without moving, the same.
//   KOBALIN_PROBE_CLOCK=S       holds the time of day at S seconds after midnight,
//                               so that the countdown and the inactivity timeout
//                               move only when the test moves them:
//   KOBALIN_PROBE_CLOCK_FIFO=F  a FIFO of lines "+N": each moves the time of day on
//                               by N seconds, and then appends "clock +N" to the
//                               trace (when there is one).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/status_window.h"
#include "driver/program.h"
#include "platform/clock.h"
#include "serial/intake.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

namespace {

struct Probe {
    FILE* trace = nullptr;
    std::vector<uint8_t> toSend;
    size_t sent = 0;
    long every = 16;
    long calls = 0;
    uint8_t messagesSeen = 0;
    uint8_t lastActivity = 255;
    std::string lastList;
};
Probe gProbe;

void TraceMessages() {
    const uint8_t fresh = static_cast<uint8_t>(Status.MessageCount - gProbe.messagesSeen);
    gProbe.messagesSeen = Status.MessageCount;
    const int n = fresh < Status.MessageHistoryCount ? fresh : Status.MessageHistoryCount;
    for (int i = Status.MessageHistoryCount - n; i < Status.MessageHistoryCount; ++i)
        std::fprintf(gProbe.trace, "message %s\n", Status.MessageHistory[i].c_str());
}

void TraceList() {
    std::string text;
    for (const TransferRecord* r = Lists.ReceiveList; r != nullptr; r = r->next)
        text += r->name + ":" + std::to_string(r->status) + ":" + r->description + "|";
    if (text == gProbe.lastList) return;
    gProbe.lastList = text;
    std::fprintf(gProbe.trace, "list %s\n", text.c_str());
}

void TraceActivity() {
    if (Intake.PeerActivity == gProbe.lastActivity) return;
    gProbe.lastActivity = Intake.PeerActivity;
    std::fprintf(gProbe.trace, "activity %u\n", Intake.PeerActivity);
}

void ServiceStep() {
    if (gProbe.trace != nullptr) {
        TraceMessages();
        TraceList();
        TraceActivity();
        std::fflush(gProbe.trace);
    }
    if (!Intake.PeerCopy || gProbe.sent == gProbe.toSend.size()) return;
    if (++gProbe.calls % gProbe.every != 0) return;
    SendSideChar(gProbe.toSend[gProbe.sent++]);
    PumpInput();
}

void TraceAtExit() {
    if (gProbe.trace == nullptr) return;
    TraceMessages();
    TraceList();
    TraceActivity();
    std::string hex;
    char two[3];
    for (unsigned char c : Intake.ChatRemoteHistory) {
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    std::fprintf(gProbe.trace, "chat %s\n", hex.c_str());
    std::fprintf(gProbe.trace, "sent %zu\n", gProbe.sent);
    std::fprintf(gProbe.trace, "peer %d %u %u %u %u %d %d\n", Intake.PeerCopy ? 1 : 0,
                 Peer.PeerMajor, Peer.PeerMinor, GetEscapeMode(), Peer.MaxBlock,
                 Peer.BigListOn ? 1 : 0, Peer.PeerPageAllowed ? 1 : 0);
    std::fclose(gProbe.trace);
    gProbe.trace = nullptr;
}

// Reads the clock FIFO for the whole run. The thread takes no signals, so
// the program's handlers run where they always do.
void StartClockFifo(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);  // never at end of file
    if (fd < 0) return;
    std::thread([fd] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::string line;
        char c;
        while (read(fd, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            const long seconds = std::strtol(line.c_str(), nullptr, 10);
            line.clear();
            ClockShiftForTest(static_cast<int32_t>(seconds));
            if (gProbe.trace != nullptr) {
                std::fprintf(gProbe.trace, "clock %+ld\n", seconds);
                std::fflush(gProbe.trace);
            }
        }
    }).detach();
}

void ReadSendList(const char* spec) {
    for (const char* p = spec; *p != '\0';) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p) break;
        if (v >= 0 && v <= 255) gProbe.toSend.push_back(static_cast<uint8_t>(v));
        p = *end == ',' ? end + 1 : end;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("KOBALIN_PROBE_TRACE")) {
        gProbe.trace = std::fopen(path, "a");
        // Registered before the program's own exit procedure, so it runs after it.
        std::atexit(TraceAtExit);
    }
    if (const char* spec = std::getenv("KOBALIN_PROBE_SEND")) ReadSendList(spec);
    if (const char* every = std::getenv("KOBALIN_PROBE_EVERY")) {
        const long n = std::strtol(every, nullptr, 10);
        if (n > 0) gProbe.every = n;
    }
    if (const char* ms = std::getenv("KOBALIN_PROBE_HEADER_MS")) {
        const long n = std::strtol(ms, nullptr, 10);
        if (n > 0) Frame.HeaderLimitMs = static_cast<uint32_t>(n);
    }
    if (const char* ms = std::getenv("KOBALIN_PROBE_STALL_MS")) {
        const long n = std::strtol(ms, nullptr, 10);
        if (n > 0) Frame.StallLimitMs = static_cast<uint32_t>(n);
    }
    if (const char* at = std::getenv("KOBALIN_PROBE_CLOCK")) {
        const long seconds = std::strtol(at, nullptr, 10);
        if (seconds >= 0 && seconds < 86400) ClockFreezeForTest(static_cast<int32_t>(seconds));
    }
    if (const char* path = std::getenv("KOBALIN_PROBE_CLOCK_FIFO")) StartClockFifo(path);
    PeerServiceHook = ServiceStep;
    return RunProgram(argc, argv);
}
