// State of the peer extensions between two copies of the program: the
// versions exchanged and the options agreed. (PeerCopy and EscapeMode live in
// the intake state, which reads them for every byte.)
#pragma once

#include <cstdint>

struct PeerState {
    uint8_t PeerMajor = 0;    // 0: a plain Zmodem program
    uint8_t PeerMinor = 255;  // 255: not reported
    uint8_t OwnMajor = 1;
    uint8_t OwnMinor = 60;
    uint8_t ExchangeStage = 1;  // 1 before, 2 after stage 1, 3 done
    uint16_t MaxBlock = 1024;   // 4096 once big blocks are agreed
    bool BigListOn = false;
    bool PeerPageAllowed = false;
};
extern PeerState Peer;

// Start values of the run (OwnMajor and OwnMinor are set from the version text by the start-up).
void PeerReset();
