// Blackjack against the program's dealer, with credits that last the whole
// run. Mode 1 reads the bet, mode 2 asks to hit or stand; cards come from an
// endless deck (each an independent draw of 1 to 13, 1 the ace).
//
// A hand holds at most 10 cards. A hand that has 10 takes no more: the
// player's hit then counts as a stand, and the dealer stands on its tenth
// card whatever its value; the hands are then compared as usual.
#pragma once

#include <cstdint>
#include <string>

constexpr int kHandMax = 10;
constexpr int32_t kBlackjackSpot = 2000;

struct BlackjackHand {
    uint8_t Cards[kHandMax] = {};
    uint8_t Count = 0;
};

enum BlackjackMode : uint8_t { BetMode = 1, HitOrStandMode = 2 };

struct BlackjackState {
    int32_t Credits = 0;
    int32_t Bet = 0;
    std::string Input;
    uint8_t Mode = BetMode;
    bool DealOver = false;
    BlackjackHand Dealer, Player;
};
extern BlackjackState Blackjack;

// The player's value: aces count 11 while that leaves room for 1 for each ace still to come.
int PlayerHandValue(const BlackjackHand& hand);
// The dealer's value: every ace 11, or every ace 1 when that sum is above 21.
int DealerHandValue(const BlackjackHand& hand);
// "Ace" to "King" for the cards 1 to 13.
const char* CardName(uint8_t card);

// Begins a deal: the $2000 spot when out of credits, then the bet prompt (mode 1).
void StartBlackjack();
// One typed character in the current mode.
void BlackjackKey(uint8_t c);
// Start values of the run: no credits.
void BlackjackReset();
