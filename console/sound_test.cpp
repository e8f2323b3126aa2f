#include "console/sound.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/speaker.h"

namespace {

using Tones = std::vector<SpeakerEvent>;

Tones Record(int effect) {
    SpeakerReset();
    SpeakerRecordForTest();
    SoundReset();
    PlaySound(effect);
    Tones t = SpeakerRecorded();
    SpeakerReset();
    return t;
}

Tones Repeat(int times, const Tones& run) {
    Tones out;
    for (int i = 0; i < times; i++) out.insert(out.end(), run.begin(), run.end());
    return out;
}

Tones Sweep(uint32_t from, uint32_t to, int step, uint32_t ms) {
    Tones out;
    for (int hz = static_cast<int>(from);
         step > 0 ? hz <= static_cast<int>(to) : hz >= static_cast<int>(to); hz += step)
        out.push_back({static_cast<uint32_t>(hz), ms});
    return out;
}

TEST(PlaySound, EffectsAreTheirToneSequences) {
    EXPECT_EQ(Record(1), (Tones{{100, 8}}));
    EXPECT_EQ(Record(2), (Tones{{50, 8}}));
    EXPECT_EQ(Record(5), Sweep(12000, 1500, -100, 6));
    EXPECT_EQ(Record(5).size(), 106u);
    EXPECT_EQ(Record(6), Repeat(7, {{50, 15}, {60, 15}}));
    Tones clicks = {{5700, 5},  {7200, 5},  {8700, 5}, {10200, 5},
                    {11700, 5}, {13200, 5}, {14700, 5}};
    EXPECT_EQ(Record(7), Repeat(10, clicks));
    EXPECT_EQ(Record(8), Sweep(300, 1700, 100, 9));
    EXPECT_EQ(Record(9), Repeat(7, {{523, 40}, {659, 40}}));
    EXPECT_EQ(Record(10), (Tones{{500, 41}, {700, 41}, {900, 41}, {1100, 41}, {1300, 41}}));
    for (int n : {0, 11, -1, 255}) EXPECT_TRUE(Record(n).empty()) << n;
}

TEST(PlaySound, ChirpHasRandomLengthsAndPauses) {
    Tones t = Record(4);
    ASSERT_EQ(t.size(), 18u);
    const uint32_t pitch[] = {3500, 3000, 4000};
    bool varied = false;
    for (size_t i = 0; i < t.size(); i += 2) {
        EXPECT_EQ(t[i].hz, pitch[(i / 2) % 3]);
        EXPECT_LE(t[i].ms, 48u);
        varied |= t[i].ms != t[0].ms;
        EXPECT_EQ(t[i + 1], (SpeakerEvent{0, 50}));
    }
    EXPECT_TRUE(varied);
}

TEST(PlaySound, BellGoesToTheScreen) {
    ScreenReset();
    Tones t = Record(3);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(Screen.bellCount, 1u);
    EXPECT_EQ(ScreenDump().find_first_not_of("\n "), std::string::npos);
}

TEST(Speaker, SilentWithoutAConsoleAndQuick) {
    SpeakerReset();
    ScreenReset();
    // Test runs have no virtual console; the tones must then take no time
    // and leave nothing behind.
    if (SpeakerAudible()) GTEST_SKIP() << "running on a virtual console";
    ClockFakeMonotonicForTest(true);
    const uint64_t start = MonotonicMs();
    SpeakerTone(440, 5000);
    SpeakerTone(5, 5000);  // below the timer's range: a rest
    SpeakerPause(5000);
    SpeakerOff();
    PlaySound(1);  // a tune of the table
    EXPECT_EQ(MonotonicMs() - start, 0u) << "the caller was held up";
    ClockFakeMonotonicForTest(false);
    EXPECT_EQ(Screen.bellCount, 0u);
    EXPECT_EQ(ScreenDump().find_first_not_of("\n "), std::string::npos);
    EXPECT_FALSE(SpeakerAudible());
}

}  // namespace
