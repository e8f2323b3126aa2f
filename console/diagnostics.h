// Diagnostics window: a snapshot of the serial driver's state for the
// configured port (flag bytes, ring positions, queued bytes, whether the
// byte output waits for flow control) and the flag bytes of all five ports,
// written into the work area on request.
#pragma once

#include <cstdint>
#include <string>

// Clears the work area and writes the snapshot.
void ShowDiagnostics();
// The C_Status line's fields for a flag byte: a name per set bit, "---- " per clear one.
std::string StatusBitsText(uint8_t status);
// The C_Ctrl line's fields (SWHS, CTHS, RTHS).
std::string CtrlBitsText(uint8_t ctrl);
