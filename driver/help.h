// The command-line help that a lone "/HELP" asks for.
#pragma once

#include <string>

// The help lines, each ended by a line feed.
std::string CommandLineHelpText();
// Writes the help lines to standard output, as plain lines that stay visible
// after the program has ended.
void ShowCommandLineHelp();
