#include "platform/telnet.h"

#include <cstring>

namespace {

enum : uint8_t { StData, StIac, StOption, StSb, StSbIac };

// A sub-negotiation longer than this is broken (we agree to no option that
// has one): the decoder goes back to data rather than swallow the link.
constexpr uint16_t kMaxSubnegotiation = 1024;

// Index of an option we agree to, or -1.
int OptionIndex(uint8_t option) {
    if (option == TelnetOptBinary) return 0;
    if (option == TelnetOptSga) return 1;
    return -1;
}

void Say(std::string* replies, uint8_t verb, uint8_t option) {
    replies->push_back(static_cast<char>(TelnetIac));
    replies->push_back(static_cast<char>(verb));
    replies->push_back(static_cast<char>(option));
}

// One side of an option: `q` its state (null for an option we refuse),
// `on` whether the peer says it is on (WILL, DO) or off (WONT, DONT), and
// the verbs with which we agree or refuse for that side (DO/DONT for the
// peer's side, WILL/WONT for ours).
void Side(TelnetQ* q, bool on, uint8_t option, uint8_t yes, uint8_t no, std::string* replies) {
    if (!q) {
        if (on) Say(replies, no, option);
        return;
    }
    if (on) {
        if (*q == TelnetNo) Say(replies, yes, option);
        // On although we asked it off: RFC 1143 calls that an error; it stays off.
        *q = *q == TelnetWantNo ? TelnetNo : TelnetYes;
    } else {
        if (*q == TelnetYes) Say(replies, no, option);
        *q = TelnetNo;
    }
}

void Negotiate(TelnetCodec* c, uint8_t verb, uint8_t option, std::string* replies) {
    const int i = OptionIndex(option);
    if (option == TelnetOptBinary && (verb == TelnetWill || verb == TelnetWont))
        c->peerNegotiates = true;
    if (verb == TelnetWill || verb == TelnetWont)
        Side(i < 0 ? nullptr : &c->him[i], verb == TelnetWill, option, TelnetDo, TelnetDont,
             replies);
    else
        Side(i < 0 ? nullptr : &c->us[i], verb == TelnetDo, option, TelnetWill, TelnetWont,
             replies);
}

}  // namespace

void TelnetReset(TelnetCodec* codec) {
    *codec = TelnetCodec{};
}

void TelnetOpen(TelnetCodec* codec, std::string* replies) {
    for (uint8_t option : {TelnetOptBinary, TelnetOptSga}) {
        const int i = OptionIndex(option);
        if (codec->us[i] == TelnetNo) {
            codec->us[i] = TelnetWantYes;
            Say(replies, TelnetWill, option);
        }
        if (codec->him[i] == TelnetNo) {
            codec->him[i] = TelnetWantYes;
            Say(replies, TelnetDo, option);
        }
    }
}

size_t TelnetDecode(TelnetCodec* c, const uint8_t* in, size_t n, uint8_t* out,
                    std::string* replies) {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        // The bulk of a stream: a run of data up to the next IAC, moved whole
        // (in place when out is in), unless a NUL after CR may be due to go.
        const bool dropsNul = c->peerNegotiates && c->him[0] != TelnetYes;
        if (c->state == StData && !dropsNul) {
            const auto* iac = static_cast<const uint8_t*>(std::memchr(in + i, TelnetIac, n - i));
            const size_t run = iac ? static_cast<size_t>(iac - (in + i)) : n - i;
            if (run > 0) {
                std::memmove(out + kept, in + i, run);
                kept += run;
                i += run;
                c->afterCr = in[i - 1] == '\r';
            }
            if (i == n) break;
        }
        const uint8_t b = in[i];
        switch (c->state) {
            case StData:
                if (b == TelnetIac) {
                    c->state = StIac;
                    break;
                }
                if (b == 0 && c->afterCr && dropsNul) {
                    c->afterCr = false;  // CR NUL: a lone carriage return
                    break;
                }
                c->afterCr = b == '\r';
                out[kept++] = b;
                break;
            case StIac:
                c->state = StData;
                if (b == TelnetIac) {
                    c->afterCr = false;
                    out[kept++] = b;
                } else if (b >= TelnetWill) {
                    c->verb = b;
                    c->state = StOption;
                } else if (b == TelnetSb) {
                    c->sbLength = 0;
                    c->state = StSb;
                } else if (b < TelnetSe) {
                    // Not a command: the byte stays data, the stray IAC goes.
                    c->afterCr = b == '\r';
                    out[kept++] = b;
                }
                // SE, NOP, DM, BRK, IP, AO, AYT, EC, EL, GA: nothing to do on this link.
                break;
            case StOption:
                c->state = StData;
                Negotiate(c, c->verb, b, replies);
                break;
            case StSb:
            case StSbIac:
                if (++c->sbLength > kMaxSubnegotiation) {
                    c->state = StData;
                    --i;  // this byte is data again
                } else if (c->state == StSbIac) {
                    c->state = b == TelnetSe ? StData : StSb;
                } else if (b == TelnetIac) {
                    c->state = StSbIac;
                }
                break;
        }
    }
    return kept;
}

size_t TelnetEncode(const TelnetCodec& codec, const uint8_t* in, size_t n, uint8_t* out) {
    const bool binary = codec.us[0] == TelnetYes;
    size_t at = 0;
    for (size_t i = 0; i < n;) {
        // In binary mode only 0xFF changes: runs up to it are copied whole.
        if (binary) {
            const auto* iac = static_cast<const uint8_t*>(std::memchr(in + i, TelnetIac, n - i));
            const size_t run = iac ? static_cast<size_t>(iac - (in + i)) : n - i;
            std::memcpy(out + at, in + i, run);
            at += run;
            i += run;
            if (i == n) break;
        }
        const uint8_t b = in[i++];
        out[at++] = b;
        if (b == TelnetIac)
            out[at++] = TelnetIac;
        else if (b == '\r' && !binary)
            out[at++] = 0;
    }
    return at;
}

bool TelnetBinaryOut(const TelnetCodec& codec) {
    return codec.us[0] == TelnetYes;
}
bool TelnetBinaryIn(const TelnetCodec& codec) {
    return codec.him[0] == TelnetYes;
}
