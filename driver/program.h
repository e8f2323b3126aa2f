// Main program of kobalin: the start-up order, the start screen with its
// frame, the command-line transfer, the main loop with the inactivity
// timeout, and the exit procedure that closes the port, restores the
// terminal, writes the logs and the closing lines, and ends with the exit
// code that ExitError gives.
//
// Signals (SIGHUP, SIGTERM, SIGINT) only set a flag; the foreground notices
// it at its next poll (the main loop, PollOperatorKeys, the waits of the
// start-up) and runs the exit procedure there. A foreground that does not get
// there within a few seconds is ended by a short async-signal-safe path that
// restores the terminal and writes the closing lines.
#pragma once

#include <string>

// The program's wiring: installs the upward calls of the lower layers (Hooks
// in config/program_hooks.h) and the operator-function table.
void InstallProgramHooks();
// InstallProgramHooks, then every module's start values, layer by layer: the
// one reset table of the start-up, which every test fixture that needs a
// clean program runs too. The configuration block keeps what it holds.
void ResetProgram();

// Runs kobalin with its command line; returns the exit code only on the
// "/HELP", --help and --version paths, every other way out ends the process
// through ProgramExit.
int RunProgram(int argc, char** argv);

// Start screen: frame with the menu line, version line, caller, and the
// warning lines when the command line asked for no transfer.
void ShowStartScreen();
// Draws the screen frame with the divider and menu rows in box style 1-4.
void DrawServiceFrame(int left, int top, int right, int bottom, int divider, int menuRow,
                      int style);
// Runs the main loop until the inactivity timeout.
void MainLoop();

// From here on every way out runs OnProgramExit.
void InstallExitProcedure();
// The exit procedure; runs once, later calls do nothing.
void OnProgramExit();
// Runs the exit procedure and ends the process with ProgramExitCode.
[[noreturn]] void ProgramExit();
// 1 when ExitError is set, else 0.
int ProgramExitCode();
// The closing lines for an exit code.
std::string ClosingLines(int exitCode);

// Catches SIGHUP, SIGTERM, SIGINT and the fatal signals; SIGPIPE is ignored.
void InstallSignalHandlers();
// True when a signal asked the program to end.
bool ProgramSignalPending();
// Ends the program through the exit procedure when a signal asked for it and
// the exit procedure is installed; a transfer still pending makes it a failure.
void ProgramCheckSignals();
// Waits `ms` milliseconds while keeping the screen rendered and the signals seen.
void WaitRendering(unsigned ms);
