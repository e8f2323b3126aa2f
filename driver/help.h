// The command-line help: the design's text that a lone "/HELP" asks for, and
// the conventional --help and --version, which add this platform's words.
#pragma once

#include <string>

// The help lines, each ended by a line feed.
std::string CommandLineHelpText();
// The lines on this platform's words (/LINE, the drive variables) that
// --help prints after the help lines.
std::string PlatformHelpText();
// Writes the help lines to standard output, as plain lines that stay visible
// after the program has ended.
void ShowCommandLineHelp();
// Writes the help lines and the platform lines to standard output (--help).
void ShowLongHelp();
// Writes the version line to standard output (--version).
void ShowVersion();
