// What SDOS's line editor and its commands share: the shell's state, the
// step codes of SdosPending, paths per drive, the prompt, the colours, the
// pager and the message lines. The commands build on this module; the shell
// (sdos/shell.h) builds on the commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kSdosLineMax = 128;

// The step codes of OperatorMenu.SdosPending (1-99 belong to SDOS).
enum SdosStepCode : uint8_t {
    SdosIdle = 0,
    SdosDirEntry = 1,
    SdosDelAnswer = 2,
    SdosDelFile = 3,
    SdosTypePage = 4,
    SdosTypePager = 5,
    SdosDirPager = 6,
    SdosDirWide = 7,
    SdosCopyBlock = 8,
    SdosCopyConKey = 9,
    SdosDelNulAnswer = 10,
    SdosDelNulFile = 11,
    SdosDebugKey = 12,
    SdosBrowseKey = 13,
    SdosLastStep = 99,
};

struct SdosState {
    std::string Line;      // the command line being typed
    std::string PrevLine;  // the last line submitted, the template of the F3 replay
    char Drive = 'C';      // SDOS's own current drive
    // Per drive: present, and the directory in normal form ("" is the root).
    bool DirPresent[26] = {};
    std::string DirTable[26];
    std::vector<uint8_t> Buffer;  // the SDOS buffer of TYPE, COPY and BROWSE
    uint64_t LastPollUs = 0;      // when SdosPoll last ended
};
extern SdosState Sdos;

struct SdosPath {
    char drive = 'C';
    std::string dir;           // begins and ends with "\"
    std::string name = "*.*";  // the last component, or "*.*" for a directory
    std::string Full() const { return std::string(1, drive) + ":" + dir + name; }
    std::string Prefix() const { return std::string(1, drive) + ":" + dir; }
};
// Drive, directory part and name part of an argument, from SDOS's drive and
// directories; a last component that is a directory goes into the directory part.
SdosPath ResolveSdosPath(std::string_view arg);

// The directory entry of a drive, created (the root) when absent.
std::string& SdosDirOf(char drive);
// "\" for the root, else the directory text as it is.
std::string SdosDisplayDir(const std::string& normal);
// Normal form of a directory text: components resolved, upper case, no
// trailing backslash, "" for the root; false when ".." leaves the root.
bool SdosNormalDir(std::string_view dir, std::string* normal);

// What the commands share.
void ShowSdosPrompt();
// Sets a configured SDOS colour (16 and above blink).
void SdosColour(uint8_t value);
void SdosOutputColour();
// One key for a step: false when none waits; an extended key gives c = 0 and its scan.
bool SdosStepKey(uint8_t* c, uint8_t* scan);
// The pager line with the cursor mark, and the answer to it: 1 continue,
// 2 stop, 0 no answer yet (the line has been cleared for both answers).
void SdosShowPager(std::string_view text);
int SdosPagerAnswer();
// Rows of the work area (H).
int SdosRows();
// Ends a command that ran in steps: SdosPending 0 and the prompt.
void SdosFinish();
// Upper-case copy.
std::string SdosUpper(std::string_view s);
// Writes a message line followed by an empty line.
void SdosMessage(std::string_view text);
