// Telnet codec (RFC 854, 855, 856, 858): the protocol a telnet link speaks
// underneath the bytes of a transfer.
//
// The decoder takes the bytes of the link and gives back only data: IAC IAC
// is one 0xFF, commands are dropped, sub-negotiations skipped, and option
// requests are answered into a reply buffer that the line sends. Binary
// transmission (both ways) and suppress-go-ahead are agreed; every other
// option is refused. Each option keeps the state of RFC 1143's method, so a
// request that changes nothing draws no answer and the two ends can never
// negotiate in a loop. The encoder doubles 0xFF and, while this side does not
// transmit binary, sends a carriage return as CR NUL.
//
// Outside binary mode a peer that speaks the protocol sends a lone CR as
// CR NUL, and the NUL is dropped. A peer that never answers the request for
// binary mode (busybox's telnetd ignores every option) passes its program's
// bytes through unchanged, so there a NUL after a CR is data and is kept.
//
// Pure state machine: no descriptors, accepts its input split anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Telnet bytes (RFC 854) and the options this codec knows.
enum : uint8_t {
    TelnetSe = 240,
    TelnetNop = 241,
    TelnetSb = 250,
    TelnetWill = 251,
    TelnetWont = 252,
    TelnetDo = 253,
    TelnetDont = 254,
    TelnetIac = 255,
    TelnetOptBinary = 0,
    TelnetOptSga = 3,
};

// RFC 1143 state of one side of one option.
enum TelnetQ : uint8_t { TelnetNo, TelnetYes, TelnetWantNo, TelnetWantYes };

struct TelnetCodec {
    uint8_t state = 0;            // decoder: data, after IAC, option byte due, in SB, SB after IAC
    uint8_t verb = 0;             // WILL/WONT/DO/DONT whose option byte is due
    uint16_t sbLength = 0;        // bytes of the sub-negotiation being skipped
    bool afterCr = false;         // the last data byte given out was CR
    bool peerNegotiates = false;  // the peer has answered about binary mode
    TelnetQ us[2] = {};           // this side's BINARY and SGA (index by TelnetOptionIndex)
    TelnetQ him[2] = {};          // the peer's
};

// Fresh codec state.
void TelnetReset(TelnetCodec* codec);
// Appends the requests a telnet end opens with (binary both ways, SGA) and
// notes them as asked.
void TelnetOpen(TelnetCodec* codec, std::string* replies);
// Decodes n link bytes into out (room for n), appending any answers to
// replies; the count of data bytes.
size_t TelnetDecode(TelnetCodec* codec, const uint8_t* in, size_t n, uint8_t* out,
                    std::string* replies);
// Encodes n data bytes into out (room for 2 n); the count of link bytes.
size_t TelnetEncode(const TelnetCodec& codec, const uint8_t* in, size_t n, uint8_t* out);
// Link bytes that one data byte becomes (1 or 2).
inline size_t TelnetEncodedLength(const TelnetCodec& codec, uint8_t b) {
    return b == TelnetIac || (b == '\r' && codec.us[0] != TelnetYes) ? 2 : 1;
}
// This side transmits binary; the peer does.
bool TelnetBinaryOut(const TelnetCodec& codec);
bool TelnetBinaryIn(const TelnetCodec& codec);
