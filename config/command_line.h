// Command line: turns the program's words into run settings.
//
// Words may stand in any order, so they are read in two passes: the first
// applies every option and the transfer command (SZ, RZ), after which the
// mode and the description files are known; the second decides for each
// remaining word whether it is a file to send or the directory to receive
// into. "@name" reads a list file of further words in both passes. Words are
// compared in upper case, and names taken from them are kept in upper case;
// only the value of /LINE keeps its case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/words.h"

// Run flags of the command line. SendMode and ReceiveMode live in Run
// (config/run.h), because the operator menu sets them too.
struct CommandLineState {
    std::string CommandWord = "NONE";  // "SZ", "RZ" or "NONE", up to 10 characters
    bool SoftFlow = false;             // XON/XOFF
    bool HardFlow = false;             // CTS
    bool NoMainLog = false;
    bool FileListLog = false;
    bool SendBigList = true;
    bool ReceiveBigList = true;
    uint8_t NodeNumber = 255;  // 255: no drop file
    std::string DescFileName = "FILEDESC.TXT";
    std::vector<std::string> DescFileList;  // searched front to back
    std::string ReceiveDir;                 // empty or ending in a separator
    std::string Line;                       // value of /LINE, as typed
    bool EscapeAll = false;                 // /ESCALL: every control character escaped both ways
    bool NoCarrier = false;  // /NOCARRIER: the carrier of a serial device is not watched

    // Send words that matched no file, with the system's error (errno).
    struct MissingFile {
        std::string word;
        int error;
    };
    std::vector<MissingFile> MissingFiles;
    // One warning line for each word the command line ignores, in order.
    std::vector<std::string> IgnoredWords;

    // List files being read, outermost first, and how many one pass has opened.
    std::vector<std::string> listStack;
    int listFilesOpened = 0;
};
extern CommandLineState Cmd;

// List files nest at most this deep; a list file named by a word opens at
// most kMaxListFiles in all, itself and those it names.
constexpr int kMaxListDepth = 8;
constexpr int kMaxListFiles = 64;

enum ListFileMode { ListOptionMode, ListFileNameMode };

// Start values of the run flags.
void CommandLineReset();
// CommandLineReset, then the flow-control flags as the block's FlowControl
// byte gives them (the start-up's reset table).
void CommandLineStart();
// Reads the program's parameters (argv[1] .. argv[argc - 1]).
void ParseCommandLine(int argc, char** argv);
// The same for words given as a list (tests, and the driver).
void ParseCommandWords(const std::vector<std::string>& words);
// First-pass handler of one word; value options read `next` only when `hasNext`.
void ApplyOptionWord(std::string_view word, std::string_view next, bool hasNext);
// Second-pass handler of one word; `before` is empty for position 1.
void ApplyFileNameWord(std::string_view word, std::string_view before, int position);
// Hands the words of a list file to the handler of the pass; a missing file,
// a cycle or nesting beyond the limits is ignored.
void ReadListFile(std::string_view name, ListFileMode mode);
