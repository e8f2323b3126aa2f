#include "config/program_hooks.h"

ProgramHooks Hooks;

void PollOperatorKeys() {
    if (Hooks.PollOperatorKeys != nullptr) Hooks.PollOperatorKeys();
}

bool OperatorWorkPending() {
    return Hooks.OperatorWorkPending != nullptr && Hooks.OperatorWorkPending();
}

void RefreshActiveFunction() {
    if (Hooks.RefreshActiveFunction != nullptr) Hooks.RefreshActiveFunction();
}

void PollOperatorWork() {
    if (OperatorWorkPending()) PollOperatorKeys();
}
