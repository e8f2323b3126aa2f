// Fuzz target: a stored message file from outside, decoded whole and header
// only: no read past the data, lines within their limits, and the header
// fields the same both ways.
// Seeds: tests/data/fuzz/message_files
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mail/message_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MailMessage whole, header;
    DecodeMessageFile(data, size, &whole);
    DecodeMessageHeader(data, size, &header);
    if (whole.LineCount < 1 || whole.LineCount > kMsgLastLine) abort();
    for (int i = 0; i < kMailLines; ++i) {
        // Wrapping keeps every line within the wrap column.
        if (whole.Lines[i].size() > static_cast<size_t>(kMsgWrapColumn) &&
            whole.Lines[i] != kTooManyLines)
            abort();
        if (i >= whole.LineCount && !whole.Lines[i].empty()) abort();
    }
    if (whole.From != header.From || whole.To != header.To || whole.Subject != header.Subject ||
        whole.Date != header.Date || whole.Attribute != header.Attribute)
        abort();
    if (header.From.size() > 35 || header.To.size() > 35 || header.Subject.size() > 72 ||
        header.Date.size() > 19 || header.LineCount != 0)
        abort();
    return 0;
}
