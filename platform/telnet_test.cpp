/*
 * Drives the telnet codec with byte strings and compares the data, replies and encoded bytes that
 * come out. Small helpers bring a codec into a known negotiation state, by opening it and then
 * decoding the peer's answers. From there a table of links is decoded whole and in small pieces,
 * which must give the same result because the codec carries its state from one call to the next.
 * The encoder is checked on its own and then against the decoder in a round trip.
 */
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kIac = "\xff";
// Appends byte by byte, so option 0 survives as a real byte; inside a C string literal it would
// end the text.
std::string Cmd(uint8_t verb, uint8_t option) {
    return kIac + static_cast<char>(verb) + static_cast<char>(option);
}

struct Decoded {
    std::string data, replies;
};

// Decodes `link` in pieces of `step` bytes (0: whole) from `codec`'s state.
Decoded Decode(TelnetCodec codec, const std::string& link, size_t step) {
    Decoded d;
    // One more than the link's size makes the loop take the whole link in a single pass, and keeps
    // the step above zero even for an empty link.
    if (step == 0) step = link.size() + 1;
    for (size_t at = 0; at < link.size(); at += step) {
        const std::string piece = link.substr(at, step);
        // The output buffer is just as large as the piece, so decoding must never yield more data
        // bytes than it was given.
        std::string out(piece.size(), '\0');
        const size_t n =
            TelnetDecode(&codec, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(),
                         reinterpret_cast<uint8_t*>(out.data()), &d.replies);
        d.data += out.substr(0, n);
    }
    return d;
}

// A codec that has opened (asked for binary and SGA both ways).
TelnetCodec Opened() {
    TelnetCodec c;
    std::string ignored;
    TelnetOpen(&c, &ignored);
    return c;
}

// An opened codec after the peer's answers.
TelnetCodec Answered(const std::string& answers) {
    TelnetCodec c = Opened();
    std::string ignored;
    // Holds the six bytes of the two answers passed below; longer answers would need a larger
    // buffer.
    uint8_t out[16];
    TelnetDecode(&c, reinterpret_cast<const uint8_t*>(answers.data()), answers.size(), out,
                 &ignored);
    return c;
}
// Binary agreed both ways.
TelnetCodec Binary() {
    return Answered(Cmd(TelnetDo, 0) + Cmd(TelnetWill, 0));
}
// Binary refused both ways (a telnet peer in NVT mode).
TelnetCodec Refused() {
    return Answered(Cmd(TelnetDont, 0) + Cmd(TelnetWont, 0));
}

// `start` is a function and not a codec, so that each step size begins from a newly built state.
struct DecodeCase {
    const char* name;
    TelnetCodec (*start)();
    std::string link, data, replies;
};

// This codec has asked for nothing, so a peer's WILL or DO is an offer that needs a reply, not an
// answer to a request.
TelnetCodec Fresh() {
    return TelnetCodec{};
}

// Literals are split after a hex escape because a following hex digit such as 'b' would be read as
// part of it. Links holding a NUL give their length explicitly. In the first CR NUL case ten bytes
// become eight: one NUL goes after each of two CRs, while the second NUL in a row stays.
const DecodeCase kDecodeCases[] = {
    {"plain data", Binary, "abc\r\n\x01", "abc\r\n\x01", ""},
    {"IAC IAC is one 0xFF", Binary,
     "\xff\xff\xff\xff\xff\xff"
     "x",
     "\xff\xff\xffx", ""},
    {"two-byte commands dropped", Binary,
     "a\xff\xf1"
     "b\xff\xf9"
     "c\xff\xf6",
     "abc", ""},
    {"sub-negotiation skipped", Binary,
     "a\xff\xfa\x1f\x01\x50\xff\xff\x01\x18\xff\xf0"
     "b",
     "ab", ""},
    {"IAC before a byte that is no command dropped", Binary,
     "\xff"
     "A",
     "A", ""},
    {"peer will binary and SGA: no answer to our own request", Opened,
     Cmd(TelnetWill, 0) + Cmd(TelnetWill, 3) + Cmd(TelnetDo, 0) + Cmd(TelnetDo, 3) + "z", "z", ""},
    {"unasked binary and SGA agreed", Fresh,
     Cmd(TelnetWill, 0) + Cmd(TelnetDo, 0) + Cmd(TelnetWill, 3), "",
     Cmd(TelnetDo, 0) + Cmd(TelnetWill, 0) + Cmd(TelnetDo, 3)},
    {"other options refused", Binary,
     Cmd(TelnetDo, 1) + Cmd(TelnetWill, 1) + Cmd(TelnetDo, 31) + Cmd(TelnetWill, 24), "",
     Cmd(TelnetWont, 1) + Cmd(TelnetDont, 1) + Cmd(TelnetWont, 31) + Cmd(TelnetDont, 24)},
    {"refusals of what we refuse draw nothing", Binary, Cmd(TelnetWont, 1) + Cmd(TelnetDont, 5), "",
     ""},
    {"repeated agreement draws nothing (no loop)", Binary,
     Cmd(TelnetWill, 0) + Cmd(TelnetDo, 0) + Cmd(TelnetWill, 0), "", ""},
    {"binary switched off is acknowledged once", Binary,
     Cmd(TelnetWont, 0) + Cmd(TelnetDont, 0) + Cmd(TelnetWont, 0), "",
     Cmd(TelnetDont, 0) + Cmd(TelnetWont, 0)},
    {"CR NUL from a telnet peer outside binary mode", Refused, std::string("a\r\0b\r\nc\r\0\0", 10),
     std::string("a\rb\r\nc\r\0", 8), ""},
    {"CR NUL in binary mode is data", Binary, std::string("\r\0", 2), std::string("\r\0", 2), ""},
    {"CR NUL from a peer that never negotiates is data", Opened, std::string("\r\0", 2),
     std::string("\r\0", 2), ""},
    {"0xFF after CR stays data", Refused, std::string("\r\xff\xff\0", 4),
     std::string("\r\xff\0", 3), ""},
};

