#include "platform/speaker.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"

namespace {

// The timer chip's input clock: the speaker's divisor is this over the tone.
constexpr uint32_t kPitClock = 1193180;

struct SpeakerState {
    bool probed = false;
    int fd = -1;  // the virtual console, or -1
    bool recording = false;
    std::vector<SpeakerEvent> events;
};
SpeakerState Speaker;

int Console() {
    if (!Speaker.probed) {
        Speaker.probed = true;
        int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char type = 0;
        // Only a virtual console answers the keyboard-type request.
        if (fd >= 0 && ioctl(fd, KDGKBTYPE, &type) == 0) {
            Speaker.fd = fd;
            // A tone cut short by the end of the program would go on sounding.
            static bool offAtExit = false;
            if (!offAtExit) offAtExit = atexit(SpeakerOff) == 0;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    return Speaker.fd;
}

}  // namespace

void SpeakerTone(uint32_t hz, uint32_t ms) {
    if (Speaker.recording) {
        Speaker.events.push_back({hz, ms});
        return;
    }
    int fd = Console();
    if (fd < 0) return;
    if (hz < 19 || hz > kPitClock) {
        DelayMs(ms);  // outside the timer's range: the tone is a rest
        return;
    }
    ioctl(fd, KIOCSOUND, static_cast<unsigned long>(kPitClock / hz));
    DelayMs(ms);
    ioctl(fd, KIOCSOUND, 0UL);
}

void SpeakerPause(uint32_t ms) {
    if (Speaker.recording) {
        Speaker.events.push_back({0, ms});
        return;
    }
    if (Console() >= 0) DelayMs(ms);
}

bool SpeakerAudible() {
    return !Speaker.recording && Console() >= 0;
}

void SpeakerOff() {
    if (Speaker.fd >= 0) ioctl(Speaker.fd, KIOCSOUND, 0UL);
}

void SpeakerReset() {
    SpeakerOff();
    if (Speaker.fd >= 0) close(Speaker.fd);
    Speaker = SpeakerState{};
}

void SpeakerRecordForTest() {
    Speaker.recording = true;
    Speaker.events.clear();
}

const std::vector<SpeakerEvent>& SpeakerRecorded() {
    return Speaker.events;
}
