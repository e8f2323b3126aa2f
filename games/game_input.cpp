#include "games/game_input.h"

#include <charconv>

#include "platform/screen.h"
#include "remote/list_screens.h"

void GameInputKey(std::string* input, size_t max, uint8_t c, uint8_t colour) {
    if (c == kKeyBackspace) {
        if (input->empty()) return;
        WriteText("\b  \b\b");
        WriteCursorMark();
        input->pop_back();
        return;
    }
    const uint8_t attr = TextAttr();
    TextColor(colour);
    WriteChar(c);
    SetTextAttr(attr);
    WriteCursorMark();
    if (input->size() < max) input->push_back(static_cast<char>(c));
}

int32_t GameInputNumber(const std::string& input) {
    const char* first = input.data();
    const char* last = first + input.size();
    if (first != last && *first == '+') ++first;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return 0;
    return value;
}
