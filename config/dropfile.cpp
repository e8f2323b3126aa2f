/*
 * Reads the caller's names and city from a node's drop file, keeps them in the shared DropFile
 * state and writes them to the current window. Names are stored in upper case and turned to proper
 * case only for display, so CallerName returns the stored form. When the file can't be opened the
 * state stays as it was, which after DropFileReset means "Unknown User".
 */
#include "config/dropfile.h"

#include "config/command_line.h"
#include "config/config_block.h"
#include "platform/dosfile.h"
#include "platform/screen.h"

DropFileState DropFile;

void DropFileReset() {
    DropFile = DropFileState{};
}

namespace {

std::string NodeSuffix(int node) {
    return node == 0 ? std::string() : std::to_string(node);
}

bool IsProperSeparator(char c) {
    return c == ' ' || c == ',' || c == '-' || c == '.' || c == ':' || c == ';' || c == '_';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string ProperCase(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = Lower(c);
    // The length test comes after lowering, so "J" is returned as "j".
    if (s.size() <= 2) return s;
    s[0] = Upper(s[0]);
    for (size_t i = 1; i < s.size(); ++i)
        if (IsProperSeparator(s[i - 1])) s[i] = Upper(s[i]);
    return s;
}

std::string DropFileName(int node) {
    return DorinfoPath() + "DORINFO" + NodeSuffix(node) + ".DEF";
}

std::string CallerName() {
    return DropFile.FirstName + " " + DropFile.LastName;
}

void ShowDropFileCaller() {
    if (Cmd.NodeNumber == 255) return;
    std::string name = DropFileName(Cmd.NodeNumber);
    WriteLn();
    DosFile f;
    if (!DosOpen(&f, name, DosReadOnly)) {
        WriteLn("Unable to open dorinfo" + NodeSuffix(Cmd.NodeNumber) + ".DEF");
        return;
    }
    // Lines beyond the end of a short file stay empty, and substr from position 0 is valid on an
    // empty string, so the fields taken from them come out empty.
    std::string lines[12];
    for (std::string& line : lines)
        if (!DosReadLine(&f, &line, 255)) break;
    DosClose(&f);
    DropFile.FirstName = UpperCase(lines[6].substr(0, 35));
    DropFile.LastName = UpperCase(lines[7].substr(0, 35));
    DropFile.City = lines[8].substr(0, 50);
    DropFile.Read = true;
    WriteLn("User: " + ProperCase(DropFile.FirstName + " " + DropFile.LastName));
    WriteLn("City: " + ProperCase(DropFile.City));
}
