// Zmodem sender (first stage: the batch entry point; the protocol follows
// once the frame layer is in place).
#include "zmodem/sender.h"

#include "driver/run.h"

void SendBatch(const std::string& spec) {
    (void)spec;
    // Nothing can be sent yet: a send that did not happen is a failed send.
    SetExitError();
}
