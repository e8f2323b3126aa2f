// The benchmarks' short names for the shared support in tests/support: a
// child's exit with the processor time and memory it used, the file
// comparison, the large random file and the median.
#pragma once

#include <sys/types.h>

#include "tests/support/child.h"
#include "tests/support/measure.h"

namespace bench {

namespace fs = std::filesystem;
using support::ChildResult;
using support::MakeRandomFile;
using support::Median;
using support::SameFile;
using support::WaitBoth;

// support::WaitChild with the benchmarks' finer poll.
inline ChildResult Wait(pid_t pid, int seconds, int pollMs = 2) {
    return support::WaitChild(pid, seconds, pollMs);
}

}  // namespace bench
