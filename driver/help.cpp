#include "driver/help.h"

#include <array>
#include <cstdio>

namespace {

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

}  // namespace

std::string CommandLineHelpText() {
    std::string text;
    for (const char* line : kHelpLines) {
        text += line;
        text += '\n';
    }
    return text;
}

void ShowCommandLineHelp() {
    std::string text = CommandLineHelpText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
