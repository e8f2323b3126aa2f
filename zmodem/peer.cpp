#include "zmodem/peer.h"

#include <algorithm>
#include <string>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/program_hooks.h"
#include "console/status_window.h"
#include "platform/clock.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "zmodem/frame.h"
#include "zmodem/transfer_list.h"

PeerState Peer;
void (*PeerServiceHook)() = nullptr;

namespace {

constexpr int kChallengeTries = 4;
constexpr uint32_t kRetryPauseMs = 250;
// A try waits for an answer while the line stays quiet (from when the
// challenge has gone out) for as long as an answer takes to cross it, and a
// fifth of a second more: a sender that answers does so at once, and one
// that never does (a terminal's Zmodem waiting for ZRINIT) costs the four
// tries about a second in all. Bytes that do come keep the wait going as a
// header is read.
constexpr uint32_t kAnswerSlackMs = 200;
constexpr uint32_t kHexHeaderBytes = 22;
// Byte 3 of the stage-1 challenge and of a copy's stage-1 answer.
constexpr uint8_t kStageOneVersion = 1;
constexpr uint8_t kStageTwoChallenge = 'Z';
constexpr uint8_t kStageTwoAnswer = 'z';
constexpr uint16_t kBigBlock = 4096;
// ZRQINIT headers read past in one try before the try counts as used up,
// and how long an answer behind one may take (tenths).
constexpr int kMaxWakeUps = 4;

// The quiet wait of a try, in tenths, for the line's speed.
uint16_t AnswerWait() {
    const uint32_t speed = std::max<uint32_t>(Connection.LinkSpeed, 50);
    const uint32_t carryMs = kHexHeaderBytes * 10 * 1000 / speed;
    return static_cast<uint16_t>((kAnswerSlackMs + carryMs + 50) / 100);
}

bool IsSignature(const uint8_t* h) {
    return h[0] == kPeerSignature[0] && h[1] == kPeerSignature[1] && h[2] == kPeerSignature[2];
}

bool IsReversedSignature(const uint8_t* h) {
    return h[0] == kPeerSignature[2] && h[1] == kPeerSignature[1] && h[2] == kPeerSignature[0];
}

std::string VersionText(bool withMinor) {
    std::string t = "Remote is version " + std::to_string(Peer.PeerMajor) + ".";
    if (withMinor) t += std::to_string(Peer.PeerMinor) + ".";
    return t;
}

// A wait between tries that keeps the operator functions running.
void PauseBetweenTries() {
    const uint64_t end = MonotonicMs() + kRetryPauseMs;
    while (MonotonicMs() < end) {
        PollOperatorWork();
        DelayMs(10);
    }
}

// What a stage's answer says.
enum Answer { AnswerNone, AnswerPlain, AnswerCopy };

Answer TakeStageOneAnswer(const uint8_t* h) {
    if (IsSignature(h)) return AnswerPlain;
    if (!IsReversedSignature(h)) return AnswerNone;
    Peer.PeerMajor = h[3];
    IntakeSetPeerCopy();
    return AnswerCopy;
}

Answer TakeStageTwoAnswer(const uint8_t* h) {
    if (h[0] == kStageTwoChallenge && h[1] == Peer.OwnMajor && h[2] == Peer.OwnMinor)
        return AnswerPlain;  // a copy that knows stage 1 only
    if (h[0] != kStageTwoAnswer) return AnswerNone;
    Peer.PeerMajor = h[1];
    Peer.PeerMinor = h[2];
    // Only what was offered can be agreed: a far end that claims more would
    // leave the two ends speaking differently.
    ApplyAgreedFlags(static_cast<uint8_t>(h[3] & OwnOfferFlags()), (h[3] & KoOptPaging) != 0);
    return AnswerCopy;
}

// A sender wakes the receiver with ZRQINIT, so one may well be on its way
// as the challenge goes out, and the answer follows it at once: a second
// challenge would only get a second answer. A sender that had not yet
// started its own side answers the challenge itself with ZRQINIT and no
// more; then the try is used up and the next challenge gets its answer.
int HeaderAfterWakeUp() {
    int c = ZRQINIT;
    for (int wakeUps = 0; c == ZRQINIT && wakeUps < kMaxWakeUps; wakeUps++)
        c = GetHeader(Frame.RxHeader);
    return c;
}

}  // namespace

void PeerReset() {
    uint8_t major = Peer.OwnMajor, minor = Peer.OwnMinor;
    Peer = PeerState{};
    Peer.OwnMajor = major;
    Peer.OwnMinor = minor;
}

void PeerSetOwnVersion(uint8_t major, uint8_t minor) {
    Peer.OwnMajor = major;
    Peer.OwnMinor = minor;
}

uint8_t OwnOfferFlags() {
    uint8_t f = 0;
    if (TurboAllowed()) f |= KoOptTurbo;
    if (BigBlockAllowed()) f |= KoOptBigBlock;
    if (Cmd.ReceiveBigList) f |= KoOptBigList;
    if (PageAllowed()) f |= KoOptPaging;
    return f;
}

