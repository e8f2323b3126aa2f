// Console figures: the cost of the key poll that every wait calls, and what
// the renderer sends for a full frame and for a typical status update.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace {

// Mean over one timed run, loop overhead included; `calls` must be above zero, since it is the
// divisor.
double NsPerCall(int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) KeyPressed();
    const auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
    return ns.count() / calls;
}

// Reads until nothing is left and returns the count. `fd` must be non-blocking: the loop ends when
// read gives 0 or -1, and a blocking descriptor would hang once the queue is empty.
size_t Drain(int fd) {
    size_t total = 0;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
    return total;
}

}  // namespace

int main() {
    ScreenReset();
    KeyboardReset();
    printf("KeyPressed, headless:        %8.1f ns per call\n", NsPerCall(2000000));

    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    // openpty runs first because it fills in `slave`; having no pty counts as a skip, so the exit
    // code stays 0.
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0 || !TerminalOpenFd(slave, false)) {
        printf("no pty: terminal figures skipped\n");
        return 0;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The first render is discarded so that its bytes don't count towards the frames below.
    TerminalRender();
    Drain(master);
    printf("KeyPressed, pty, idle:       %8.1f ns per call\n", NsPerCall(2000000));

    // A full frame of box characters in changing colours.
    const int frames = 200;
    size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        // Attributes run from 0x10 to 0x6F and wrap at frame 96, so consecutive frames differ in
        // colour as well as character.
        SetTextAttr(static_cast<uint8_t>(0x10 + f % 0x60));
        GotoXY(1, 1);
        for (int row = 1; row <= 25; ++row) {
            GotoXY(1, row);
            // The last row stops at 79, leaving the bottom right cell unwritten, as filling it
            // could scroll the screen.
            WriteText(std::string(row == 25 ? 79 : 80, static_cast<char>(0xB0 + f % 3)));
        }
        TerminalRender();
        bytes += Drain(master);
    }
    double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    printf("full frame:                  %8zu bytes, %8.1f us to build and send\n", bytes / frames,
           us / frames);

    // A status field: 20 characters of one line rewritten.
    bytes = 0;
    start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames * 10; ++f) {
        GotoXY(30, 4);
        // The number goes from 1000000 to 3046976, seven digits throughout, so the field keeps its
        // width.
        WriteText("Bytes: " + std::to_string(1000000 + f * 1024) + " cps");
        TerminalRender();
        bytes += Drain(master);
    }
    us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    printf("status field update:         %8zu bytes, %8.1f us to build and send\n",
           bytes / (frames * 10), us / (frames * 10));
    // Both pty ends are still open here, so closing output has somewhere to go.
    TerminalClose();
    Drain(master);
    close(master);
    close(slave);
    return 0;
}
