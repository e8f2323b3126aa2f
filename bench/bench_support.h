// The benchmarks' short names for the shared support in tests/support: a
// child's exit with the processor time and memory it used, the file
// comparison, the large random file and the median; and the option reader
// and the tools check of the benchmarks that drive tmux.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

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

// "--name N" pairs of the command line into ints, each at least `least`.
struct IntOption {
    const char* name;
    int* value;
    int least;
};
inline void ReadIntOptions(int argc, char** argv, std::initializer_list<IntOption> options) {
    for (int i = 1; i + 1 < argc; i += 2)
        for (const IntOption& o : options)
            if (std::string(argv[i]) == o.name) *o.value = std::max(o.least, std::atoi(argv[i + 1]));
}

// True when tmux and lrzsz's rz are there; else says so for `name`.
inline bool HaveTmuxAndRz(const char* name) {
    if (std::system("command -v tmux >/dev/null && command -v rz >/dev/null") == 0) return true;
    std::fprintf(stderr, "%s: tmux and lrzsz rz are needed\n", name);
    return false;
}

}  // namespace bench
