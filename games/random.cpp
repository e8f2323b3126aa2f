#include "games/random.h"

#include <algorithm>
#include <deque>

#include "platform/clock.h"

namespace {

struct RandomState {
    uint32_t seed = 0;
    bool fixed = false;
    uint32_t fixedSeed = 0;
    std::deque<int> script;
};
RandomState Rng;

// A 32-bit linear congruential step: the same sequence for the same seed on
// every machine, which is all that the games and their replays need.
uint32_t NextRaw() {
    Rng.seed = Rng.seed * 134775813u + 1u;
    return Rng.seed;
}

}  // namespace

void Randomize() {
    if (Rng.fixed) {
        Rng.seed = Rng.fixedSeed;
        return;
    }
    // The microseconds make two games started within one second differ.
    Rng.seed = static_cast<uint32_t>(MonotonicUs()) ^
               (static_cast<uint32_t>(SecondsOfDay()) * 2654435761u);
}

int RandomInRange(int lo, int hi) {
    if (!Rng.script.empty()) {
        const int v = Rng.script.front();
        Rng.script.pop_front();
        return std::clamp(v, lo, hi);
    }
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    // The high bits of the product: uniform enough and free of the weak low bits.
    return lo + static_cast<int>((uint64_t{NextRaw()} * span) >> 32);
}

void RandomFixSeedForTest(uint32_t seed) {
    Rng.fixed = true;
    Rng.fixedSeed = seed;
    Rng.seed = seed;
}

void RandomScriptForTest(const std::vector<int>& values) {
    Rng.script.assign(values.begin(), values.end());
}

void RandomReset() {
    Rng = RandomState{};
}
