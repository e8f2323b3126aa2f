#include "games/blackjack.h"

#include <array>

#include "games/game_input.h"
#include "games/random.h"
#include "platform/screen.h"
#include "remote/list_screens.h"

BlackjackState Blackjack;

namespace {

constexpr size_t kBetInputMax = 10;
constexpr uint8_t kTextColour = 7;
constexpr int kBlackjack = 21, kDealerStandsAbove = 15;

constexpr std::array<const char*, 13> kCardNames = {"Ace",  "Two",   "Three", "Four", "Five",
                                                    "Six",  "Seven", "Eight", "Nine", "Ten",
                                                    "Jack", "Queen", "King"};

int CardPoints(uint8_t card) {
    return card >= 10 ? 10 : card;
}

// False when the hand is full.
bool Deal(BlackjackHand* hand) {
    if (hand->Count >= kHandMax) return false;
    hand->Cards[hand->Count++] = static_cast<uint8_t>(RandomInRange(1, 13));
    return true;
}

void BetPrompt() {
    WriteText("How much do you want to bet (1-" + std::to_string(Blackjack.Credits) + ") ? ");
    WriteCursorMark();
}

void WriteCards(const char* label, const BlackjackHand& hand, bool hideFirst) {
    WriteText(label);
    for (int i = 0; i < hand.Count; ++i) {
        WriteText(i == 0 && hideFirst ? "XXXX" : CardName(hand.Cards[i]));
        WriteText(" ");
    }
    WriteLn();
}

void ShowOpenHands() {
    WriteLn();
    WriteCards("Dealers hand: ", Blackjack.Dealer, false);
    WriteCards("Your hand: ", Blackjack.Player, false);
    WriteLn();
}

void EndDeal(const char* message, int32_t paid) {
    ShowOpenHands();
    WriteLn(message);
    Blackjack.Credits += paid;
    Blackjack.DealOver = true;
}

void DealerPlays() {
    const int32_t bet = Blackjack.Bet;
    BlackjackHand& dealer = Blackjack.Dealer;
    bool full = false;
    int value = 0;
    do {
        full = dealer.Count >= kHandMax;
        if (DealerHandValue(dealer) > kDealerStandsAbove || full) {
            WriteLn("Dealer stands");
        } else {
            Deal(&dealer);
            WriteLn("Dealer hits.");
        }
        value = DealerHandValue(dealer);
        if (value > kBlackjack) EndDeal("Dealer busts!! You win!!!", 2 * bet);
        if (value == kBlackjack) EndDeal("Dealer hits Blackjack !!! You lose!!", 0);
    } while (value <= kDealerStandsAbove && !full);
    if (Blackjack.DealOver) return;
    const int player = PlayerHandValue(Blackjack.Player);
    if (value > player) EndDeal("Dealer has higher card value.", 0);
    if (value < player) EndDeal("User has higher card value.", 2 * bet);
    if (value == player) EndDeal("Tie. No winner.", bet);
}

void ShowTable() {
    if (Blackjack.DealOver) {
        StartBlackjack();
        return;
    }
    WriteLn();
    WriteCards("Dealers hand: ", Blackjack.Dealer, true);
    WriteCards("Your hand: ", Blackjack.Player, false);
    WriteLn();
    const int value = PlayerHandValue(Blackjack.Player);
    if (value > kBlackjack) EndDeal("Bust!!! Ha Ha. I Win!!", 0);
    if (value == kBlackjack) {
        EndDeal("You got Blackjack. You win!!!", 2 * Blackjack.Bet);
        WriteLn("You win " + std::to_string(2 * Blackjack.Bet) + " credits");
    }
    if (Blackjack.DealOver)
        StartBlackjack();
    else
        WriteText("[H]it or [S]tand ? ");
}

void BetKey(uint8_t c) {
    if (c != kKeyEnter) {
        GameInputKey(&Blackjack.Input, kBetInputMax, c, kTextColour);
        return;
    }
    WriteLn(" ");
    Blackjack.Bet = GameInputNumber(Blackjack.Input);
    Blackjack.Input.clear();
    if (Blackjack.Bet < 1 || Blackjack.Bet > Blackjack.Credits) {
        WriteLn("Invalid.");
        WriteLn();
        BetPrompt();
        return;
    }
    Blackjack.Credits -= Blackjack.Bet;
    WriteLn();
    WriteLn("Shuffling the deck..........");
    Blackjack.Player = BlackjackHand{};
    Blackjack.Dealer = BlackjackHand{};
    Deal(&Blackjack.Player);
    Deal(&Blackjack.Player);
    Deal(&Blackjack.Dealer);
    Deal(&Blackjack.Dealer);
    Blackjack.Mode = HitOrStandMode;
    ShowTable();
}

}  // namespace

int PlayerHandValue(const BlackjackHand& hand) {
    int value = 0, aces = 0;
    for (int i = 0; i < hand.Count; ++i) {
        if (hand.Cards[i] == 1)
            ++aces;
        else
            value += CardPoints(hand.Cards[i]);
    }
    for (int left = aces - 1; left >= 0; --left) value += value + 11 + left <= kBlackjack ? 11 : 1;
    return value;
}

int DealerHandValue(const BlackjackHand& hand) {
    int high = 0, low = 0;
    for (int i = 0; i < hand.Count; ++i) {
        const uint8_t card = hand.Cards[i];
        high += card == 1 ? 11 : CardPoints(card);
        low += CardPoints(card);
    }
    return high > kBlackjack ? low : high;
}

const char* CardName(uint8_t card) {
    return card >= 1 && card <= kCardNames.size() ? kCardNames[card - 1] : "?";
}

void StartBlackjack() {
    Blackjack.DealOver = false;
    if (Blackjack.Credits <= 0) {
        WriteLn("Seems like you are out of cash. We'll spot you $2000 to get started.");
        Blackjack.Credits = kBlackjackSpot;
    }
    WriteLn();
    BetPrompt();
    Blackjack.Mode = BetMode;
    Blackjack.Input.clear();
}

void BlackjackKey(uint8_t c) {
    if (Blackjack.Mode == BetMode) {
        BetKey(c);
        return;
    }
    WriteLn(" ");
    const bool full = Blackjack.Player.Count >= kHandMax;
    if ((c == 'H' || c == 'h') && !full) Deal(&Blackjack.Player);
    if (c == 'S' || c == 's' || ((c == 'H' || c == 'h') && full)) DealerPlays();
    ShowTable();
}

void BlackjackReset() {
    Blackjack = BlackjackState{};
}
