// Extensions between two copies of the program: the version exchange and
// the options it agrees.
//
// The receiver challenges the sender twice with ZCHALLENGE before its first
// ZRINIT. Stage 1 carries a signature that every copy knows; a copy answers
// it reversed, any other Zmodem program echoes it, so the receiver learns
// whether the far end is a copy (PeerCopy, which turns the side channel on).
// Stage 2 carries the receiver's version and the options it offers; the
// sender answers with its own version and the options both ends allow, and
// from then on both use them: KOTURBO escaping (EscapeMode 2), 4096-byte
// blocks, the transfer list with descriptions, paging. A sender whose
// stage-2 answer was lost on the line answers the repeated challenge with
// the same answer again, so the two ends never disagree.
//
// PeerCopy and EscapeMode live in the intake state, which reads them for
// every byte.
#pragma once

#include <cstdint>

#include "zmodem/protocol.h"

struct PeerState {
    uint8_t PeerMajor = 0;    // 0: a plain Zmodem program
    uint8_t PeerMinor = 255;  // 255: not reported
    uint8_t OwnMajor = 1;
    uint8_t OwnMinor = 60;
    uint8_t ExchangeStage = 1;  // 1 before, 2 after stage 1, 3 done
    uint16_t MaxBlock = 1024;   // 4096 once big blocks are agreed
    bool BigListOn = false;
    bool PeerPageAllowed = false;
    // The sender's stage-2 answer, kept for a challenge that comes again.
    bool StageTwoAnswered = false;
    uint8_t StageTwoAnswer[kHeaderSize] = {};
};
extern PeerState Peer;

// The three bytes of the stage-1 challenge that every copy shares. Read
// backwards they differ from themselves, so the reversed answer of a copy
// can never be taken for an echo.
inline constexpr uint8_t kPeerSignature[3] = {0x4B, 0xB1, 0x6E};
static_assert(kPeerSignature[0] != kPeerSignature[2]);

// Start values of the run (OwnMajor and OwnMinor are set from the version text by the start-up).
void PeerReset();
// Takes this program's own version numbers (from the version text).
void PeerSetOwnVersion(uint8_t major, uint8_t minor);

// Receiver side: one stage of the exchange (the stage ExchangeStage says).
// True when the far end answered; a plain Zmodem program's echo counts.
// At stage 3 it returns true at once and sends nothing.
bool ChallengePeer();
// Receiver side, for a ZACK (Frame.RxHeader) read after the exchange: a
// copy's answer that came after the tries were over (its program was slow
// to start, the machine busy) still counts, as that copy already acts on it:
// at stage 1 it makes the far end a peer copy (the side channel), at stage 2
// it puts the agreed options (escaping, blocks) in force here too.
void TakeLateAnswer();
// Sender side, inside the wait for ZRINIT: answers the ZCHALLENGE just read
// (Frame.RxHeader) with a hex ZACK, agreeing options at stage 2.
void AnswerPeerChallenge();

// The stage-2 offer flags of this end as receiver.
uint8_t OwnOfferFlags();
// The flags this end as sender agrees to for `offer` (paging always its own).
uint8_t AgreedFlags(uint8_t offer);
// Puts the agreed options of `agreed` in force (KOTURBO, big blocks, big
// list); `peerPages` is the far end's own paging bit.
void ApplyAgreedFlags(uint8_t agreed, bool peerPages);

// Test programs only: called between subpackets of a transfer, where the
// operator functions may send side-channel pairs. Null in the program.
extern void (*PeerServiceHook)();
// Calls PeerServiceHook when one is installed.
inline void PeerServiceStep() {
    if (PeerServiceHook != nullptr) PeerServiceHook();
}
