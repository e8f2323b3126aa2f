#include "console/status_window.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <string>

#include "config/config_block.h"
#include "config/program_hooks.h"
#include "console/column_text.h"
#include "console/sound.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "serial/intake.h"

StatusWindowState Status;

namespace {

constexpr int kStatusLeft = 2, kStatusTop = 2, kStatusRight = 78, kStatusBottom = 7;
constexpr int kValueCol = 19, kRightValueCol = 50;
constexpr int kMessageWidth = 25, kHistoryWidth = 40;
constexpr int kBarWidth = 20;
constexpr uint8_t kBarFull = 177, kBarEmpty = 176;
constexpr int kPageRepeatSeconds = 3, kPageSoundsPerPage = 10;

constexpr std::array<const char*, 6> kLabelLines = {
    " File name.....:                Packet Size...:",
    " File size.....:                Error count...:",
    " Block check...:                Efficiency....:",
    " Transfer time.:                Last Message..:",
    " Elapsed time..:                Progress......:",
    " Current byte..:                Remote........:",
};

// The peer's activity codes: 200-219 are the game group, 220-230 name the
// function it is in; nullptr leaves the field as it is (the page code hands
// it to the page display).
constexpr uint8_t kFirstActivity = ActivityFourInARow, kFirstFunctionActivity = ActivitySendList;
constexpr char kGameText[] = "GAME            ";
constexpr std::array<const char*, 11> kFunctionActivityTexts = {
    "TLIST           ",
    "RLIST           ",
    "SDOS            ",
    "PARAM           ",
    "VIEW            ",
    "MESG            ",
    "CHAT            ",
    kGameText,
    nullptr,
    "ABORT   ",
    nullptr,
};

// Field writers all run inside this: whole-screen window, the given colour,
// then the caller's window, cursor and colour back.
struct FieldScope {
    WindowState saved;
    explicit FieldScope(uint8_t colour) : saved(SaveWindow()) {
        Window(1, 1, kScreenCols, ScreenRows());
        TextColor(colour);
    }
    ~FieldScope() { RestoreWindow(saved); }
};

uint8_t ValueColour() {
    return CfgByte(CfgColourStatusValues);
}

void WriteAt(int col, int row, std::string_view text) {
    GotoXY(col, row);
    WriteText(text);
}

void WriteField(int col, int row, std::string_view text, uint8_t colour) {
    FieldScope scope(colour);
    WriteAt(col, row, text);
}

void WriteValue(int col, int row, std::string_view text) {
    WriteField(col, row, text, ValueColour());
}

std::string Fit(std::string_view text, size_t width) {
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

std::string PadTo(std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string TrimLeading(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find(word) != std::string::npos;
}

int32_t SecondsSinceStart() {
    return SecondsOfDay() - Status.StartTime;
}

std::string PeerVersionText() {
    uint8_t major = 0, minor = 0;
    if (Hooks.PeerVersion != nullptr) Hooks.PeerVersion(&major, &minor);
    if (major == 0) return "Normal Zmodem";
    std::string text = "Kobalin ver " + std::to_string(major) + ".";
    text += minor == 255 ? std::string("x") : std::to_string(minor);
    return text;
}

}  // namespace

void StatusWindowReset() {
    Status = StatusWindowState{};
}

void ClearMessageHistory() {
    Status.MessageHistoryCount = 0;
}

void StopPageDisplay() {
    Status.PageDisplay = false;
}

void SetTransferStartTime(int32_t seconds) {
    Status.StartTime = seconds;
}

void ShowStatusLabels() {
    FieldScope scope(CfgByte(CfgColourStatusLabels));
    for (size_t i = 0; i < kLabelLines.size(); ++i)
        WriteAt(kStatusLeft, kStatusTop + static_cast<int>(i), kLabelLines[i]);
    Status.StatusLabelsShown = true;
}

void ClearStatusWindow() {
    WindowState saved = SaveWindow();
    Window(kStatusLeft, kStatusTop, kStatusRight, kStatusBottom);
    ClrScr();
    RestoreWindow(saved);
    Status.StatusLabelsShown = false;
}

void ShowFileName(std::string_view name) {
    WriteValue(kValueCol, 2, Fit(name, 14));
}

void ShowFileSize(int64_t size) {
    WriteValue(kValueCol, 3, PadTo(std::to_string(size), 10));
}

void ShowBlockCheck(bool crc32) {
    WriteValue(kValueCol, 4, crc32 ? "CRC32" : "CRC16");
}

void ShowEstimate(int64_t size) {
    WriteValue(kValueCol, 5, PadTo(TrimLeading(EstimateText(size)), 10));
}

void ShowElapsed() {
    // Padded like the estimate so a shorter time never leaves digits of a longer one.
    int32_t seconds = SecondsSinceStart();
    if (seconds < 0) seconds += 24 * 3600;  // the file started before midnight
    std::string text = ElapsedText(seconds / 3600, seconds / 60 % 60, seconds % 60);
    WriteValue(kValueCol, 6, PadTo(TrimLeading(text), 10));
}

// Called after every block, so the digits come from integers: away from a
// tie of the exact quotient the double's rounding error (under 2^-53 of it,
// far less than a tie's distance below 2^48) cannot change the rounded
// tenth; at a tie, for negative or huge values printf decides.
std::string RateText(int64_t current, int32_t elapsed) {
    char rate[48];
    const int64_t scaled = current * 10, tenths = scaled / elapsed, rest = scaled % elapsed;
    if (current < 0 || current >= (int64_t{1} << 48) || 2 * rest == elapsed) {
        std::snprintf(rate, sizeof rate, "%.1f cps", static_cast<double>(current) / elapsed);
        return rate;
    }
    const int64_t rounded = tenths + (2 * rest > elapsed ? 1 : 0);
    std::snprintf(rate, sizeof rate, "%lld.%d cps", static_cast<long long>(rounded / 10),
                  static_cast<int>(rounded % 10));
    return rate;
}

void ShowProgress(int64_t current, int64_t total) {
    ShowElapsed();
    ShowRemoteActivity();
    FieldScope scope(ValueColour());
    WriteAt(kValueCol, 7, PadTo(std::to_string(current), 10));

    int64_t filled = 0;
    if (total > 0) {
        filled = (current * 2 * kBarWidth + total) / (2 * total);  // rounded to nearest
        if (filled < 0) filled = 0;
        if (filled > kBarWidth) filled = kBarWidth;
    }
    std::string bar(kBarWidth, static_cast<char>(kBarEmpty));
    for (int64_t i = 0; i < filled; ++i) bar[i] = static_cast<char>(kBarFull);
    WriteAt(kRightValueCol, 6, bar);

    // A clock that went back (midnight) counts like a start in the same second.
    int32_t elapsed = SecondsSinceStart();
    if (elapsed <= 0) elapsed = 1;
    WriteAt(kRightValueCol, 4, PadTo(RateText(current, elapsed), 11));
}

void ShowPacketSize(uint16_t size) {
    WriteValue(kRightValueCol, 2, PadTo(std::to_string(size), 12));
}

void ShowErrorCount(uint16_t count) {
    WriteValue(kRightValueCol, 3, std::to_string(count) + "  ");
}

void ShowMessage(std::string_view text) {
    ++Status.MessageCount;
    if (Status.MessageHistoryCount == kMessageHistorySize) {
        for (int i = 1; i < kMessageHistorySize; ++i)
            Status.MessageHistory[i - 1] = std::move(Status.MessageHistory[i]);
    } else {
        ++Status.MessageHistoryCount;
    }
    Status.MessageHistory[Status.MessageHistoryCount - 1] =
        std::string(text.substr(0, kHistoryWidth));
    WriteValue(kRightValueCol, 5, Fit(text, kMessageWidth));
    if (Hooks.MessageShown != nullptr) Hooks.MessageShown();
    if (ContainsNoCase(text, "ERROR") || ContainsNoCase(text, "FUBAR"))
        PlaySound(CfgByte(CfgSoundError));
}

void ShowRemoteActivity() {
    int32_t now = SecondsOfDay();
    if (TakePageAlertRequest()) {
        // Backdated so the first sound plays on this call.
        Status.PageDisplay = true;
        Status.PageTimer = now - 4;
        Status.PageSounds = 0;
    }
    if (Status.PageDisplay) {
        WriteField(kRightValueCol, 7, "PAGE            ", CfgByte(CfgColourPageActivity));
        if (now - Status.PageTimer >= kPageRepeatSeconds) {
            Status.PageTimer = now;
            PlaySound(CfgByte(CfgSoundPage));
            if (++Status.PageSounds >= kPageSoundsPerPage) Status.PageDisplay = false;
        }
        return;
    }

    uint8_t code = Intake.PeerActivity;
    if (code >= kFirstActivity && code < kFirstFunctionActivity + kFunctionActivityTexts.size()) {
        const char* text = code < kFirstFunctionActivity
                               ? kGameText
                               : kFunctionActivityTexts[code - kFirstFunctionActivity];
        if (!text) return;
        bool chatArriving = code == ActivityChat && Intake.NewRemoteText;
        WriteField(kRightValueCol, 7, text,
                   chatArriving ? CfgByte(CfgColourChatActivity) : ValueColour());
        return;
    }
    // Padded to the field so a shorter text never keeps the tail of a longer one.
    WriteValue(kRightValueCol, 7, Fit(PeerVersionText(), 16));
}
