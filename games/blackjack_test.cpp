#include "games/blackjack.h"

#include "tests/support/games.h"

namespace {

using games_test::GameTest;

BlackjackHand Hand(std::initializer_list<int> cards) {
    BlackjackHand hand;
    for (int c : cards) hand.Cards[hand.Count++] = static_cast<uint8_t>(c);
    return hand;
}

TEST(BlackjackValues, PlayerAndDealerCountAcesTheirOwnWay) {
    struct Case {
        std::initializer_list<int> cards;
        int player, dealer;
    };
    const Case cases[] = {
        {{1, 1, 9}, 21, 11},        // 11 + 1 + 9; the dealer: 31 is too much, so 1 + 1 + 9
        {{1, 1, 1, 1, 7}, 21, 11},  // 11 + 1 + 1 + 1 + 7
        {{1, 1}, 12, 2},            // the dealer's aces all count 1 once 22 is passed
        {{1, 13}, 21, 21},
        {{11, 12, 13}, 30, 30},
        {{10, 6}, 16, 16},
        {{1, 5, 1}, 17, 7},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 20, 10},
    };
    for (const Case& c : cases) {
        const BlackjackHand hand = Hand(c.cards);
        EXPECT_EQ(PlayerHandValue(hand), c.player) << hand.Count;
        EXPECT_EQ(DealerHandValue(hand), c.dealer) << hand.Count;
    }
}

class BlackjackTest : public GameTest {
   protected:
    void SetUp() override {
        GameTest::SetUp();
        Press(ScanF8);
        Type("3");
    }
    // Cards: the player's two, the dealer's two, then every card drawn after.
    static void Deal(int32_t bet, std::initializer_list<int> cards) {
        RandomScriptForTest(cards);
        Type(std::to_string(bet) + "\r");
    }
    static std::string Screen() { return support::WorkAreaDump(); }
    static bool Shows(const std::string& text) { return Screen().find(text) != std::string::npos; }
};

TEST_F(BlackjackTest, OutOfCashGetsTheSpotAndABetOfAllOfItOnly) {
    EXPECT_EQ(support::WorkRow(1),
              "Seems like you are out of cash. We'll spot you $2000 to get started.");
    EXPECT_EQ(support::WorkRow(3), "How much do you want to bet (1-2000) ? _");
    EXPECT_EQ(Blackjack.Credits, 2000);
    for (const char* bad : {"2001", "0", "-5", "12x", ""}) {
        Type(std::string(bad) + "\r");
        EXPECT_EQ(Blackjack.Mode, BetMode) << bad;
        EXPECT_EQ(Blackjack.Credits, 2000) << bad;
    }
    EXPECT_EQ(support::WorkRow(16), "How much do you want to bet (1-2000) ? _");
    EXPECT_EQ(support::WorkRow(14), "Invalid.");
    Deal(2000, {10, 7, 10, 8});
    EXPECT_EQ(Blackjack.Credits, 0);
    EXPECT_EQ(Blackjack.Mode, HitOrStandMode);
    Type("s");  // 17 against the dealer's 18: all of it lost
    EXPECT_TRUE(Shows("Dealer has higher card value."));
    EXPECT_TRUE(Shows("Seems like you are out of cash."));
    EXPECT_EQ(Blackjack.Credits, 2000);
}

TEST_F(BlackjackTest, ADealOnTheTable) {
    Deal(100, {13, 4, 1, 6});
    ExpectGolden("blackjack_deal.txt");
    EXPECT_EQ(Blackjack.Mode, HitOrStandMode);
}

TEST_F(BlackjackTest, HandsWorth21WinAtOnceWhateverTheirLength) {
    struct Case {
        std::initializer_list<int> cards;  // player, player, dealer, dealer, hits
        int hits;
    };
    const Case cases[] = {
        {{1, 1, 10, 7, 9}, 1},        // Ace, Ace, Nine
        {{1, 1, 10, 7, 1, 1, 7}, 3},  // four aces and a seven
        {{1, 12, 10, 7}, 0},          // on the deal
    };
    for (const Case& c : cases) {
        const int32_t before = Blackjack.Credits;
        Deal(100, c.cards);
        for (int i = 0; i < c.hits; ++i) Type("h");
        EXPECT_TRUE(Shows("You got Blackjack. You win!!!")) << c.hits;
        EXPECT_TRUE(Shows("You win 200 credits")) << c.hits;
        EXPECT_EQ(Blackjack.Credits, before + 100) << c.hits;
        EXPECT_EQ(Blackjack.Mode, BetMode);
        ClearWorkArea();
    }
}

