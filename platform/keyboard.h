// Keyboard: the PC BIOS keyboard as the program expects it.
//
// Terminal input bytes (xterm, tmux/screen and Linux console escape
// sequences) are decoded into BIOS key codes: a character, or 0 followed by a
// scan code (F1-F10 59-68, Up 72, Down 80, Left 75, Right 77, PgUp 73, PgDn 81,
// keypad 5 76, Alt-letters by their scan codes). Decoded keys wait in a
// buffer like the BIOS type-ahead buffer.
#pragma once

#include <cstdint>
#include <string_view>

// Scan codes the program tests for.
enum : uint8_t {
    ScanF1 = 59,
    ScanF2,
    ScanF3,
    ScanF4,
    ScanF5,
    ScanF6,
    ScanF7,
    ScanF8,
    ScanF9,
    ScanF10,
    ScanUp = 72,
    ScanPgUp = 73,
    ScanLeft = 75,
    ScanCenter = 76,
    ScanRight = 77,
    ScanDown = 80,
    ScanPgDn = 81,
    ScanAltT = 20,
    ScanAltD = 32,
};

// True when a key is waiting; never waits. Also reads pending terminal input
// and lets the renderer send what changed.
bool KeyPressed();
// Next key byte, waiting for one: a character, or 0 and then (next call) the
// scan code. Headless nothing ever arrives unless pushed: test KeyPressed first.
uint8_t ReadKey();
// Feeds raw terminal bytes through the decoder as if typed (tests, and the terminal reader).
void KeyFeedTerminalBytes(std::string_view bytes);
// Ends an unfinished escape sequence as if its wait had run out: a lone ESC
// is the Escape key, ESC O is Alt-O (KeyPressed does this after ~50 ms).
void KeyResolveTimeout();
// Puts one BIOS key straight into the buffer: scan 0 gives the character alone.
void KeyPush(uint8_t ch, uint8_t scan = 0);
// Empties the decoder and the buffer.
void KeyboardReset();
