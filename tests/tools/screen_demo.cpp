// Test tool: draws a fixed picture on the virtual screen, shows it through the
// terminal renderer and reports every key it decodes.
//
//   screen_demo DIR [SECONDS]
//
// Writes DIR/pid at start, DIR/ready ("terminal ROWS" or "headless") once
// the picture is drawn and sent, and one line per key to DIR/keys ("0 59"
// for F1, "113" for q). Ends on q (exit code 0), after SECONDS (default 20,
// exit code 0) or on SIGTERM/SIGHUP/SIGINT (128 + signal), restoring the
// terminal on every way out.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace {

std::string Dir;

void OnSignal(int sig) {
    TerminalClose();
    _exit(128 + sig);
}

void WriteFile(const char* name, const std::string& text, const char* mode) {
    const std::string path = Dir + "/" + name;
    const std::string tmp = path + ".tmp";
    // Written whole and then renamed, so a reader never sees half a file.
    if (mode[0] == 'w') {
        FILE* f = fopen(tmp.c_str(), "w");
        if (!f) return;
        fputs(text.c_str(), f);
        fclose(f);
        rename(tmp.c_str(), path.c_str());
    } else {
        FILE* f = fopen(path.c_str(), mode);
        if (!f) return;
        fputs(text.c_str(), f);
        fclose(f);
    }
}

void DrawPicture() {
    // A double-line box at columns 1-40, rows 1-6, with a divider at row 4.
    SetTextAttr(0x0F);
    GotoXY(1, 1);
    WriteText("\xC9" + std::string(38, '\xCD') + "\xBB");
    for (int row = 2; row <= 5; ++row) {
        GotoXY(1, row);
        WriteChar(0xBA);
        GotoXY(40, row);
        WriteChar(0xBA);
    }
    GotoXY(1, 4);
    WriteText("\xCC" + std::string(38, '\xCD') + "\xB9");
    GotoXY(1, 6);
    WriteText("\xC8" + std::string(38, '\xCD') + "\xBC");
    GotoXY(3, 2);
    SetTextAttr(0x1E);  // yellow on blue
    WriteText("Kobalin screen demo");
    GotoXY(3, 3);
    SetTextAttr(0x8C);  // light red, blinking
    WriteText("blink");
    SetTextAttr(0x07);
    WriteText(" \xB0\xB1\xB2\xDB \x01\x03\x1A \x82t\x82");
    GotoXY(3, 5);
    WriteText("Keys below; q ends.");
    // The key log scrolls inside its own window.
    Window(3, 10, 30, 14);
    SetTextAttr(0x0A);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: screen_demo DIR [SECONDS]\n");
        return 2;
    }
    Dir = argv[1];
    const int seconds = argc > 2 ? atoi(argv[2]) : 20;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
    WriteFile("pid", std::to_string(getpid()) + "\n", "w");

    ScreenReset(25);
    KeyboardReset();
    const bool active = TerminalOpen();
    DrawPicture();
    TerminalRender();
    WriteFile("ready", active ? "terminal " + std::to_string(TerminalRows()) + "\n" : "headless\n",
              "w");

    const time_t end = time(nullptr) + seconds;
    while (time(nullptr) < end) {
        if (!KeyPressed()) {
            usleep(2000);
            continue;
        }
        const uint8_t ch = ReadKey();
        std::string line = std::to_string(ch);
        if (ch == 0) line += " " + std::to_string(ReadKey());
        WriteLn("key " + line);
        WriteFile("keys", line + "\n", "a");
        if (ch == 'q') break;
    }
    TerminalRender();
    TerminalClose();
    return 0;
}
