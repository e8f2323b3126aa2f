#include "games/trivia.h"

#include <unistd.h>

#include <set>

#include "tests/support/games.h"
#include "tests/support/files.h"

namespace {

using games_test::GameTest;

// A trivia line: the question padded to column 59, the answer from column 60.
std::string Line(const std::string& question, const std::string& answer) {
    return question + std::string(kTriviaQuestionWidth - question.size(), ' ') + answer;
}

class TriviaTest : public GameTest {
   protected:
    void SetUp() override {
        GameTest::SetUp();
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(cwd_), 0);
        GameTest::TearDown();
    }
    // A file of `lines` lines, every answer the same; question n is "Question n".
    void WriteQuestions(int lines, const std::string& answer, const char* name = "KOBALIN.TRV") {
        std::string text;
        for (int n = 1; n <= lines; ++n)
            text += Line("Question " + std::to_string(n), answer) + "\r\n";
        support::WriteFile(dir_ / name, text);
    }
    static void Open() {
        Press(ScanF8);
        Type("4");
    }
    static bool Shows(const std::string& text) {
        return support::WorkAreaDump().find(text) != std::string::npos;
    }
    support::TempDir dir_{"trivia"};
    char cwd_[4096] = {};
};

TEST_F(TriviaTest, ElevenLinesAreEnoughTenAreNot) {
    struct Case {
        int lines;
        bool accepted;
    };
    for (const Case& c : {Case{11, true}, Case{10, false}, Case{1, false}, Case{0, false}}) {
        WriteQuestions(c.lines, "APPLE");
        Open();
        EXPECT_EQ(OperatorMenu.ActiveFunction, c.accepted ? FunctionTrivia : FunctionNone)
            << c.lines;
        EXPECT_EQ(Shows("Insufficient trivia questions present."), !c.accepted) << c.lines;
        if (c.accepted) {
            EXPECT_EQ(Trivia.Questions, 10);
        }
    }
}

TEST_F(TriviaTest, NoFileSaysSoAndLeavesNoFunction) {
    Open();
    EXPECT_EQ(support::WorkRow(1), "Trivia file not found.");
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionNone);
    Type("abc\r");
    EXPECT_EQ(support::WorkRow(2), "");
}

TEST_F(TriviaTest, AFiveLetterAnswerInAnyCaseButNotWithATrailingBlank) {
    WriteQuestions(11, "Apple");
    Open();
    EXPECT_EQ(support::WorkRow(3), "You have gotten 0 out of 0 questions correct.");
    EXPECT_EQ(support::WorkRow(5).substr(0, 10), "\"Question ");
    EXPECT_EQ(support::WorkRow(6), "             .....");
    EXPECT_EQ(support::WorkRow(7), "Your answer: _");
    EXPECT_EQ(support::WorkCell(1, 5).attr & 0x0F, 11);
    EXPECT_EQ(support::WorkCell(14, 6).attr & 0x0F, 7);
    Type("aPpLe");
    EXPECT_EQ(support::WorkCell(14, 7).attr & 0x0F, 15);
    Type("\r");
    EXPECT_TRUE(Shows("You got it!\n\nYou have gotten 1 out of 1 questions correct."));
    Type("APPLE \r");
    EXPECT_TRUE(Shows("Sorry, that's not it.\n\nYou have gotten 1 out of 2 questions correct."));
    Type("applf\b\be\r");
    EXPECT_TRUE(Shows("Sorry, that's not it.\n\nYou have gotten 1 out of 3 questions correct."));
    Type("applx\be\r");
    EXPECT_TRUE(Shows("You have gotten 2 out of 4 questions correct."));
    EXPECT_EQ(Trivia.Correct, 2);
    EXPECT_EQ(Trivia.Wrong, 2);
}

TEST_F(TriviaTest, TheMaskHidesLettersAndDigitsOnly) {
    struct Case {
        const char* answer;
        const char* mask;
        const char* upper;
    };
    const Case cases[] = {
        {"Apple", ".....", "APPLE"},
        {"New York-2", "... ....-.", "NEW YORK-2"},
        {"O'Hare!", ".'....!", "O'HARE!"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string upper;
        EXPECT_EQ(TriviaMask(c.answer, &upper), c.mask) << c.answer;
        EXPECT_EQ(upper, c.upper);
    }
}

TEST_F(TriviaTest, EveryQuestionOnceBeforeAnyAgainAndTheLastLineNever) {
    WriteQuestions(11, "X");
    Open();
    std::set<std::string> asked;
    for (int i = 0; i < 10; ++i) {
        asked.insert(Trivia.Question);
        Type("x\r");
    }
    EXPECT_EQ(asked.size(), 10u);
    EXPECT_EQ(asked.count("Question 11"), 0u);
    EXPECT_EQ(Trivia.Correct, 10);
}

TEST_F(TriviaTest, QuestionsFrom500OnComeOnlyWhenNoFreshOneIsFound) {
    WriteQuestions(601, "X");
    Open();
    ASSERT_EQ(Trivia.Questions, 600);
    // Question 550 drawn first is passed over for the fresh 7.
    RandomScriptForTest({550, 7});
    Type("x\r");
    EXPECT_EQ(Trivia.Question, "Question 7");
    // 200 draws without a fresh one: the last draw stands, asked before or above 499.
    Trivia.Asked.set();
    std::vector<int> draws(kTriviaDraws - 1, 3);
    draws.push_back(588);
    draws.push_back(9);  // never drawn
    RandomScriptForTest(draws);
    Type("x\r");
    EXPECT_EQ(Trivia.Question, "Question 588");
}

TEST_F(TriviaTest, LongAndShortLines) {
    // Question lines cut at 80 characters; a line shorter than 60 has no answer.
    std::string text;
    for (int n = 1; n <= 11; ++n)
        text += n % 2 ? Line("Long " + std::to_string(n), std::string(30, 'Z')) + "\n"
                      : "Short " + std::to_string(n) + "\n";
    support::WriteFile(dir_ / "kobalin.trv", text);
    Open();
    for (int i = 0; i < 10; ++i) {
        const bool isLong = Trivia.Question.rfind("Long", 0) == 0;
        EXPECT_EQ(Trivia.Answer, isLong ? std::string(21, 'Z') : "") << Trivia.Question;
        Type(isLong ? std::string(21, 'z') + "\r" : "\r");
    }
    EXPECT_EQ(Trivia.Correct, 10);
}

TEST_F(TriviaTest, TheScoreLastsTheRunAndTheFileGoingIsSaid) {
    WriteQuestions(12, "A");
    Open();
    Type("a\r");
    Press(ScanF4);
    Open();
    EXPECT_TRUE(Shows("You have gotten 1 out of 1 questions correct."));
    std::filesystem::remove(dir_ / "KOBALIN.TRV");
    Type("a\r");
    EXPECT_TRUE(Shows("You got it!"));
    EXPECT_TRUE(Shows("Trivia file not found."));
    EXPECT_EQ(OperatorMenu.ActiveFunction, FunctionNone);
}

}  // namespace
