// The one-line input that the games share: typed characters shown with the
// cursor mark, backspace, and the decimal reading of what was typed.
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t kKeyBackspace = 8, kKeyEnter = 13;

// Applies one typed character that is not Enter to `input`: backspace drops
// the last character (and does nothing on an empty input); any other
// character is written in `colour` with the cursor mark after it and kept
// while the input holds fewer than `max`.
void GameInputKey(std::string* input, size_t max, uint8_t c, uint8_t colour);
// The input as a decimal number with an optional sign; 0 when it is none or
// does not fit 32 bits.
int32_t GameInputNumber(const std::string& input);
