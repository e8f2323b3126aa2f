#include "games/guess_number.h"

#include "games/game_input.h"
#include "games/random.h"
#include "platform/screen.h"
#include "remote/list_screens.h"

GuessNumberState GuessNumber;

namespace {

constexpr uint8_t kTextColour = 7;

void Prompt() {
    WriteText("Try #" + std::to_string(GuessNumber.Try) + " Take a guess (1-" +
              std::to_string(kGuessHighest) + ") ? ");
    WriteCursorMark();
}

void NewNumber() {
    GuessNumber.Secret = static_cast<uint16_t>(RandomInRange(1, kGuessHighest));
}

void SameDealAgain() {
    WriteLn();
    WriteLn("Ok. I'm thinking of a new number. Same deal as before.");
    GuessNumber.Try = 0;
    NewNumber();
}

}  // namespace

void StartGuessNumber() {
    Randomize();
    ClearWorkArea();
    TextColor(kTextColour);
    WriteLn("I will pick a number between 1 and " + std::to_string(kGuessHighest) +
            ". You will get " + std::to_string(kGuessTries) + " tries");
    WriteLn("to guess then number. After each try, I will tell you if the number");
    WriteLn("is higher, lower, or correct.");
    WriteLn();
    GuessNumber.Try = 1;
    Prompt();
    GuessNumber.Input.clear();
    NewNumber();
}

void GuessNumberKey(uint8_t c) {
    if (c != kKeyEnter) {
        GameInputKey(&GuessNumber.Input, kGuessInputMax, c, kTextColour);
        return;
    }
    WriteLn(" ");
    const int32_t guess = GameInputNumber(GuessNumber.Input);
    GuessNumber.Input.clear();
    if (guess < GuessNumber.Secret) WriteLn("Higher.");
    if (guess > GuessNumber.Secret) WriteLn("Lower.");
    if (guess == GuessNumber.Secret) {
        WriteLn("Correct!");
        SameDealAgain();
    } else if (GuessNumber.Try >= kGuessTries) {
        WriteLn("You're out of tries! The number was " + std::to_string(GuessNumber.Secret));
        SameDealAgain();
    }
    ++GuessNumber.Try;
    WriteLn();
    Prompt();
}

void GuessNumberReset() {
    GuessNumber = GuessNumberState{};
}
