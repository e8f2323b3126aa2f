// Speaker effects of the run: start and end of the run, the page alert,
// status messages and chat ask for them by number.
#pragma once

#include <cstdint>

constexpr int kSoundEffects = 10;

// Plays effect n (1-10); any other n, 0 included, is silent. The speaker is
// off when it returns. Effect 3 is the bell written to the screen.
void PlaySound(int n);
// Reseeds the random lengths of effect 4 (tests).
void SoundReset(uint32_t seed = 1);
