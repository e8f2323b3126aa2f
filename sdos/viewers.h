// The SDOS file viewers: BROWSE (a scrolling text view over one buffer that
// is refilled around the top line), ZIPVIEW (the entries of a ZIP archive's
// central directory) and DEBUG (a hexadecimal dump with one-letter
// commands). Each opens its file for reading only and never changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void SdosBrowse(std::string_view arg);
void SdosZipView(std::string_view arg);
void SdosDebug(std::string_view arg);

void SdosBrowseStep();
void SdosDebugStep();
// Closes a viewer left open (start-up and tests).
void SdosViewersReset();

// BROWSE's top position (tests).
int64_t SdosBrowseTop();
// The value of a DEBUG offset text: filled to 8 with "0", the first 8 read as
// four hexadecimal bytes (a digit that is none counts as -1).
uint32_t SdosDebugHexValue(std::string_view text);
// One line of the DEBUG dump for the 16 bytes at `offset`; `data` holds the
// bytes read from `base` on, `fileSize` tells which lie past the end.
std::string SdosDebugLine(uint32_t offset, const uint8_t* data, size_t got, uint32_t base,
                          uint32_t fileSize);
