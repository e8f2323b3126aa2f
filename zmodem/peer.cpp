#include "zmodem/peer.h"

PeerState Peer;

void PeerReset() {
    uint8_t major = Peer.OwnMajor, minor = Peer.OwnMinor;
    Peer = PeerState{};
    Peer.OwnMajor = major;
    Peer.OwnMinor = minor;
}
