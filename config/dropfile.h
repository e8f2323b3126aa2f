// The DORINFO drop file that BBS software writes for the caller of a node:
// the caller's names (kept in upper case for the log) and city, shown on the
// start screen in proper case.
#pragma once

#include <string>
#include <string_view>

struct DropFileState {
    std::string FirstName = "Unknown";  // up to 35 characters, upper case once read
    std::string LastName = "User";
    std::string City;   // up to 50 characters, only shown
    bool Read = false;  // a drop file was read
};
extern DropFileState DropFile;

// Start values: the names "Unknown" and "User".
void DropFileReset();
// Name of the drop file of the node: DorinfoPath + "DORINFO" + n + ".DEF"
// (no number for node 0).
std::string DropFileName(int node);
// Reads the drop file of NodeNumber (nothing when it is 255) and writes the
// caller lines, or the error line, in the current window.
void ShowDropFileCaller();
// Lower case, then upper case for the first character and every one after a
// blank , - . : ; or _, when the text is longer than 2 characters.
std::string ProperCase(std::string_view text);
// The caller's names for the log: first name, blank, last name.
std::string CallerName();
