#include "serial/intake.h"

#include <algorithm>
#include <cstring>

#include "config/config_block.h"
#include "config/program_hooks.h"
#include "config/run.h"
#include "serial/com.h"

IntakeState Intake;

namespace {

constexpr size_t kChatTextMax = 128;

// A history keeps the last 127 characters.
void AppendHistory(std::string* history, uint8_t ch) {
    history->push_back(static_cast<char>(ch));
    if (history->size() >= kChatTextMax) history->erase(0, 1);
}

void TakeSidePayload(uint8_t b, bool active) {
    if (b < ActivityFourInARow) {
        Intake.NewRemoteText = true;
        Intake.ChatRemoteText.assign(1, static_cast<char>(b));
        if (active) StampActivity();
        if (Hooks.PeerCharacter != nullptr) Hooks.PeerCharacter(b);
        AppendHistory(&Intake.ChatRemoteHistory, b);
        return;
    }
    Intake.PeerActivity = b;
    if (b == ActivityPage) Intake.PageAlertRequest = true;
    if (Intake.GameInitiator == 0 && b <= ActivityGameLast) Intake.GameInitiator = 2;
}

// Appends n bytes to the intake ring (indices 1 to kIntakeSize), which has room.
void AppendToRing(const uint8_t* bytes, int n) {
    const int first = std::min(n, kIntakeSize + 1 - Intake.writeIndex);
    std::memcpy(&Intake.ring[Intake.writeIndex], bytes, static_cast<size_t>(first));
    std::memcpy(&Intake.ring[1], bytes + first, static_cast<size_t>(n - first));
    int index = Intake.writeIndex + first;
    if (index > kIntakeSize) index = 1;
    if (n > first) index = 1 + (n - first);
    Intake.writeIndex = static_cast<uint16_t>(index);
    Intake.count = static_cast<uint16_t>(Intake.count + n);
}

void Pump(bool active) {
    const int port = ComPort();
    // Bytes come out of the driver in blocks no larger than the intake ring's
    // room: each byte adds at most one to it. This loop carries every
    // received byte of a transfer.
    uint8_t block[kIntakeSize];
    while (Intake.count < kIntakeSize) {
        const int got = ComReadBlock(port, block, kIntakeSize - Intake.count);
        if (got == 0) return;
        // Without a peer copy the block is data, but for the XON and XOFF
        // that the standard mode drops: it goes into the ring in runs.
        if (!Intake.PeerCopy) {
            const bool dropFlow = Intake.EscapeMode == 1;
            const uint8_t* from = block;
            const uint8_t* const end = block + got;
            for (;;) {
                const uint8_t* stop = end;
                if (dropFlow) {
                    if (const void* x = std::memchr(from, kXon, end - from))
                        stop = static_cast<const uint8_t*>(x);
                    if (const void* x = std::memchr(from, kXoff, stop - from))
                        stop = static_cast<const uint8_t*>(x);
                }
                AppendToRing(from, static_cast<int>(stop - from));
                if (stop == end) break;
                from = stop + 1;
            }
            continue;
        }
        for (int i = 0; i < got; ++i) {
            const uint8_t b = block[i];
            if (Intake.PeerCopy && Intake.SidePending) {
                Intake.SidePending = false;
                TakeSidePayload(b, active);
            } else if (Intake.PeerCopy && b == SO) {
                Intake.SidePending = true;
            } else if (Intake.EscapeMode != 1 || (b != kXon && b != kXoff)) {
                Intake.ring[Intake.writeIndex] = b;
                Intake.writeIndex = Intake.writeIndex == kIntakeSize ? 1 : Intake.writeIndex + 1;
                ++Intake.count;
            }
        }
    }
}

void SendSidePair(int port, uint8_t byte) {
    // The pair goes ahead of the file data queued in the driver, which on a
    // slow line is seconds of it. Only when the driver's urgent queue is
    // full (a line held by flow control) does it wait here, behind any pair
    // already waiting: waiting in the driver would freeze the keys.
    const uint8_t pair[2] = {SO, byte};
    FlushSidePairs();
    if (!Intake.SideBacklog.empty() || !ComWriteUrgent(port, pair, 2))
        Intake.SideBacklog.append(reinterpret_cast<const char*>(pair), 2);
    if (byte >= 128) return;
    // The local text keeps its first 128 characters, until the chat draws it.
    if (Intake.ChatLocalText.size() < kChatTextMax)
        Intake.ChatLocalText.push_back(static_cast<char>(byte));
    AppendHistory(&Intake.ChatLocalHistory, byte);
}

}  // namespace

