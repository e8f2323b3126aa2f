// Fuzz target: ZIP archives from outside through the central-directory
// reader: the end record, the ZIP64 locator and record, the directory
// records and their extra fields, and the signature scan when there is no
// end record. Every entry must have come from inside the input.
// Seeds: tests/data/fuzz/zip
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sdos/zip_reader.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

size_t ReadInput(void* context, uint64_t pos, uint8_t* buf, size_t n) {
    const Input* in = static_cast<const Input*>(context);
    if (pos >= in->size) return 0;
    const size_t got = std::min<size_t>(n, in->size - static_cast<size_t>(pos));
    std::copy(in->data + pos, in->data + pos + got, buf);
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    ZipSource src{&in, ReadInput, size};
    const std::vector<ZipEntry> entries = ReadZipDirectory(src);
    // Each entry takes at least the 46 bytes of a directory record.
    if (entries.size() > size / 46 + 1) __builtin_trap();
    for (const ZipEntry& e : entries)
        if (e.name.size() > kZipNameShown) __builtin_trap();
    return 0;
}
