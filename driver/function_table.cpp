#include "driver/function_table.h"

#include "games/games_menu.h"
#include "mail/mail_menu.h"
#include "remote/chat.h"
#include "sdos/shell.h"

// One row per function number.
const OperatorFunctionRow* const kOperatorFunctions[] = {
    &kSendListRow,     // 1  F1
    &kReceiveListRow,  // 2  F2
    &kSdosRow,         // 3  F3
    &kParametersRow,   // 4  F4
    &kTrafficRow,      // 5  F5
    &kMessagesRow,     // 6  F6
    &kChatRow,         // 7  F7
    &kGamesMenuRow,    // 8  F8, and KoTetris's steps
    &kMailReadingRow,  // 9  from the mail menu
    &kExitRow,         // 10 F10
    &kAddUploadRow,    // 11 PgUp
    &kFourInARowRow,   // 12 from the games menu
    &kGuessNumberRow,  // 13 from the games menu
    &kBlackjackRow,    // 14 from the games menu
    &kTriviaRow,       // 15 from the games menu
    &kMailMenuRow,     // 16 F9
    &kLastCallRow,     // 17 from the mail menu
    &kInboundRow,      // 18 from the mail menu
    &kOutboundRow,     // 19 from the mail menu
    &kDiagnosticsRow,  // 20 Alt-D
};
const size_t kOperatorFunctionCount = sizeof kOperatorFunctions / sizeof kOperatorFunctions[0];
