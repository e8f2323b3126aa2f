// Fuzz target: a QX index record and a body from outside. The input's first
// 195 bytes are the record, the rest the body: texts stay within their
// fields, and the body's lines within the message's hundred.
// Seeds: tests/data/fuzz/qx_bases
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mail/message_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MailMessage m;
    const size_t record = std::min(size, kQxRecordSize);
    DecodeQxRecord(data, record, &m);
    if (m.From.size() > 35 || m.To.size() > 35 || m.Subject.size() > 72 || m.Date.size() > 19)
        abort();
    if (m.From.empty() && m.To.empty() && m.BodyLength == 0) abort();  // deleted has a From
    DecodeQxBody(data + record, size - record, &m);
    if (m.LineCount > kMailLines) abort();
    for (int i = 0; i < m.LineCount; ++i)
        if (m.Lines[i].size() > static_cast<size_t>(kMailLineMax) || m.Lines[i] == "\n") abort();
    return 0;
}
