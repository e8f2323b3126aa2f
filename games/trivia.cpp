#include "games/trivia.h"

#include <cctype>

#include "config/config_block.h"
#include "games/game_input.h"
#include "games/random.h"
#include "platform/dosfile.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"

TriviaState Trivia;

namespace {

uint8_t QuestionColour() {
    return CfgByte(CfgColourTrivia1);
}
uint8_t ScoreColour() {
    return CfgByte(CfgColourTrivia2);
}
uint8_t TypedColour() {
    return CfgByte(CfgColourTrivia3);
}

// Line q (1-based) of the file, cut at 80 characters; false when the file
// or the line cannot be read.
bool ReadTriviaLine(int q, std::string* line) {
    DosFile f;
    if (!DosOpen(&f, kTriviaFile, DosReadOnly)) return false;
    bool found = false;
    for (int i = 1; i <= q && (found = DosReadLine(&f, line, kTriviaLineMax)); ++i) {
    }
    DosClose(&f);
    return found;
}

// Lines of the file, or -1 when it cannot be opened.
int CountTriviaLines() {
    DosFile f;
    if (!DosOpen(&f, kTriviaFile, DosReadOnly)) return -1;
    int lines = 0;
    std::string line;
    while (DosReadLine(&f, &line, kTriviaLineMax)) ++lines;
    DosClose(&f);
    return lines;
}

void Leave(const char* why) {
    WriteLn(why);
    SetActiveFunction(FunctionNone);
}

// Questions from 500 on are never fresh: they come up only when 200 draws
// found no fresh one, as the last draw.
int ChooseQuestion() {
    int q = 1;
    for (int draw = 0; draw < kTriviaDraws; ++draw) {
        q = RandomInRange(1, Trivia.Questions);
        if (q >= kTriviaTracked) continue;
        const bool fresh = !Trivia.Asked[static_cast<size_t>(q)];
        Trivia.Asked[static_cast<size_t>(q)] = true;
        if (fresh) break;
    }
    return q;
}

void AskQuestion() {
    TextColor(ScoreColour());
    WriteLn();
    WriteLn("You have gotten " + std::to_string(Trivia.Correct) + " out of " +
            std::to_string(Trivia.Correct + Trivia.Wrong) + " questions correct.");
    std::string line;
    // The file may have gone since the start: say so rather than ask nothing.
    if (!ReadTriviaLine(ChooseQuestion(), &line)) {
        Leave("Trivia file not found.");
        return;
    }
    Trivia.Question = line.substr(0, kTriviaQuestionWidth);
    Trivia.Question.erase(Trivia.Question.find_last_not_of(' ') + 1);
    const std::string answer = line.size() > kTriviaQuestionWidth
                                   ? line.substr(kTriviaQuestionWidth, kTriviaAnswerMax)
                                   : "";
    WriteLn();
    TextColor(QuestionColour());
    WriteLn("\"" + Trivia.Question + "\"");
    TextColor(ScoreColour());
    WriteLn(std::string(13, ' ') + TriviaMask(answer, &Trivia.Answer));
    WriteText("Your answer: ");
    WriteCursorMark();
}

}  // namespace

std::string TriviaMask(const std::string& answer, std::string* upper) {
    std::string mask;
    upper->clear();
    for (char ch : answer) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        upper->push_back(u);
        const bool hidden = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        mask.push_back(hidden ? '.' : u);
    }
    return mask;
}

void StartTrivia() {
    const int lines = CountTriviaLines();
    if (lines < 0) {
        Leave("Trivia file not found.");
        return;
    }
    Trivia.Questions = lines - 1;
    if (Trivia.Questions < kTriviaMinQuestions) {
        Leave("Insufficient trivia questions present.");
        return;
    }
    WriteLn();
    Trivia.Asked.reset();
    Trivia.Typed.clear();
    AskQuestion();
}

void TriviaKey(uint8_t c) {
    const uint8_t attr = TextAttr();
    TextColor(ScoreColour());
    if (c == kKeyEnter) {
        WriteLn(" ");
        std::string typed;
        for (char ch : Trivia.Typed)
            typed.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
        if (typed == Trivia.Answer) {
            ++Trivia.Correct;
            WriteLn("You got it!");
        } else {
            ++Trivia.Wrong;
            WriteLn("Sorry, that's not it.");
        }
        Trivia.Typed.clear();
        AskQuestion();
    } else {
        GameInputKey(&Trivia.Typed, kTriviaTypedMax, c, TypedColour());
    }
    SetTextAttr(attr);
}

void TriviaReset() {
    Trivia = TriviaState{};
}
