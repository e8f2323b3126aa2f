// Fuzz target: any list file a sender hands over decodes and merges without
// fault, in both record sizes, and every merged entry stays inside its fields.
// Seeds: tests/data/lists
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zmodem/transfer_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int recordSize : {kListRecordSmall, kListRecordBig}) {
        TransferListsReset();
        for (size_t at = 0; at + recordSize <= size; at += recordSize)
            AddOrUpdateReceived(DecodeListRecord(data + at, recordSize));
        uint16_t n = 0;
        for (const TransferRecord* r = Lists.ReceiveList; r; r = r->next, ++n) {
            if (r->name.size() > kListNameWidth || r->description.size() > kDescriptionMax) abort();
            if (r->status > StatusCancelledByReceiver) abort();
        }
        if (n != Lists.ReceiveCount) abort();
    }
    TransferListsReset();
    return 0;
}
