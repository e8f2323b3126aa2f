// Random numbers of the games: one generator, seeded from the clock when a
// game (re)starts, as the games of the PC did with their runtime's generator.
//
// Tests replay games in two ways: a fixed seed that every later seeding
// takes instead of the clock, and a short script of values that the next
// draws return as they stand.
#pragma once

#include <cstdint>
#include <vector>

// Seeds the generator from the clock (or from the test seed when one is set).
void Randomize();
// A uniformly drawn number from lo to hi, both included (lo <= hi).
int RandomInRange(int lo, int hi);

// Tests: every later Randomize seeds with `seed` instead of the clock, and
// the generator is seeded with it now.
void RandomFixSeedForTest(uint32_t seed);
// Tests: the next draws return these values in order (each clamped to the
// draw's range), then drawing goes on from the generator.
void RandomScriptForTest(const std::vector<int>& values);
// Clock seeding again, no script.
void RandomReset();
