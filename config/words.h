// The forms in which the command line, the environment and the version text
// are read: upper-case words and numbers in decimal or "$" hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Option value: blanks, optional sign, decimal digits or "$" and hex digits;
// anything else reads as 0.
int32_t ParseNumber(std::string_view text);
// Upper-case form of a word (ASCII letters only).
std::string UpperCase(std::string_view text);