uint8_t AgreedFlags(uint8_t offer) {
    uint8_t f = 0;
    if ((offer & KoOptTurbo) && TurboAllowed()) f |= KoOptTurbo;
    if ((offer & KoOptBigBlock) && BigBlockAllowed()) f |= KoOptBigBlock;
    if ((offer & KoOptBigList) && Cmd.SendBigList && Lists.DescFilesFound) f |= KoOptBigList;
    if (PageAllowed()) f |= KoOptPaging;
    return f;
}

void ApplyAgreedFlags(uint8_t agreed, bool peerPages) {
    if (agreed & KoOptTurbo) SetEscapeMode(EscapeTurbo);
    if (agreed & KoOptBigBlock) Peer.MaxBlock = kBigBlock;
    if (agreed & KoOptBigList) Peer.BigListOn = true;
    Peer.PeerPageAllowed = peerPages;
}

bool ChallengePeer() {
    if (Peer.ExchangeStage >= 3) return true;
    const int stage = Peer.ExchangeStage;
    ShowMessage("Initiating ZChallenge " + std::to_string(stage));
    const uint16_t timeout = Frame.RxTimeout;
    SetReadTimeout(AnswerWait());
    Answer answer = AnswerNone;
    for (int tries = 0; tries < kChallengeTries && answer == AnswerNone; tries++) {
        if (stage == 1)
            PutHeaderBytes(kPeerSignature[0], kPeerSignature[1], kPeerSignature[2],
                           kStageOneVersion);
        else
            PutHeaderBytes(kStageTwoChallenge, Peer.OwnMajor, Peer.OwnMinor, OwnOfferFlags());
        SendHexHeader(ZCHALLENGE);
        int c = GetHeader(Frame.RxHeader);
        if (c == ZRQINIT) c = HeaderAfterWakeUp();
        if (c == ZACK) {
            answer = stage == 1 ? TakeStageOneAnswer(Frame.RxHeader)
                                : TakeStageTwoAnswer(Frame.RxHeader);
            ShowRemoteActivity();
        } else if (c == TIMEOUT) {
            ShowMessage("Timeout error");
            CountError();
        } else if (c == RCDO) {
            ShowMessage("Receiver dropper carrier");
            SetReadTimeout(timeout);
            return false;
        }
        // A quiet wait was the pause already.
        if (answer == AnswerNone && c != TIMEOUT) PauseBetweenTries();
    }
    SetReadTimeout(timeout);
    Peer.ExchangeStage = static_cast<uint8_t>(stage + 1);
    if (answer == AnswerNone) {
        ShowMessage("ZCHALLENGE failure!");
        return false;
    }
    if (Peer.PeerMajor != 0 && stage == 1) ShowMessage(VersionText(false));
    if (Peer.PeerMajor != 0 && Peer.PeerMinor != 255) ShowMessage(VersionText(true));
    if (Peer.PeerMajor == 0 && stage == 1) ShowMessage("Remote is a normal Zmodem");
    return true;
}

void TakeLateAnswer() {
    const uint8_t* h = Frame.RxHeader;
    if (!Intake.PeerCopy && Peer.ExchangeStage == 2 && IsReversedSignature(h)) {
        TakeStageOneAnswer(h);
        ShowMessage(VersionText(false));
    } else if (Intake.PeerCopy && Peer.ExchangeStage == 3 && Peer.PeerMinor == 255 &&
               h[0] == kStageTwoAnswer) {
        // The copy has put the agreed options in force as it answered: the
        // bytes after this header already use them.
        TakeStageTwoAnswer(h);
        ShowMessage(VersionText(true));
    } else {
        return;
    }
    ShowRemoteActivity();
}

void AnswerPeerChallenge() {
    const uint8_t* h = Frame.RxHeader;
    PutPos(Frame.RxPos);  // by default the answer echoes the challenge
    if (IsSignature(h)) {
        Peer.PeerMajor = h[3] & 0x0F;
        PutHeaderBytes(kPeerSignature[2], kPeerSignature[1], kPeerSignature[0], kStageOneVersion);
        ShowMessage(VersionText(false));
        IntakeSetPeerCopy();
        Peer.ExchangeStage = 2;
    } else if (h[0] == kStageTwoChallenge && Peer.ExchangeStage == 2) {
        Peer.PeerMajor = h[1];
        Peer.PeerMinor = h[2];
        const uint8_t agreed = AgreedFlags(h[3]);
        // Switched before the answer goes out: the next byte the receiver
        // reads after it is already in the agreed form.
        ApplyAgreedFlags(agreed, (h[3] & KoOptPaging) != 0);
        PutHeaderBytes(kStageTwoAnswer, Peer.OwnMajor, Peer.OwnMinor, agreed);
        for (int i = 0; i < kHeaderSize; i++) Peer.StageTwoAnswer[i] = Frame.TxHeader[i];
        Peer.StageTwoAnswered = true;
        ShowMessage(VersionText(true));
        Peer.ExchangeStage = 3;
    } else if (h[0] == kStageTwoChallenge && Peer.StageTwoAnswered) {
        // The receiver did not get our answer and asks again: the options
        // are already in force here, so it must hear the same answer, not
        // an echo that would leave it without them.
        const uint8_t* a = Peer.StageTwoAnswer;
        PutHeaderBytes(a[0], a[1], a[2], a[3]);
    } else {
        ShowMessage("Remote is a normal zmodem.");
    }
    SendHexHeader(ZACK);
}
