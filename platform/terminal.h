// Terminal renderer: mirrors the virtual screen onto the real terminal.
//
// Code page 437 cells are shown as the matching Unicode characters with 16
// colours and blink; only rows and cells that changed since the last render
// are sent, and output never blocks the foreground (what the terminal cannot
// take now is sent on a later render). Without a usable terminal the program
// runs headless: the virtual screen is still kept and nothing is sent.
#pragma once

#include <cstdint>
#include <string>

// Opens the controlling terminal (/dev/tty) in raw mode unless `avoidPath`
// names the same device (the line is the terminal) or there is none.
// Returns true when a terminal is in use; false means headless.
// `avoidPath` may be a device path, "STDIO" or "FD:n", as the line is named.
bool TerminalOpen(const std::string& avoidPath = {});
// Uses an already open terminal descriptor instead of /dev/tty (tests drive
// the renderer through a pty this way); closes it on TerminalClose when owned.
bool TerminalOpenFd(int fd, bool ownsFd);
// Restores the terminal exactly as it was found; safe to call more than once
// and from a signal-driven exit.
void TerminalClose();
// The terminal hung up or failed: stop using it (headless from now on).
void TerminalLost();
bool TerminalActive();
// Number of rows the terminal has (25 when headless).
int TerminalRows();
// Sends what changed; cheap when nothing did. Called from the key poll.
void TerminalRender();
// Unicode code point shown for a code page 437 byte.
uint32_t Cp437ToUnicode(uint8_t ch);
// File descriptor of the terminal for reading keys, -1 when headless.
int TerminalInputFd();
