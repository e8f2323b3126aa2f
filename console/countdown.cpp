#include "console/countdown.h"

#include <string>

#include "config/config_block.h"
#include "config/run.h"
#include "console/status_window.h"
#include "platform/clock.h"
#include "platform/screen.h"

CountdownState Countdown;

namespace {
constexpr char kTimeoutOffText[] = "Timeout testing has been deactivated.";
}  // namespace

void CountdownReset() {
    Countdown = CountdownState{};
}

void CountdownRedrawSoon() {
    Countdown.CountdownShownAt = kCountdownRedraw;
}

void ShowCountdown() {
    if (Status.StatusLabelsShown) {
        ClearStatusWindow();
        Countdown.CountdownShownAt = kCountdownRedraw;
    }
    const int32_t now = SecondsOfDay();
    // A changed TimeoutTestOn is not noticed here, so without CountdownRedrawSoon it shows up a
    // second later.
    if (now == Countdown.CountdownShownAt) return;
    Countdown.CountdownShownAt = now;
    const WindowState saved = SaveWindow();
    Window(1, 1, kScreenCols, ScreenRows());
    TextColor(CfgByte(CfgColourTimeout));
    GotoXY(4, 3);
    if (Run.TimeoutTestOn) {
        // With 2 seconds left this gives 33 characters, padded below to 37.
        std::string text = "Kobalin will exit in " +
                           std::to_string(kInactivitySeconds - SecondsSinceActivity()) +
                           " seconds.  ";
        // Covers the longer text of the other setting after Alt-T.
        if (text.size() < sizeof kTimeoutOffText - 1) text.resize(sizeof kTimeoutOffText - 1, ' ');
        WriteText(text);
    } else {
        WriteText(kTimeoutOffText);
    }
    GotoXY(8, 5);
    WriteText("Press [any key]   to extend time");
    GotoXY(8, 6);
    WriteText("Press [F10]       to exit now");
    GotoXY(8, 7);
    WriteText("Press [ALT-T]     to toggle timeout check");
    RestoreWindow(saved);
}
