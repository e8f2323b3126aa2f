// Fuzz target: a FrontDoor history file from outside: the first record is
// skipped, every complete one after it is listed, and each row keeps the
// listing's columns.
// Seeds: tests/data/fuzz/histories
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/frontdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<HistoryRecord> records = DecodeHistoryFile(data, size);
    const size_t complete = size / kHistoryRecordSize;
    if (records.size() != (complete > 0 ? complete - 1 : 0)) abort();
    for (const HistoryRecord& r : records) {
        if (r.Node.size() > kHistoryNodeWidth) abort();
        // Large figures may only widen the row.
        if (HistoryRowText(r).size() < 71) abort();
    }
    return 0;
}
