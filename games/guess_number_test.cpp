#include "games/guess_number.h"

#include "tests/support/games.h"

namespace {

using games_test::GameTest;

class GuessNumberTest : public GameTest {
   protected:
    void SetUp() override {
        GameTest::SetUp();
        Press(ScanF8);
        Type("2");
    }
    // The last `n` rows that hold text, oldest first.
    static std::string LastRows(int n) {
        std::string out;
        int row = 16;
        while (row > 0 && support::WorkRow(row).empty()) --row;
        for (int r = row - n + 1; r <= row; ++r) out += support::WorkRow(r) + "\n";
        return out;
    }
};

TEST_F(GuessNumberTest, VerdictsForEachGuess) {
    const int secret = GuessNumber.Secret;
    ASSERT_GT(secret, 1);
    ASSERT_LT(secret, kGuessHighest);
    struct Case {
        std::string typed;
        const char* verdict;
    };
    const Case cases[] = {
        {std::to_string(secret - 1), "Higher."},
        {std::to_string(secret + 1), "Lower."},
        {"abc", "Higher."},  // no number reads as 0
        {"", "Higher."},
        {"+" + std::to_string(secret + 1), "Lower."},
    };
    int tryNumber = 1;
    for (const Case& c : cases) {
        std::string typedRow =
            "Try #" + std::to_string(tryNumber) + " Take a guess (1-1000) ? " + c.typed;
        typedRow.erase(typedRow.find_last_not_of(' ') + 1);
        Type(c.typed + "\r");
        ++tryNumber;
        const std::string next = "Try #" + std::to_string(tryNumber) + " Take a guess (1-1000) ? _";
        EXPECT_EQ(LastRows(4), typedRow + "\n" + c.verdict + "\n\n" + next + "\n") << c.typed;
    }
}

TEST_F(GuessNumberTest, TheNinthWrongGuessGivesTheNumberAndStartsAgainFromTryOne) {
    const int secret = GuessNumber.Secret;
    const std::string wrong = std::to_string(secret == 1 ? 2 : 1);
    for (int i = 1; i <= 8; ++i) {
        Type(wrong + "\r");
        EXPECT_EQ(GuessNumber.Try, i + 1);
    }
    EXPECT_EQ(GuessNumber.Secret, secret);
    Type(wrong + "\r");
    EXPECT_EQ(LastRows(6), (secret == 1 ? "Lower.\n" : "Higher.\n") +
                               std::string("You're out of tries! The number was ") +
                               std::to_string(secret) +
                               "\n\nOk. I'm thinking of a new number. Same deal as before.\n\n"
                               "Try #1 Take a guess (1-1000) ? _\n");
    EXPECT_EQ(GuessNumber.Try, 1);
}

TEST_F(GuessNumberTest, ACorrectGuessStartsANewNumber) {
    Type(std::to_string(GuessNumber.Secret) + "\r");
    EXPECT_EQ(LastRows(5),
              "Correct!\n\nOk. I'm thinking of a new number. Same deal as before.\n\n"
              "Try #1 Take a guess (1-1000) ? _\n");
}

TEST_F(GuessNumberTest, BackspaceEditsAndDoesNothingOnAnEmptyInput) {
    const std::string before = Work();
    Type("\b");
    EXPECT_EQ(Work(), before);
    Type("12345678901\b\b");
    EXPECT_EQ(GuessNumber.Input, "12345678");
    EXPECT_EQ(support::WorkRow(5), "Try #1 Take a guess (1-1000) ? 123456789_");
}

}  // namespace
