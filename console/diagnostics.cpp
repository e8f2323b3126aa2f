#include "console/diagnostics.h"

#include "config/config_block.h"
#include "config/program_hooks.h"
#include "config/startup.h"
#include "platform/screen.h"
#include "serial/com.h"

namespace {

struct BitName {
    uint8_t bit;
    const char* name;
};

// Highest bit first, as the window prints them.
constexpr BitName kStatusBits[] = {
    {SOFT, "SOFT "}, {HARD, "HARD "}, {OBOV, "OBOV "}, {IBOV, "IBOV "},
    {OBFL, "OBFL "}, {OBEM, "OBEM "}, {IBFL, "IBFL "}, {IBEM, "IBEM "},
};
constexpr BitName kCtrlBits[] = {{SWHS, "SWHS "}, {CTHS, "CTHS "}, {RTHS, "RTHS "}};

template <size_t N>
std::string BitsText(const BitName (&names)[N], uint8_t value) {
    std::string text;
    // The dashes are five characters wide like the names, so a field keeps its column whether its
    // bit is set or clear.
    for (const BitName& b : names) text += (value & b.bit) ? b.name : "---- ";
    return text;
}

template <typename Read>
std::string AllPorts(Read read) {
    std::string text;
    // Ports count from 1. A port with just OBEM and IBEM set prints as 5.
    for (int port = 1; port <= kMaxPorts; ++port) text += std::to_string(read(port)) + " ";
    return text;
}

}  // namespace

std::string StatusBitsText(uint8_t status) {
    return BitsText(kStatusBits, status);
}

std::string CtrlBitsText(uint8_t ctrl) {
    return BitsText(kCtrlBits, ctrl);
}

void ShowDiagnostics() {
    const ScreenRegion& w = Startup.WorkArea;
    Window(w.left, w.top, w.right, w.bottom);
    ClrScr();
    const int port = ComPort();
    const ComRingView rings = ComRings(port);
    WriteLn("C_Status....: " + StatusBitsText(C_Status(port)));
    WriteLn("C_Ctrl......: " + CtrlBitsText(C_Ctrl(port)));
    WriteLn("C_Inbuf.....: " + std::to_string(rings.inHead) + "/" + std::to_string(rings.inTail));
    WriteLn("C_Outbuf....: " + std::to_string(rings.outHead) + "/" + std::to_string(rings.outTail));
    WriteLn("C_buffull...: " + std::to_string(ComOutCount(port)));
    WriteLn(std::string("In FC loop..: ") +
            (Hooks.OutputWaiting != nullptr && Hooks.OutputWaiting() ? "Yes" : "No"));
    WriteLn("C_Stat(All).: " + AllPorts(C_Status));
    WriteLn("C_Ctrl(All).: " + AllPorts(C_Ctrl));
    WriteText(std::string("Carrier.....: ") + (ComCarrierIgnored() ? "Ignored"
                                               : ComCarrier()      ? "On"
                                                                   : "Off"));
}
