// The calls that lower layers make upward, as one record of function
// pointers that the program driver installs at start-up (InstallProgramHooks
// in driver/program.h). A layer below never names the one above: the engine's
// waits poll the operator keys, the intake hands a peer character to the
// active function, the status window tells the menu of a new message, all
// through this record. An entry left empty does nothing (or answers false),
// so a unit test of a lower layer runs without the upper ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ProgramHooks {
    // Operator functions (remote/operator_menu.h).
    void (*PollOperatorKeys)() = nullptr;        // one key or one pending step
    bool (*OperatorWorkPending)() = nullptr;     // a key, a pending step or a signal waits
    void (*RefreshActiveFunction)() = nullptr;   // redraw the work area
    void (*PeerCharacter)(uint8_t c) = nullptr;  // a peer's side-channel character arrived
    // The menu's ActiveFunction and the value of the traffic view: read, not
    // called, since the line's per-byte paths test it for every byte.
    const uint8_t* ActiveFunction = nullptr;
    uint8_t TrafficFunction = 0;
    void (*TrafficViewByte)(uint8_t byte, bool sent) = nullptr;
    void (*MessageShown)() = nullptr;  // the status window stored a message
    // The engine's state that the console shows (zmodem/).
    void (*PeerVersion)(uint8_t* major, uint8_t* minor) = nullptr;
    bool (*OutputWaiting)() = nullptr;  // the frame layer waits for room on the line
    // What the command line hands to the line and the transfer lists.
    void (*SetLine)(const std::string& spec) = nullptr;
    void (*SetTelnet)(bool on) = nullptr;
    void (*SetIgnoreCarrier)(bool on) = nullptr;
    void (*SetFifthPortBase)(uint16_t base) = nullptr;
    void (*SetFifthPortIrq)(uint8_t irq) = nullptr;
    int (*AddSendFiles)(std::string_view spec) = nullptr;  // the count of files added
    void (*TransferListStart)() = nullptr;
    // The program driver.
    void (*ProgramExit)() = nullptr;  // runs the exit procedure; does not return
};
extern ProgramHooks Hooks;

// The design's names for the upward calls, as thin wrappers over Hooks.
void PollOperatorKeys();
bool OperatorWorkPending();
void RefreshActiveFunction();
// PollOperatorKeys when OperatorWorkPending: the form every wait of the
// protocol uses.
void PollOperatorWork();
// Whether the traffic view shows the line's bytes now.
inline bool TrafficViewShown() {
    return Hooks.ActiveFunction != nullptr && *Hooks.ActiveFunction == Hooks.TrafficFunction;
}
// Shows one line byte in the traffic view when it is shown.
inline void ShowTrafficByte(uint8_t byte, bool sent) {
    if (TrafficViewShown() && Hooks.TrafficViewByte != nullptr) Hooks.TrafficViewByte(byte, sent);
}