TEST(TelnetDecode, WholeAndSplitAnywhereAlike) {
    for (const DecodeCase& c : kDecodeCases) {
        // Step 1 puts every byte of a command in a call of its own, so IAC, verb and option must
        // be remembered between calls.
        for (size_t step : {0, 1, 2, 3, 5}) {
            const Decoded d = Decode(c.start(), c.link, step);
            EXPECT_EQ(d.data, c.data) << c.name << " step " << step;
            EXPECT_EQ(d.replies, c.replies) << c.name << " step " << step;
        }
    }
}

TEST(TelnetDecode, BrokenSubnegotiationGivesTheLinkBack) {
    const std::string link = "\xff\xfa\x18" + std::string(2000, 'x') + "tail";
    // The block is never closed by IAC SE. The decoder has to give up on it at some point: "tail"
    // must arrive, yet fewer than 2000 bytes in all shows that part of the block was swallowed.
    const Decoded d = Decode(Binary(), link, 0);
    ASSERT_GE(d.data.size(), 4u);
    EXPECT_EQ(d.data.substr(d.data.size() - 4), "tail");
    EXPECT_LT(d.data.size(), 2000u);
}

TEST(TelnetOpen, AsksForBinaryBothWaysAndSga) {
    TelnetCodec c;
    std::string requests;
    TelnetOpen(&c, &requests);
    EXPECT_EQ(requests,
              Cmd(TelnetWill, 0) + Cmd(TelnetDo, 0) + Cmd(TelnetWill, 3) + Cmd(TelnetDo, 3));
    // Asking is not enough: binary counts as on only after the peer has agreed.
    EXPECT_FALSE(TelnetBinaryOut(c));
    EXPECT_FALSE(TelnetBinaryIn(c));
    EXPECT_TRUE(TelnetBinaryOut(Binary()));
    EXPECT_TRUE(TelnetBinaryIn(Binary()));
    EXPECT_FALSE(TelnetBinaryOut(Refused()));
}

std::string Encode(const TelnetCodec& c, const std::string& data) {
    // Doubling is the worst case, as a byte grows to two at most (0xFF to IAC IAC, CR to CR NUL).
    std::string out(2 * data.size(), '\0');
    const size_t n = TelnetEncode(c, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                  reinterpret_cast<uint8_t*>(out.data()));
    size_t expected = 0;
    for (char ch : data) expected += TelnetEncodedLength(c, static_cast<uint8_t>(ch));
    EXPECT_EQ(n, expected);
    return out.substr(0, n);
}

// Before binary is agreed each CR gets a NUL, even one in front of LF, so the second input grows
// from six bytes to nine: one for the 0xFF and one for each of two CRs.
TEST(TelnetEncode, DoublesIacAndGuardsCrOutsideBinary) {
    EXPECT_EQ(Encode(Binary(), "a\xff\xff\r\n"), "a\xff\xff\xff\xff\r\n");
    EXPECT_EQ(Encode(Opened(), "a\xff\r\nb\r"), std::string("a\xff\xff\r\0\nb\r\0", 9));
}

// Every byte value, encoded by one end and decoded by the other, in both modes.
TEST(TelnetCodec, RoundTripsEveryByte) {
    std::string data;
    for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
    // The run of 0xFF becomes 600 bytes on the link, and pieces of 7 cut through some of the
    // pairs. The tail mixes CR with real NULs, which must not be taken for the padding.
    data += std::string(300, '\xff') + std::string("\r\0\r\r\n\0", 6);
    // A merely opened codec is left out because it would not round trip: it sends CR as CR NUL but
    // keeps a received CR NUL as data.
    for (TelnetCodec (*start)() : {Binary, Refused}) {
        const std::string link = Encode(start(), data);
        for (size_t step : {0, 1, 7}) EXPECT_EQ(Decode(start(), link, step).data, data);
    }
}

}  // namespace
