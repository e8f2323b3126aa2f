// Guess-A-Number: the operator has nine tries at a secret number from 1 to
// 1000, told "Higher." or "Lower." after each; the game goes on for ever
// with a new number after every success or nine failures.
#pragma once

#include <cstdint>
#include <string>

constexpr int kGuessHighest = 1000;
constexpr int kGuessTries = 9;
constexpr size_t kGuessInputMax = 10;

struct GuessNumberState {
    uint16_t Secret = 0;
    uint16_t Try = 0;
    std::string Input;
};
extern GuessNumberState GuessNumber;

// Seeds the generator, clears the work area, explains the game and asks for try 1.
void StartGuessNumber();
// One typed character: input editing, or on Enter the verdict and the next prompt.
void GuessNumberKey(uint8_t c);
// Start values of the run.
void GuessNumberReset();
