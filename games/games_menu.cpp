#include "games/games_menu.h"

#include "games/blackjack.h"
#include "games/four_in_a_row.h"
#include "games/guess_number.h"
#include "games/random.h"
#include "games/tetris.h"
#include "games/trivia.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "serial/intake.h"

namespace {

constexpr uint8_t kMenuColour = 7;
constexpr int kNoPeerRow = 12;

constexpr const char* kMenuLines[] = {
    "   1. Four-In-A-Row         [Two-Player]", "   2. Guess-A-Number        [One-Player]",
    "   3. Blackjack             [One-Player]", "   4. Trivia Master         [One-Player]",
    "   5. KoTetris!             [One-Player]",
};

// The games that become the active function, by menu key "1" to "4".
struct GamePick {
    uint8_t function;
    uint8_t activity;
    void (*start)();
};
constexpr GamePick kPicks[] = {
    {FunctionFourInARow, ActivityFourInARow, StartFourInARow},
    {FunctionGuessANumber, ActivityGuessANumber, StartGuessNumber},
    {FunctionBlackjack, ActivityBlackjack, StartBlackjack},
    {FunctionTrivia, ActivityTrivia, StartTrivia},
};

void OpenGamesMenu(bool) {
    ClearWorkArea();
    ShowGamesMenu();
}

// Typed characters only: the arrows mean nothing to these functions.
template <void (*Key)(uint8_t)>
void CharacterOnly(uint16_t key) {
    if (key < kExtendedKey) Key(static_cast<uint8_t>(key));
}

void FourInARowRowKey(uint16_t key) {
    switch (key) {
        case kExtendedKey + ScanLeft:
            FourInARowOfferMove(kMoveLeft);
            break;
        case kExtendedKey + ScanRight:
            FourInARowOfferMove(kMoveRight);
            break;
        case kExtendedKey + ScanDown:
            FourInARowOfferMove(kMoveDrop);
            break;
        default:
            if (key < kExtendedKey) FourInARowTyped(static_cast<uint8_t>(key));
            break;
    }
}

}  // namespace

void ShowGamesMenu() {
    TextColor(kMenuColour);
    WriteLn();
    for (const char* line : kMenuLines) WriteLn(line);
    WriteLn();
    WriteText("Select > ");
    WriteCursorMark();
}

void GamesMenuKey(uint8_t c) {
    if (c < '1' || c > '5') return;
    WriteLn(" ");
    if (c == '5') {
        ClearWorkArea();
        RequestKoTetris();
        return;
    }
    if (c == '1' && !Intake.PeerCopy) {
        GotoXY(1, kNoPeerRow);
        WriteText("Only available when connected to another Kobalin!");
        return;
    }
    const GamePick& pick = kPicks[c - '1'];
    // Four-In-A-Row draws its own screen from the start; the others begin on a clear one.
    if (c != '1') ClearWorkArea();
    SetActiveFunction(pick.function);
    SendActivityCode(pick.activity);
    pick.start();
}

void GamesReset() {
    RandomReset();
    GuessNumberReset();
    BlackjackReset();
    TriviaReset();
    FourInARowReset();
    KoTetrisReset();
}

const OperatorFunctionRow kGamesMenuRow = {
    .function = FunctionGamesMenu,
    .scan = ScanF8,
    .activity = ActivityGames,
    .open = OpenGamesMenu,
    .key = CharacterOnly<GamesMenuKey>,
    .stepFirst = TetrisRunning,
    .stepLast = TetrisStarting,
    .step = KoTetrisStep,
};
const OperatorFunctionRow kFourInARowRow = {
    .function = FunctionFourInARow,
    .talksWithPeer = true,
    .key = FourInARowRowKey,
    .draw = DrawFourInARow,
    .peer = [](uint8_t) { DrawFourInARow(); },
    .peerAway = FourInARowPeerMissed,
};
const OperatorFunctionRow kGuessNumberRow = {
    .function = FunctionGuessANumber,
    .key = CharacterOnly<GuessNumberKey>,
};
const OperatorFunctionRow kBlackjackRow = {
    .function = FunctionBlackjack,
    .key = CharacterOnly<BlackjackKey>,
};
const OperatorFunctionRow kTriviaRow = {
    .function = FunctionTrivia,
    .key = CharacterOnly<TriviaKey>,
};
