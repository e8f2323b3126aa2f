#include "serial/line_pace.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

struct Write {
    long put;
    size_t asked;
    uint64_t atMs;
    int times = 1;  // the same write this many times, 1 ms apart
};

struct PaceCase {
    const char* name;
    std::vector<Write> writes;
    bool slow;
};

// A modem at 9600 bit/s behind a socket: the kernel takes one large block,
// then nothing until it has drained, then what it has room for again.
const std::vector<Write> kModem = {
    {8064, 16384, 0}, {0, 8320, 1}, {0, 8320, 3000}, {6048, 8320, 6300}, {0, 2272, 6301}};

const PaceCase kCases[] = {
    {"a line not yet seen is slow", {}, true},
    {"a line that takes all it is given is fast", {{16384, 16384, 0, 500}}, false},
    {"a modem behind a socket is slow", kModem, true},
    {"a fast line that fills is judged only after the window",
     {{16384, 16384, 0, 16}, {8064, 16384, 20}, {0, 8320, 21}, {100, 8320, 100}},
     false},
    {"a fast pty that is full now and then stays fast", {{4096, 16384, 0, 400}}, false},
    {"a stall of the far end that ends in a large read is no slow line",
     {{8064, 16384, 0}, {0, 8320, 1}, {65536, 65536, 2000}},
     false},
    {"a modem that fills again with ring-sized writes stays slow",
     [] {
         std::vector<Write> w = kModem;
         w.push_back({512, 512, 6400, 5});
         w.push_back({0, 512, 6410});
         w.push_back({512, 512, 9000, 5});
         w.push_back({200, 512, 9010});
         return w;
     }(),
     true},
    {"a slow line that takes 256 KiB without filling is fast again",
     [] {
         std::vector<Write> w = kModem;
         w.push_back({512, 512, 7000, 512});
         return w;
     }(),
     false},
    {"255 KiB are not enough",
     [] {
         std::vector<Write> w = kModem;
         w.push_back({512, 512, 7000, 510});
         return w;
     }(),
     true},
    {"failed writes tell nothing",
     [] {
         std::vector<Write> w = kModem;
         w.push_back({-1, 512, 7000, 3000});
         return w;
     }(),
     true},
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

class LinePaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(LinePaceTest, JudgesTheLine) {
    LinePace pace;
    for (const Write& w : GetParam().writes)
        for (int i = 0; i < w.times; ++i) pace.Wrote(w.put, w.asked, (w.atMs + i) * 1000);
    EXPECT_EQ(pace.Slow(), GetParam().slow) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Lines, LinePaceTest, ::testing::ValuesIn(kCases));

struct RateCase {
    const char* name;
    std::vector<Write> writes;
    uint64_t bytesPerSecond;
};

const RateCase kRateCases[] = {
    {"a line never full tells nothing", {{512, 512, 0, 1000}}, 0},
    {"a 9600 bit/s line kept full: what each write took", {{10, 512, 0, 300}}, 10000},
    {"the first full write's bytes went before the span",
     {{22000, 22528, 0}, {10, 512, 1, 300}},
     10000},
    {"full spans apart by a whole write add up; the whole one is left out",
     {{10, 512, 0, 150}, {512, 512, 150}, {10, 512, 151, 150}},
     10000},
    {"a pause with nothing offered is no span", {{10, 512, 0, 100}, {10, 512, 5000, 100}}, 0},
    {"too short a full span tells nothing", {{10, 512, 0, 200}}, 0},
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class FullLineRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FullLineRateTest, MeasuresOnlyWhileFull) {
    FullLineRate rate;
    for (const Write& w : GetParam().writes)
        for (int i = 0; i < w.times; ++i) rate.Wrote(w.put, w.asked, (w.atMs + i) * 1000);
    EXPECT_EQ(rate.BytesPerSecond(), GetParam().bytesPerSecond) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Lines, FullLineRateTest, ::testing::ValuesIn(kRateCases));

}  // namespace
