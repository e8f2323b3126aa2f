// Zmodem sender: sends the send list to any Zmodem receiver, with adaptive
// block length, repositioning and the closing exchange.
#pragma once

#include <string>

// Sends every entry of the send list from its head (after adding the files
// that `spec` names, when it is not empty); sets ExitError by the send rules.
void SendBatch(const std::string& spec);
