// Fuzz target: any terminal input decodes without fault, and the same keys
// come out whether the bytes arrive whole or one at a time.
// Seeds: tests/data/fuzz/keys
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace {

std::vector<uint8_t> Decode(std::string_view bytes, bool split) {
    KeyboardReset();
    if (split) {
        for (char b : bytes) KeyFeedTerminalBytes(std::string_view(&b, 1));
    } else {
        KeyFeedTerminalBytes(bytes);
    }
    KeyResolveTimeout();
    std::vector<uint8_t> keys;
    while (KeyPressed()) keys.push_back(ReadKey());
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // More than the type-ahead buffer holds would make the comparison moot.
    if (size > 48) size = 48;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (Decode(bytes, false) != Decode(bytes, true)) abort();
    return 0;
}
