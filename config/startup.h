// Start of a run: the start values of every module, the environment
// variables DSZLOG and DSZPORT, the screen regions, the monochrome colour set
// and this program's version numbers.
//
// The order is fixed by the start-up: SetStartDefaults, ReadEnvironment,
// ParseCommandLine (config/command_line.h), ComputeScreenLayout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Version text shown by the start screen and the closing lines.
inline constexpr const char kVersionText[] = "Kobalin version 1.60";

// A rectangle of the screen in screen coordinates (1-based, inclusive).
struct ScreenRegion {
    int left = 1, top = 1, right = 80, bottom = 25;
};

struct StartupState {
    uint8_t OwnMajor = 0;
    uint8_t OwnMinor = 0;
    bool MonochromeInEffect = false;     // read by the falling-blocks game
    bool SnowCheck = false;              // CGA snow checking: no effect on this platform
    std::string DszLogName = "DSZ.LOG";  // up to 128 characters
    int Rows = 25;                       // text lines of the screen
    int DividerLine = 8;
    ScreenRegion Frame{1, 1, 79, 25};
    ScreenRegion StatusWindow{2, 2, 78, 7};
    ScreenRegion WorkArea{2, 9, 78, 24};
};
extern StartupState Startup;

// Start values of this module only (tests).
void StartupReset();
// CGA snow checking asked for (/SNOW).
void SetSnowCheck();
// Clears the screen and sets the start values of this module and of the run
// flags, with this program's version numbers. The command line, the drop
// file and the other layers' start values follow it in the driver's reset
// table (ResetProgram in driver/program.h).
void SetStartDefaults();
// DSZLOG names the DSZ log and switches it on (off when only blanks); DSZPORT
// selects the port. Variables that are set but empty are ignored.
void ReadEnvironment();
// Switches to the tall screen when TallScreen is on and the terminal has the
// rows, then sets the frame, status window and work area.
void ComputeScreenLayout();
// Text lines of the screen: 25, or with the tall screen 50 or 43 when the
// terminal has that many rows.
int LayoutRows(bool tall, int terminalRows);
// Writes the monochrome colours into the block in memory and sets MonochromeInEffect.
void ApplyMonochromeColours();
// Major and minor number of a version text ("Kobalin version 1.60" gives 1 and 60).
void ParseVersionNumbers(std::string_view text, uint8_t* major, uint8_t* minor);
