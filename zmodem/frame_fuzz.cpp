// Fuzz target of the frame layer's readers: arbitrary line bytes into
// GetHeader and ReadData, as the receiver and the sender call them.
//
// The first two input bytes choose the line speed (garbage budget), the CRC
// form of a subpacket read first and its length limit; the rest is the line.
// The bytes are staged straight into the intake ring of an open (silent)
// line and followed by CANs, which end any read in progress at once, so no
// input waits for a time-out.
// Seeds: tests/data/frames
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config_block.h"
#include "config/run.h"
#include "console/status_window.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "zmodem/frame.h"

namespace {

// Enough CANs to end a header search from any state (six after a fresh lead-in).
constexpr int kTerminator = 16;
constexpr int kMaxLine = kIntakeSize - kTerminator;

bool OpenSilentLine() {
    static int sv[2] = {-1, -1};
    if (sv[0] >= 0) return true;
    ConfigRestoreDefaults();
    CfgSetWord(CfgComPort, 5);
    ComInitTables();
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    ComSetLine("FD:" + std::to_string(sv[1]));
    if (!ComOpen(5, 1024, 1024)) return false;
    // The port's I/O thread must be stopped before the program's statics go.
    atexit(ComCloseAll);
    return true;
}

void Stage(const uint8_t* data, size_t size) {
    IntakeDiscard();
    for (size_t i = 0; i < size + kTerminator; i++) {
        Intake.ring[Intake.writeIndex] = i < size ? data[i] : ZDLE;
        Intake.writeIndex = Intake.writeIndex == kIntakeSize ? 1 : Intake.writeIndex + 1;
        Intake.count++;
    }
}

bool InputLeft() {
    return Intake.count > kTerminator;
}

bool MoreSubpackets(int r) {
    return r == GOTCRCG || r == GOTCRCQ;
}

void ReadSubpackets(uint8_t* buf, int limit) {
    int r;
    do r = ReadData(buf, limit);
    while (MoreSubpackets(r) && InputLeft());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (!OpenSilentLine()) abort();
    IntakeReset();
    FrameReset();
    StatusWindowReset();
    Run = RunState{};
    SetLinkSpeed(static_cast<uint16_t>((data[0] & 0x3F) * 8));
    Frame.RxTimeout = 1;
    const bool dataFirst = data[0] & 0x80;
    Frame.RxFrameKind = (data[0] & 0x40) ? 'C' : 'A';
    // Small limits reach "Long packet"; 0 is the receiver's full buffer.
    const int limit = data[1] % 64 ? data[1] % 64 : kMaxSubpacket;
    static uint8_t buf[kMaxSubpacket + 1];
    buf[kMaxSubpacket] = 0xA5;  // must survive every read
    data += 2;
    size -= 2;
    if (size > static_cast<size_t>(kMaxLine)) size = kMaxLine;
    Stage(data, size);

    if (dataFirst) ReadSubpackets(buf, limit);
    while (InputLeft()) {
        int type = GetHeader(Frame.RxHeader);
        if ((type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND) && InputLeft())
            ReadSubpackets(buf, kMaxSubpacket);
    }
    if (buf[kMaxSubpacket] != 0xA5) abort();
    return 0;
}
