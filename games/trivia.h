// Trivia Master: questions from the text file KOBALIN.TRV in the current
// directory, one a line: the question in columns 1 to 59, the answer from
// column 60 on. The last line is not asked; the file needs at least 11.
// The score runs across games for the whole run.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

constexpr const char* kTriviaFile = "KOBALIN.TRV";
constexpr int kTriviaMinQuestions = 10;
constexpr int kTriviaTracked = 500;  // question numbers below this are not repeated
constexpr int kTriviaDraws = 200;
constexpr size_t kTriviaLineMax = 80, kTriviaQuestionWidth = 59;
constexpr size_t kTriviaAnswerMax = 40, kTriviaTypedMax = 32;

struct TriviaState {
    int Questions = 0;  // lines of the file minus one
    std::bitset<kTriviaTracked> Asked;
    uint16_t Correct = 0, Wrong = 0;
    std::string Question, Answer, Typed;
};
extern TriviaState Trivia;

// Reads the file's length, then asks the first question; without the file,
// or with fewer than 11 lines, writes why and leaves no function active.
void StartTrivia();
// One typed character: the answer's editing, or on Enter the verdict and the next question.
void TriviaKey(uint8_t c);
// The answer as the screen shows it: letters and digits as dots, the rest as
// it stands; `upper` gets the upper-case answer that typed answers are compared with.
std::string TriviaMask(const std::string& answer, std::string* upper);
// Start values of the run: no score.
void TriviaReset();
