// PC speaker: tones through the Linux console's tone service where there is
// one, silent elsewhere (and then without taking their time).
#pragma once

#include <cstdint>

// Sounds `hz` for `ms` milliseconds, then silence.
void SpeakerTone(uint32_t hz, uint32_t ms);
// Silence for `ms` milliseconds (between tones of an effect).
void SpeakerPause(uint32_t ms);
// True when tones are really heard (a virtual console); effects may skip waits otherwise.
bool SpeakerAudible();
