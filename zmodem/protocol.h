// Zmodem wire values shared by the frame layer, the receiver, the sender and
// the peer extensions: the lead-in and escape bytes, the frame types, the
// header flag bytes and the result codes of the read operations.
//
// Read operations return an int: a byte 0-255, a frame type (a header read),
// a frame-end code (0x100 | code), or one of the negative results. Frame
// types and flags are byte values; results are never stored in a byte.
#pragma once

#include <cstdint>

// Lead-in, escape and header-form bytes.
constexpr uint8_t ZPAD = 0x2A;    // '*', header lead-in
constexpr uint8_t ZDLE = 0x18;    // escape byte (the CAN character); five in a row cancel
constexpr uint8_t CAN = ZDLE;     // the same byte where it cancels
constexpr uint8_t ZBIN = 0x41;    // 'A', binary header, CRC-16
constexpr uint8_t ZHEX = 0x42;    // 'B', hex header
constexpr uint8_t ZBIN32 = 0x43;  // 'C', binary header, CRC-32

// Frame-end codes after ZDLE, and the escaped forms of 7Fh and FFh.
constexpr uint8_t ZCRCE = 0x68;  // 'h': end of frame, header follows
constexpr uint8_t ZCRCG = 0x69;  // 'i': frame goes on, no answer wanted
constexpr uint8_t ZCRCQ = 0x6A;  // 'j': frame goes on, ZACK wanted
constexpr uint8_t ZCRCW = 0x6B;  // 'k': end of frame, ZACK wanted
constexpr uint8_t ZRUB0 = 0x6C;  // 'l': 7Fh (accepted on input, never sent)
constexpr uint8_t ZRUB1 = 0x6D;  // 'm': FFh (accepted on input, never sent)

// Frame types: the type byte of a header.
constexpr uint8_t ZRQINIT = 0;
constexpr uint8_t ZRINIT = 1;
constexpr uint8_t ZSINIT = 2;
constexpr uint8_t ZACK = 3;
constexpr uint8_t ZFILE = 4;
constexpr uint8_t ZSKIP = 5;
constexpr uint8_t ZNAK = 6;
constexpr uint8_t ZABORT = 7;
constexpr uint8_t ZFIN = 8;
constexpr uint8_t ZRPOS = 9;
constexpr uint8_t ZDATA = 10;
constexpr uint8_t ZEOF = 11;
constexpr uint8_t ZFERR = 12;
constexpr uint8_t ZCRC = 13;
constexpr uint8_t ZCHALLENGE = 14;
constexpr uint8_t ZCOMPL = 15;
constexpr uint8_t ZCAN = 16;
constexpr uint8_t ZFREECNT = 17;
constexpr uint8_t ZCOMMAND = 18;
constexpr int kFrameTypeCount = 19;

// Results of the read operations besides bytes and frame types.
constexpr int ERROR = -1;    // bad CRC, bad escape, too much garbage, too long a subpacket
constexpr int TIMEOUT = -2;  // nothing arrived in time
constexpr int RCDO = -3;     // carrier lost
constexpr int GOTOR = 0x100;
constexpr int GOTCAN = GOTOR | 0x10;  // five CAN bytes in a row
constexpr int GOTCRCE = GOTOR | ZCRCE;
constexpr int GOTCRCG = GOTOR | ZCRCG;
constexpr int GOTCRCQ = GOTOR | ZCRCQ;
constexpr int GOTCRCW = GOTOR | ZCRCW;

// Header data bytes. A position is little-endian (ZP0 lowest); flags are
// named from the far end, so ZF0 is byte 3.
constexpr uint8_t ZP0 = 0;
constexpr uint8_t ZP1 = 1;
constexpr uint8_t ZP2 = 2;
constexpr uint8_t ZP3 = 3;
constexpr uint8_t ZF3 = 0;
constexpr uint8_t ZF2 = 1;
constexpr uint8_t ZF1 = 2;
constexpr uint8_t ZF0 = 3;
constexpr int kHeaderSize = 4;

// ZRINIT ZF0: what the receiver can do.
constexpr uint8_t CANFDX = 0x01;   // full duplex
constexpr uint8_t CANOVIO = 0x02;  // receives while writing to disk
constexpr uint8_t CANBRK = 0x04;   // can send a break
constexpr uint8_t CANCRY = 0x08;   // can decrypt
constexpr uint8_t CANLZW = 0x10;   // can uncompress
constexpr uint8_t CANFC32 = 0x20;  // can use CRC-32
constexpr uint8_t ESCCTL = 0x40;   // wants all control characters escaped
constexpr uint8_t ESC8 = 0x80;     // wants the eighth bit escaped

// ZSINIT ZF0.
constexpr uint8_t TESCCTL = 0x40;
constexpr uint8_t TESC8 = 0x80;

// ZFILE ZF0: conversion option.
constexpr uint8_t ZCBIN = 1;    // binary transfer
constexpr uint8_t ZCNL = 2;     // convert line endings
constexpr uint8_t ZCRESUM = 3;  // resume an interrupted transfer

// ZFILE ZF1: management option (the low five bits), and its flag bit.
constexpr uint8_t ZMSKNOLOC = 0x80;
constexpr uint8_t ZMMASK = 0x1F;
constexpr uint8_t ZMNEWL = 1;
constexpr uint8_t ZMCRC = 2;
constexpr uint8_t ZMAPND = 3;
constexpr uint8_t ZMCLOB = 4;
constexpr uint8_t ZMNEW = 5;
constexpr uint8_t ZMDIFF = 6;
constexpr uint8_t ZMPROT = 7;

// ZCOMMAND ZF0.
constexpr uint8_t ZCACK1 = 1;

// Option flags of the stage-2 exchange between two copies (byte 3 of the
// ZCHALLENGE offer and of the ZACK answer).
constexpr uint8_t KoOptTurbo = 0x80;     // KOTURBO escaping
constexpr uint8_t KoOptBigBlock = 0x40;  // 4096-byte blocks
constexpr uint8_t KoOptBigList = 0x20;   // transfer list with descriptions
constexpr uint8_t KoOptPaging = 0x10;    // the end accepts pages

// Escape modes of the byte output and the intake step.
constexpr uint8_t EscapeStandard = 1;
constexpr uint8_t EscapeTurbo = 2;

// Subpacket sizes: the largest block a sender sends, and the largest
// subpacket the receiver takes (its buffer holds twice the biggest block).
constexpr int kMaxBlock = 4096;
constexpr int kMaxSubpacket = 8192;

// The last position a header can name (32 bits without sign): no file sent
// or received goes beyond it.
constexpr int64_t kMaxZmodemPosition = 0xFFFFFFFF;
