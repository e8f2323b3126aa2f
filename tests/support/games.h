// Fixture of the games' unit tests: a clean run on a 25-line screen with the
// work area as the window, a fixed random seed, and keys typed through the
// operator-key dispatcher as the operator types them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/config_block.h"
#include "config/run.h"
#include "config/startup.h"
#include "driver/program.h"
#include "games/games_menu.h"
#include "games/random.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"
#include "serial/intake.h"
#include "tests/support/files.h"
#include "tests/support/golden.h"
#include "tests/support/work_area.h"

namespace games_test {

constexpr uint32_t kSeed = 20250101;

inline std::string GoldenPath(const std::string& name) {
    return support::DataPath("games/" + name);
}

class GameTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ConfigRestoreDefaults();
        ScreenReset(25);
        KeyboardReset();
        ResetProgram();
        RandomFixSeedForTest(kSeed);
        ClearWorkArea();
    }
    void TearDown() override {
        GamesReset();
        KeyboardReset();
        ClockFakeMonotonicForTest(false);
        ClockReset();
        ConfigRestoreDefaults();
    }
    // Each key is one poll of the dispatcher, as the main loop and the waits do it.
    static void Type(std::string_view text) {
        for (char c : text) {
            KeyPush(static_cast<uint8_t>(c));
            PollOperatorKeys();
        }
    }
    static void Press(uint8_t scan) {
        KeyPush(0, scan);
        PollOperatorKeys();
    }
    static std::string Work() { return support::WorkAreaDump(); }
    static void ExpectGolden(const std::string& name) {
        support::ExpectGoldenFile(GoldenPath(name), Work());
    }
};

}  // namespace games_test
