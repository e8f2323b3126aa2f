#include "config/startup.h"

#include <cstdlib>

#include "config/config_block.h"
#include "config/words.h"
#include "platform/screen.h"
#include "platform/terminal.h"

StartupState Startup;

void StartupReset() {
    Startup = StartupState{};
}

void SetSnowCheck() {
    Startup.SnowCheck = true;
}

void ParseVersionNumbers(std::string_view text, uint8_t* major, uint8_t* minor) {
    *major = 0;
    *minor = 0;
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return;
    // The numbers are bounded by the blanks around the first dot. In "Kobalin version 12.3 beta"
    // the dot is at 18 and the blanks at 15 and 20, which gives "12" and "3".
    size_t blank = text.rfind(' ', dot);
    size_t start = blank == std::string_view::npos ? 0 : blank + 1;
    size_t end = text.find(' ', dot + 1);
    if (end == std::string_view::npos) end = text.size();
    *major = static_cast<uint8_t>(ParseNumber(text.substr(start, dot - start)));
    *minor = static_cast<uint8_t>(ParseNumber(text.substr(dot + 1, end - dot - 1)));
}

void SetStartDefaults() {
    Window(1, 1, kScreenCols, ScreenRows());
    ClrScr();
    StartupReset();
    ParseVersionNumbers(kVersionText, &Startup.OwnMajor, &Startup.OwnMinor);
}

namespace {

std::string_view SkipLeadingBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

}  // namespace

void ReadEnvironment() {
    const char* log = std::getenv("DSZLOG");
    if (log != nullptr && log[0] != '\0') {
        std::string_view name = SkipLeadingBlanks(log);
        if (name.size() > 128) name = name.substr(0, 128);
        Startup.DszLogName = std::string(name);
        CfgSetByte(CfgDszLogEnabled, name.empty() ? 0 : 1);
    }
    const char* port = std::getenv("DSZPORT");
    if (port != nullptr && port[0] != '\0') {
        std::string_view value = SkipLeadingBlanks(port);
        // Blanks alone keep the port from the block. Otherwise the number is cut to 16 bits, so
        // 65538 stores 2.
        if (!value.empty()) CfgSetWord(CfgComPort, static_cast<uint16_t>(ParseNumber(value)));
    }
}

int LayoutRows(bool tall, int terminalRows) {
    // 50 lines as on VGA, 43 as on EGA, whichever the terminal can show.
    if (tall && terminalRows >= 50) return 50;
    if (tall && terminalRows >= 43) return 43;
    return 25;
}

void ComputeScreenLayout() {
    int rows = LayoutRows(TallScreen(), TerminalRows());
    if (ScreenRows() != rows) ScreenReset(rows);
    Startup.Rows = rows;
    Startup.DividerLine = 8;
    Startup.Frame = {1, 1, 79, rows};
    Startup.StatusWindow = {2, 2, 78, 7};
    // The last row is left to the frame: with 50 rows the work area ends at row 49.
    Startup.WorkArea = {2, 9, 78, rows - 1};
}

namespace {

struct MonochromeValue {
    uint16_t offset;
    uint8_t value;
};

// Each entry is written on its own, so their order doesn't matter; title, title background and
// cursor mark have no entry.
constexpr MonochromeValue kMonochrome[] = {
    {CfgColourChatReceived, 7},   {CfgColourChatTyped, 7},      {CfgColourList1, 7},
    {CfgColourList2, 7},          {CfgColourStatusLabels, 7},   {CfgColourTimeout, 7},
    {CfgColourSdosPrompt, 7},     {CfgColourSdosOutput, 7},     {CfgColourTrivia1, 7},
    {CfgColourTrivia2, 7},        {CfgColourFdStats1, 7},       {CfgColourFdHistory1, 7},
    {CfgColourFdHistory2, 7},     {CfgColourMailMenu, 7},       {CfgColourMsgLabels, 7},
    {CfgColourMsgSeparator, 7},   {CfgColourMsgText, 7},        {CfgColourFrame, 15},
    {CfgColourStatusValues, 15},  {CfgColourStartText, 15},     {CfgColourSdosTyped, 15},
    {CfgColourTrivia3, 15},       {CfgColourFdStats2, 15},      {CfgColourMsgValues, 15},
    {CfgColourChatActivity, 143}, {CfgColourPageActivity, 143}, {CfgColourScreenBack, 0},
};

}  // namespace

void ApplyMonochromeColours() {
    for (const MonochromeValue& m : kMonochrome) CfgSetByte(m.offset, m.value);
    Startup.MonochromeInEffect = true;
}