void IntakeReset() {
    Intake = IntakeState{};
}

void IntakeSetPeerCopy() {
    Intake.PeerCopy = true;
}

void IntakeSetEscapeMode(uint8_t mode) {
    Intake.EscapeMode = mode;
}

bool TakePageAlertRequest() {
    const bool asked = Intake.PageAlertRequest;
    Intake.PageAlertRequest = false;
    return asked;
}

void ClaimGameInitiator() {
    if (Intake.GameInitiator == 0) Intake.GameInitiator = 1;
}

ChatTexts TakeChatTexts() {
    ChatTexts texts{std::move(Intake.ChatRemoteText), std::move(Intake.ChatLocalText)};
    Intake.ChatRemoteText.clear();
    Intake.ChatLocalText.clear();
    return texts;
}

void ReplayChatHistories() {
    Intake.ChatRemoteText = Intake.ChatRemoteHistory;
    Intake.ChatLocalText = Intake.ChatLocalHistory;
}

void SetChatLocalText(std::string text) {
    Intake.ChatLocalText = std::move(text);
}

void MarkRemoteTextSeen() {
    Intake.NewRemoteText = false;
}

void PumpInput() {
    Pump(false);
}

void PumpInputActive() {
    Pump(true);
}

bool LineByteWaiting() {
    PumpInputActive();
    return Intake.count > 0;
}

int IntakeSpan(const uint8_t** bytes) {
    *bytes = &Intake.ring[Intake.readIndex];
    return std::min<int>(Intake.count, kIntakeSize + 1 - Intake.readIndex);
}

void IntakeConsume(int n) {
    const int index = Intake.readIndex + n;
    Intake.readIndex = static_cast<uint16_t>(index > kIntakeSize ? index - kIntakeSize : index);
    Intake.count = static_cast<uint16_t>(Intake.count - n);
}

int LineTakeByte() {
    if (Intake.count == 0) return -2;
    const uint8_t b = Intake.ring[Intake.readIndex];
    ShowTrafficByte(b, false);
    Intake.readIndex = Intake.readIndex == kIntakeSize ? 1 : Intake.readIndex + 1;
    --Intake.count;
    return b;
}

int LinePeekByte() {
    return LineByteWaiting() ? Intake.ring[Intake.readIndex] : -1;
}

void IntakeDiscard() {
    Intake.count = 0;
    Intake.writeIndex = 1;
    Intake.readIndex = 1;
}

void SendSideChar(uint8_t byte) {
    const int port = ComPort();
    SendSidePair(port, byte);
    if (byte == '\r') SendSidePair(port, '\n');
}

void FlushSidePairs(bool wait) {
    const int port = ComPort();
    size_t done = 0;
    while (done < Intake.SideBacklog.size()) {
        const auto* pair = reinterpret_cast<const uint8_t*>(Intake.SideBacklog.data() + done);
        if (ComWriteUrgent(port, pair, 2)) {
            done += 2;
            continue;
        }
        // Full: what waits there goes as the line takes it (at once, unless
        // the line is held).
        if (!wait || !ComCarrier()) break;
        ComWaitDrained();
    }
    Intake.SideBacklog.erase(0, done);
}

bool SidePairsWaiting() {
    return !Intake.SideBacklog.empty();
}