TEST_F(BlackjackTest, DealOutcomesAndPayouts) {
    struct Case {
        const char* name;
        std::initializer_list<int> cards;  // player, player, dealer, dealer, then draws
        const char* keys;
        const char* shown;
        int32_t credits;  // after a bet of 100 from 2000
    };
    const Case cases[] = {
        {"bust", {10, 6, 10, 7, 9}, "H", "Bust!!! Ha Ha. I Win!!", 1900},
        // The dealer's Ace, Ace is worth 2: it hits to 7, then to 17.
        {"dealer's aces",
         {10, 9, 1, 1, 5, 10},
         "s",
         "Dealer hits.\nDealer hits.\n\nDealers hand: Ace Ace Five Ten\nYour hand: Ten "
         "Nine\n\nUser has higher card value.",
         2100},
        {"dealer draws to 21",
         {10, 10, 10, 5, 6},
         "s",
         "Dealer hits.\n\nDealers hand: Ten Five Six\nYour hand: Ten Ten\n\n"
         "Dealer hits Blackjack !!! You lose!!",
         1900},
        {"dealer stands on 21",
         {10, 9, 1, 13},
         "s",
         "Dealer stands\n\nDealers hand: Ace King",
         1900},
        {"dealer busts", {10, 8, 10, 4, 9}, "s", "Dealer busts!! You win!!!", 2100},
        {"other keys show the table",
         {10, 8, 10, 4},
         "x",
         "[H]it or [S]tand ?\n\nDealers hand: XXXX Four",
         1900},
    };
    for (const Case& c : cases) {
        BlackjackReset();
        ClearWorkArea();
        StartBlackjack();
        Deal(100, c.cards);
        Type(c.keys);
        EXPECT_TRUE(Shows(c.shown)) << c.name << "\n" << Screen();
        EXPECT_EQ(Blackjack.Credits, c.credits) << c.name;
    }
}

TEST_F(BlackjackTest, ADealerStandingAt16To20IsComparedWithThePlayer) {
    struct Case {
        int dealerSecond;  // beside a Ten
        const char* verdict;
        int32_t paid;  // of a bet of 100, for the player's 18
    };
    const Case cases[] = {
        {6, "User has higher card value.", 200},
        {7, "User has higher card value.", 200},
        {8, "Tie. No winner.", 100},
        {9, "Dealer has higher card value.", 0},
        {13, "Dealer has higher card value.", 0},
    };
    for (const Case& c : cases) {
        const int32_t before = Blackjack.Credits;
        Deal(100, {10, 8, 10, c.dealerSecond});
        Type("s");
        const std::string screen = Screen();
        EXPECT_NE(screen.find("Dealer stands\n\nDealers hand: Ten " +
                              std::string(CardName(static_cast<uint8_t>(c.dealerSecond))) +
                              "\nYour hand: Ten Eight\n\n" + c.verdict),
                  std::string::npos)
            << screen;
        EXPECT_EQ(Blackjack.Credits, before - 100 + c.paid) << c.dealerSecond;
        ClearWorkArea();
    }
}

TEST_F(BlackjackTest, AHandOfTenCardsTakesNoMore) {
    // Aces: 11 + 1 for each more; ten of them are worth 20.
    Deal(100, {1, 1, 10, 10, 1, 1, 1, 1, 1, 1, 1, 1});
    for (int i = 0; i < 8; ++i) Type("h");
    EXPECT_EQ(Blackjack.Player.Count, kHandMax);
    EXPECT_EQ(Blackjack.Mode, HitOrStandMode);
    Type("h");  // stands instead: the dealer's 20 ties
    EXPECT_EQ(Blackjack.Player.Count, kHandMax);
    EXPECT_TRUE(Shows("Dealer stands"));
    EXPECT_TRUE(Shows("Tie. No winner."));
    EXPECT_EQ(Blackjack.Credits, 2000);
}

TEST_F(BlackjackTest, ADealerOfTenCardsStands) {
    // Ten aces are 10 for the dealer: the tenth card ends the drawing.
    Deal(100, {10, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    Type("s");
    EXPECT_EQ(Blackjack.Dealer.Count, kHandMax);
    EXPECT_TRUE(Shows("Dealer stands"));
    EXPECT_TRUE(Shows("User has higher card value."));  // 15 against 10
}

TEST_F(BlackjackTest, CreditsOutliveLeavingTheGame) {
    Deal(500, {10, 9, 10, 7});
    Type("s");
    EXPECT_EQ(Blackjack.Credits, 2500);
    Press(ScanF4);
    Press(ScanF8);
    Type("3");
    EXPECT_EQ(support::WorkRow(2), "How much do you want to bet (1-2500) ? _");
}

}  // namespace
