// Fuzz target: Lastcall.fd from outside: a record of any bytes decodes with
// its texts within their fields; a short one is refused.
// Seeds: tests/data/fuzz/lastcall
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mail/frontdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LastCall lc;
    const bool ok = DecodeLastCall(data, size, &lc);
    if (ok != (size >= kLastCallSize)) abort();
    if (!ok) return 0;
    for (const LastCallSide* s : {&lc.From, &lc.To})
        if (s->First.size() > 30 || s->Second.size() > 40) abort();
    return 0;
}
