// PC speaker: tones through the Linux console's tone service where there is
// one, silent elsewhere (and then without taking their time).
//
// The console is the controlling terminal when it is a Linux virtual console
// (KIOCSOUND needs no more than that); it is probed once, on the first tone.
// Tests may record the tones and pauses instead of sounding them.
#pragma once

#include <cstdint>
#include <vector>

// Sounds `hz` for `ms` milliseconds, then silence.
void SpeakerTone(uint32_t hz, uint32_t ms);
// Silence for `ms` milliseconds (between tones of an effect).
void SpeakerPause(uint32_t ms);
// True when tones are really heard (a virtual console); effects may skip waits otherwise.
bool SpeakerAudible();
// Switches the speaker off at once (the exit procedure calls it on every way out).
void SpeakerOff();
// Forgets the console probe and any recording.
void SpeakerReset();

// One recorded step: a tone of `hz` (0 for a pause) lasting `ms`.
struct SpeakerEvent {
    uint32_t hz = 0, ms = 0;
    bool operator==(const SpeakerEvent&) const = default;
};
// Tests: from now on tones and pauses are recorded, not sounded, and take no time.
void SpeakerRecordForTest();
const std::vector<SpeakerEvent>& SpeakerRecorded();
