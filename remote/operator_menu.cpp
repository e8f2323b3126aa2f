// Interim dispatcher: every key restarts the inactivity timeout, Alt-T
// switches the timeout off and on, F10 shows the exit prompt and "Y" then
// ends the run. The function screens come later.
#include "remote/operator_menu.h"

#include "driver/program.h"
#include "driver/run.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

constexpr uint8_t kExitConfirmation = 10, kNoFunction = 255;

void ShowExitPrompt() {
    ClrScr();
    WriteLn();
    WriteText(" Verify exit of program by pressing \"Y\"");
}

}  // namespace

void PollOperatorKeys() {
    ProgramCheckSignals();
    if (!KeyPressed()) return;
    StampActivity();
    uint8_t key = ReadKey();
    if (key == 0) {
        uint8_t scan = ReadKey();
        if (scan == ScanF10) {
            Run.ActiveFunction = kExitConfirmation;
            ShowExitPrompt();
        } else if (scan == ScanAltT) {
            Run.TimeoutTestOn = !Run.TimeoutTestOn;
        } else if (scan >= ScanF1 && scan <= ScanF9) {
            Run.ActiveFunction = kNoFunction;
        }
        return;
    }
    if (Run.ActiveFunction == kExitConfirmation && (key == 'Y' || key == 'y')) {
        if (Run.SendMode || Run.ReceiveMode) SetExitError();
        ProgramExit();
    }
}

bool OperatorWorkPending() {
    return KeyPressed() || ProgramSignalPending();
}

void RefreshActiveFunction() {}

void TrafficViewByte(uint8_t, bool) {}

void OperatorMessageShown() {}

void OperatorMenuReset() {}
