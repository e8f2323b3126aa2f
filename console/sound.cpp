#include "console/sound.h"

#include "platform/screen.h"
#include "platform/speaker.h"

namespace {

struct SoundState {
    uint32_t seed = 1;
};
SoundState Sound;

// 0..limit inclusive, from a small generator of our own so that tests can
// repeat a run.
uint32_t RandomUpTo(uint32_t limit) {
    Sound.seed = Sound.seed * 1103515245u + 12345u;
    return (Sound.seed >> 16) % (limit + 1);
}

void Sweep(uint32_t from, uint32_t to, int step, uint32_t ms) {
    for (int hz = static_cast<int>(from);
         step > 0 ? hz <= static_cast<int>(to) : hz >= static_cast<int>(to); hz += step)
        SpeakerTone(static_cast<uint32_t>(hz), ms);
}

void Alternate(int times, uint32_t hz1, uint32_t hz2, uint32_t ms) {
    for (int i = 0; i < times; i++) {
        SpeakerTone(hz1, ms);
        SpeakerTone(hz2, ms);
    }
}

}  // namespace

void SoundReset(uint32_t seed) {
    Sound = SoundState{seed};
}

void PlaySound(int n) {
    switch (n) {
        case 1:
            SpeakerTone(100, 8);
            break;
        case 2:
            SpeakerTone(50, 8);
            break;
        case 3:
            WriteChar(7);
            break;
        case 4:
            for (int i = 0; i < 3; i++) {
                for (uint32_t hz : {3500u, 3000u, 4000u}) {
                    SpeakerTone(hz, RandomUpTo(48));
                    SpeakerPause(50);
                }
            }
            break;
        case 5:
            Sweep(12000, 1500, -100, 6);
            break;
        case 6:
            Alternate(7, 50, 60, 15);
            break;
        case 7:
            for (int i = 0; i < 10; i++) Sweep(5700, 15999, 1500, 5);
            break;
        case 8:
            Sweep(300, 1700, 100, 9);
            break;
        case 9:
            Alternate(7, 523, 659, 40);
            break;
        case 10:
            Sweep(500, 1300, 200, 41);
            break;
        default:
            break;
    }
    SpeakerOff();
}
