// Fuzz target: names and wildcards from outside (command lines, list files,
// peers' file offers) through the matcher and the path resolution, and
// packed dates from files through the conversions.
// Seeds: tests/data/fuzz/file_info
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dosfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t cut = all.find('\0');
    std::string_view pattern = all.substr(0, cut);
    std::string_view name = cut == std::string_view::npos ? all : all.substr(cut + 1);
    // "*.*" finds every name; a pattern without wildcards finds itself.
    if (!DosWildcardMatch("*.*", name)) __builtin_trap();
    if (pattern.find_first_of("*?") == std::string_view::npos && !pattern.empty() &&
        pattern.back() != '.' && !DosWildcardMatch(pattern, pattern))
        __builtin_trap();
    DosWildcardMatch(pattern, name);

    std::string host;
    DosToHostPath(pattern, &host);
    DosFullPath(name);

    if (size >= 4) {
        uint32_t packed;
        memcpy(&packed, data, 4);
        DosDateTime dt = UnpackDosDateTime(packed);
        // Packing what was unpacked stays within the calendar's ranges.
        DosDateTime again = UnpackDosDateTime(PackDosDateTime(dt));
        if (again.month < 1 || again.month > 12 || again.day < 1 || again.day > 31 ||
            again.hour > 23 || again.minute > 59 || again.second > 58)
            __builtin_trap();
        UnixToDosDateTime(DosDateTimeToUnix(packed));
    }
    return 0;
}
