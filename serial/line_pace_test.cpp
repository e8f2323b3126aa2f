#include "serial/line_pace.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// A write, or with put kHeld a look at a line on probation that still holds
// its probe with more waiting to go, with kEmptied one that holds nothing.
constexpr long kHeld = -2, kEmptied = -3;
struct Write {
    long put;
    size_t asked;
    // Must not run backwards within a case: the elapsed time is an unsigned difference and would
    // wrap.
    uint64_t atMs;
    int times = 1;  // the same write this many times, 1 ms apart
};

enum class Pace { Probation, Fast, Slow };

struct PaceCase {
    const char* name;
    std::vector<Write> writes;
    Pace pace;
};

// A line on probation that takes each probe at once: 4 KiB writes, the line
// holding each for a moment.
std::vector<Write> Probed(uint64_t bytes, uint64_t fromMs) {
    std::vector<Write> w;
    for (uint64_t i = 0; i < bytes / 4096; ++i) {
        w.push_back({kHeld, 0, fromMs + i});
        w.push_back({4096, 4096, fromMs + i});
    }
    return w;
}
void Play(LinePace& pace, const std::vector<Write>& writes) {
    for (const Write& w : writes)
        for (int i = 0; i < w.times; ++i) {
            const uint64_t at = (w.atMs + i) * 1000;
            if (w.put == kHeld)
                pace.Held(at);
            else if (w.put == kEmptied)
                pace.Emptied();
            else
                pace.Wrote(w.put, w.asked, at);
        }
}
std::vector<Write> operator+(std::vector<Write> a, const std::vector<Write>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A modem at 9600 bit/s behind a socket: the kernel takes one large block,
// then nothing until it has drained, then what it has room for again.
const std::vector<Write> kModem = {
    {8064, 16384, 0}, {0, 8320, 1}, {0, 8320, 3000}, {6048, 8320, 6300}, {0, 2272, 6301}};

const PaceCase kCases[] = {
    {"a line not yet seen is on probation, written at full speed", {}, Pace::Probation},
    {"a line that takes all it is given is fast", {{16384, 16384, 0, 500}}, Pace::Fast},
    {"a modem behind a socket is slow", kModem, Pace::Slow},
    {"a probe held for a whole window is a slow line",
     {{4096, 4096, 0}, {kHeld, 0, 1}, {kHeld, 0, 200}, {kHeld, 0, 251}},
     Pace::Slow},
    {"a line that takes 4 KiB in 480 ms of holds is slow",
     {{4096, 4096, 0}, {kHeld, 0, 1}, {4096, 4096, 240}, {kHeld, 0, 241}, {kHeld, 0, 480}},
     Pace::Slow},
    {"a line that takes 32 KiB a second while held stays on probation",
     {{kHeld, 0, 0}, {4096, 4096, 100}, {kHeld, 0, 101}, {4096, 4096, 200}, {kHeld, 0, 201},
      {kHeld, 0, 300}},
     Pace::Probation},
    {"a hold after the line ran empty starts a new window",
     {{kHeld, 0, 0}, {kEmptied, 0, 100}, {kHeld, 0, 300}, {kHeld, 0, 400}},
     Pace::Probation},
    {"256 KiB of probes taken at once prove a fast line", Probed(256 << 10, 0), Pace::Fast},
    {"a buffer that takes 128 KiB at once and then holds is a slow line",
     Probed(128 << 10, 0) + std::vector<Write>{{kHeld, 0, 260}, {kHeld, 0, 300}, {kHeld, 0, 551}},
     Pace::Slow},
    {"a fast line that fills is judged only after the window",
     {{16384, 16384, 0, 16}, {8064, 16384, 20}, {0, 8320, 21}, {100, 8320, 100}},
     Pace::Fast},
    {"a fast pty that is full now and then stays fast", {{4096, 16384, 0, 400}}, Pace::Fast},
    {"a stall of the far end that ends in a large read is no slow line",
     {{8064, 16384, 0}, {0, 8320, 1}, {65536, 65536, 2000}},
     Pace::Fast},
    {"a modem that fills again with ring-sized writes stays slow",
     [] {
         std::vector<Write> w = kModem;
         w.push_back({512, 512, 6400, 5});
         w.push_back({0, 512, 6410});
         w.push_back({512, 512, 9000, 5});
         w.push_back({200, 512, 9010});
         return w;
     }(),
     Pace::Slow},
    {"a slow line that takes 256 KiB without filling is fast again",
     [] {
         std::vector<Write> w = kModem;
         w.push_back({512, 512, 7000, 512});
         return w;
     }(),
     Pace::Fast},
    {"255 KiB are not enough",
     [] {
         std::vector<Write> w = kModem;
         w.push_back({512, 512, 7000, 510});
         return w;
     }(),
     Pace::Slow},
    {"failed writes tell nothing",
     [] {
         std::vector<Write> w = kModem;
         w.push_back({-1, 512, 7000, 3000});
         return w;
     }(),
     Pace::Slow},
};

// GoogleTest finds this by argument-dependent lookup, so it must share PaceCase's namespace.
void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

class LinePaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(LinePaceTest, JudgesTheLine) {
    LinePace pace;
    Play(pace, GetParam().writes);
    const Pace seen = pace.Slow() ? Pace::Slow : pace.OnProbation() ? Pace::Probation : Pace::Fast;
    EXPECT_EQ(seen, GetParam().pace) << GetParam().name;
}

// The probe grows with what the line took, between its least and its most.
TEST(LinePace, ProbeGrowsWithWhatTheLineTook) {
    const struct {
        uint64_t taken;
        uint32_t probe;
    } kSteps[] = {{0, 1024}, {8 << 10, 1024}, {16 << 10, 2048}, {64 << 10, 8192}, {200 << 10, 25600}};
    for (const auto& step : kSteps) {
        LinePace pace;
        Play(pace, Probed(step.taken, 0));
        EXPECT_EQ(pace.ProbeChunk(), step.probe) << step.taken;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LinePaceTest, ::testing::ValuesIn(kCases));

struct RateCase {
    const char* name;
    std::vector<Write> writes;
    uint64_t bytesPerSecond;
};

// A 9600 bit/s pty kept full while the operator types: every 130 ms a
// write takes what drained, a look right after finds it full, and a
// side-channel pair goes whole.
std::vector<Write> FullWithPairs() {
    std::vector<Write> w;
    for (uint64_t at = 0; at < 130 * 100; at += 130) {
        w.push_back({120, 512, at});
        w.push_back({0, 2, at + 3});
        w.push_back({2, 2, at + 10});
    }
    return w;
}

// The same pty written a ring's worth at a time: woken once 2 KB have
// drained, four writes go whole and the fifth finds it full again.
constexpr long kWoken = -4, kBreak = -5;
std::vector<Write> PtyInRingWrites() {
    std::vector<Write> w = {{20480, 24576, 0}};
    for (uint64_t at = 2133; at < 4 * 2133; at += 2133) {
        w.push_back({kWoken, 0, at});
        w.push_back({512, 512, at, 4});
        w.push_back({0, 512, at + 4});
    }
    return w;
}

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
    {"small whole writes go on with the span: 122 bytes each 130 ms", FullWithPairs(), 938},
    {"a pty that wakes its writer once 2 KB have drained, at 9600 bit/s",
     {{20480, 24576, 0}, {2048, 4096, 2133}, {2048, 4096, 4266}, {2048, 4096, 6399}},
     960},
    {"the same pty taking 2 KB in whole writes of 512", PtyInRingWrites(), 960},
    {"looks that find the line still full take nothing and end no span",
     {{20480, 24576, 0}, {0, 512, 1000}, {0, 512, 1900}, {2048, 4096, 2133}},
     960},
    {"a span lasts as long as the writes go on, each close to the last",
     {{20480, 24576, 0}, {kWoken, 0, 1000}, {192, 192, 1000}, {kWoken, 0, 2000}, {192, 192, 2000},
      {kWoken, 0, 3000}, {192, 192, 3000}, {kWoken, 0, 4000}, {192, 192, 4000}, {kWoken, 0, 5000},
      {192, 192, 5000}, {kWoken, 0, 5333}, {128, 512, 5333}},
     204},
    {"a break ends the span a wake-up began",
     {{20480, 24576, 0}, {kWoken, 0, 2133}, {512, 512, 2133, 4}, {kBreak, 0, 2137},
      {0, 512, 2138}},
     0},
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class FullLineRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FullLineRateTest, MeasuresOnlyWhileFull) {
    FullLineRate rate;
    for (const Write& w : GetParam().writes)
        for (int i = 0; i < w.times; ++i) {
            if (w.put == kWoken)
                rate.Woken();
            else if (w.put == kBreak)
                rate.Break();
            else
                rate.Wrote(w.put, w.asked, (w.atMs + i) * 1000);
        }
    EXPECT_EQ(rate.BytesPerSecond(), GetParam().bytesPerSecond) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Lines, FullLineRateTest, ::testing::ValuesIn(kRateCases));

}  // namespace
