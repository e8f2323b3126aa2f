// Zmodem receiver: receives a batch of files from any Zmodem sender into a
// directory, with resume, skip and dating rules.
#pragma once

#include <string>

// Receives files into `dir` (empty: the current directory). Returns 0, ZFIN (8)
// or ZCOMPL (15) on success, any other result code on failure.
int ReceiveBatch(const std::string& dir);
