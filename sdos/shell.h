// SDOS: a small DOS-like command shell for the local operator, run in the
// work area while a transfer goes on.
//
// The line editor takes one typed character at a time; Enter upper-cases the
// line, splits it into a command word and an argument and calls the row of
// the command table that matches. A command that needs more than one pass
// leaves a step code in OperatorMenu.SdosPending; the operator-key poll then calls
// SdosStep on every pass until the code is back to 0, so a listing, a copy
// or a viewer never holds up the transfer. SDOS keeps its own drive and a
// current directory per drive and builds a full DOS path for every file
// operation: it never changes the process's working directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "remote/operator_menu.h"
#include "sdos/common.h"

// Drive and directory from the process's, every other drive absent, a new
// buffer of the configured size.
void SdosReset();

// F3: sends the activity code, then enters SDOS or, when it is active, replays.
void SdosFunctionKey();
// F3 once the code is sent and SDOS is the active function: `again` (it was
// active before) replays, else an empty line and the prompt.
void SdosOpen(bool again);
// F3 while SDOS is active: the previous line from the current length on, as typed.
void SdosReplay();
// One typed character for the line editor (0 does nothing).
void SdosEditorKey(uint8_t c);
// Upper-cases, splits and runs one command line.
void RunSdosLine(std::string_view line);
// The command word and the argument of a trimmed line, split at the first of
// "*", ".", "\", "/" or space; a separator other than space stays with the argument.
void SplitSdosLine(std::string_view line, std::string* word, std::string* arg);
// True when SDOS has a step to run.
bool SdosStepPending();
// Runs one step of the pending command.
void SdosStep();
// What the operator poll runs while a step is pending: one step, and more of
// those that need no key while a tenth of the time since the last poll (at
// most 2 ms) lasts, so a copy moves at disk speed on a slow line and takes
// a small share of the time on a fast one.
void SdosPoll();
// True for the steps that read a key (2, 5, 6, 9, 10, 12, 13).
bool SdosWaitsForKey(uint8_t code);

// SDOS's row of the operator-function table: F3, code 222, the line editor
// for typed keys, the steps 1-99 of SdosPending.
extern const OperatorFunctionRow kSdosRow;
