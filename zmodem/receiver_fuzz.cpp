// Fuzz target: any ZFILE information gives a name that stays inside the
// receive directory and holds no control character, without fault.
// Seeds: tests/data/fuzz/file_info
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zmodem/receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxSubpacket) return 0;
    FileInformation info = ParseFileInformation(data, static_cast<int>(size));
    if (info.name.find_first_of(":\\/") != std::string::npos) abort();
    if (info.name.size() > 255) abort();
    for (char c : info.name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) abort();
    }
    if (UsableReceivedName(info.name) && (info.name == "." || info.name == "..")) abort();
    return 0;
}
