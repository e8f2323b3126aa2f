// The central directory of a ZIP archive, as ZIPVIEW lists it.
//
// The end-of-central-directory record (and, where there is one, the ZIP64
// locator and end record) says where the directory lies, so an archive whose
// directory is larger than its last few percent is listed whole. Only when
// no end record can be found is the file scanned for the record signature,
// over its last 5 % when it is larger than 8192 bytes, else from the start.
// Every count and offset read from the file is checked against its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
    uint16_t method = 0;
    uint16_t time = 0, date = 0;  // DOS time and date words
    uint64_t compressed = 0, uncompressed = 0;
    std::string name;  // the first 12 characters of the stored name
};

// Random access to the archive's bytes: returns how many of `n` bytes at `pos`
// it could read.
struct ZipSource {
    void* context = nullptr;
    size_t (*read)(void* context, uint64_t pos, uint8_t* buf, size_t n) = nullptr;
    uint64_t size = 0;
};

constexpr size_t kZipNameShown = 12;
// At most this many entries are kept; the rest of a larger directory is not listed.
constexpr size_t kZipMaxEntries = 1u << 20;

// The entries of the archive, in the directory's order.
std::vector<ZipEntry> ReadZipDirectory(const ZipSource& source);
