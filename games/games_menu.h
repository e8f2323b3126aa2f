// The games menu of the operator function F8: five games, picked by their
// number. Four-In-A-Row needs a peer copy; KoTetris starts on the next poll.
#pragma once

#include <cstdint>

#include "remote/operator_menu.h"

// Writes the menu into the (already cleared) work area.
void ShowGamesMenu();
// One typed character while the menu is active: "1" to "5" pick a game.
// Games 1 to 4 become the active function, their activity code goes to the
// peer and they start; game 5 (KoTetris) starts on the next poll.
void GamesMenuKey(uint8_t c);
// Start values of every game and of the games' random numbers.
void GamesReset();

// The rows of the games for the driver's table: the menu (with KoTetris's
// steps 254 and 255) and the four games it makes the active function.
extern const OperatorFunctionRow kGamesMenuRow, kFourInARowRow, kGuessNumberRow, kBlackjackRow,
    kTriviaRow;
