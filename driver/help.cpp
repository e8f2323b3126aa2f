/*
 * Builds the help and version texts from fixed tables of lines and writes them to standard output.
 * The text functions join a table into one string, and the Show functions combine those strings
 * and hand them to a single writer. Nothing here uses the console or changes any state, so
 * RunProgram can call it before either the terminal or the configuration is set up.
 */
#include "driver/help.h"

#include <array>
#include <cstdio>

#include "config/startup.h"

namespace {

// The size is part of the type: a line too many does not compile, but a line too few leaves a null
// pointer at the end, which JoinLines would read as a string. Change the 23 together with the
// lines.
constexpr std::array<const char*, 23> kHelpLines = {
    "Kobalin command line options help",
    "",
    "Syntax: \"KOBALIN [Port x] [Speed x] [options] RZ|SZ filename(s)\"",
    "",
    "[Port x] specifies the com port number.",
    "[Speed x] specifies the baud rate.",
    "[options] may include /FOSSIL, /DORINFO, etc. See KOBALIN.DOC.",
    "Either RZ or SZ must be specified to tell whether to receive or send.",
    "[filename] may consist of multiple filenames for SZ or a path for RZ.",
    "",
    "If a filename is preceded by an \"@\" character (i.e. \"@TOSEND.TXT\"), the",
    "ascii file (i.e. TOSEND.TXT) will be read and any filenames contained inside",
    "will be sent.",
    "",
    "Example:",
    "",
    "KOBALIN port 2 speed 2400 sz *.zip     ; Send all zip files; com2 at 2400 baud",
    "KOBALIN port 3 speed 1200 rz \\dload    ; Receive files into \\dload",
    "KOBALIN port 1 speed 9600 sz @FILELIST ; Send all filenames contained in ",
    "                                         FILELIST; com1 at 9600 baud",
    "",
    "BAUD RATE MUST BE SPECIFIED. If baud not specified, Kobalin will assume",
    "2400 baud.",
};

// Each line names one word of this platform; new words get a line here.
constexpr const char* kPlatformLines[] = {
    "",
    "On Linux:",
    "",
    "/LINE x chooses the line (port 5); x keeps its case:",
    "  /dev/ttyUSB0, a pty   a serial device; carrier from DCD",
    "  STDIO                 standard input and output (the closing lines go to",
    "                        standard error)",
    "  FD:n                  an open descriptor n handed over by the caller",
    "  TCP:host:port         connect to a TCP port",
    "  LISTEN:[addr:]port    accept one TCP connection (default address 127.0.0.1)",
    "Without /LINE, PORT 1-4 are /dev/ttyS0-/dev/ttyS3.",
    "",
    "/TELNET     the line speaks telnet (TCP:, LISTEN:, FD:n): 0xFF doubled, binary",
    "            mode asked for; towards a server without it NUL and CR go escaped",
    "/NOCARRIER  the carrier (DCD) of a serial device is not watched (three-wire",
    "            cables, bridges); the line then ends by time-out or cancel",
    "/ESCALL     every control character is sent escaped (links through rlogin,",
    "            ssh, terminal programs); as receiver, asks the sender for the same",
    "",
    "Drive letters: C: is / unless KOBALIN_DRIVE_C names another directory; any",
    "other drive X: is the directory in KOBALIN_DRIVE_X. DSZLOG names the DSZ log.",
    "",
    "--help, -h     this text        --version, -V  the version line",
    "Exit code 0: every transfer succeeded; 1: a transfer failed or was cut short.",
};

// Takes auto so that it accepts both the std::array and the plain array. Each entry must be a
// valid string, and an empty one becomes a blank line.
std::string JoinLines(const auto& lines) {
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

void WriteOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Pushes the text out at once, also when standard output is a file or pipe and would otherwise
    // hold it until exit.
    std::fflush(stdout);
}

}  // namespace

std::string CommandLineHelpText() {
    return JoinLines(kHelpLines);
}

// The table starts with an empty line, which separates this text from the help lines when the two
// are joined.
std::string PlatformHelpText() {
    return JoinLines(kPlatformLines);
}

void ShowCommandLineHelp() {
    WriteOut(CommandLineHelpText());
}

void ShowLongHelp() {
    // Joined before writing, so both parts go out in order with one call.
    WriteOut(CommandLineHelpText() + PlatformHelpText());
}

void ShowVersion() {
    // The version text has no line feed of its own. Turning it into a std::string first makes the
    // + join text.
    WriteOut(std::string(kVersionText) + "\n");
}
