#include "remote/operator_menu.h"

#include <gtest/gtest.h>

#include "driver/run.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

class OperatorKeysTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ScreenReset(25);
        KeyboardReset();
        OperatorMenuReset();
        ::Run = RunState{};
        Window(2, 9, 78, 24);
    }
    void TearDown() override { ::Run = RunState{}; }
};

TEST_F(OperatorKeysTest, EveryKeyRestartsTheTimeoutOneKeyPerPoll) {
    KeyPush('a');
    KeyPush(0, ScanF3);
    ::Run.LastActivity = 0;
    PollOperatorKeys();
    EXPECT_EQ(::Run.LastActivity, SecondsOfDay());
    EXPECT_TRUE(OperatorWorkPending());  // the second key still waits
    ::Run.LastActivity = 0;
    PollOperatorKeys();
    EXPECT_NE(::Run.LastActivity, 0);
    EXPECT_FALSE(OperatorWorkPending());
}

TEST_F(OperatorKeysTest, F10ShowsTheExitPromptAndOtherKeysLeaveIt) {
    KeyPush(0, ScanF10);
    PollOperatorKeys();
    EXPECT_EQ(::Run.ActiveFunction, 10);
    EXPECT_EQ(ScreenRowText(10).substr(1, 39), " Verify exit of program by pressing \"Y\"");
    KeyPush('n');
    PollOperatorKeys();
    EXPECT_EQ(::Run.ActiveFunction, 10);
    KeyPush(0, ScanF1);
    PollOperatorKeys();
    EXPECT_EQ(::Run.ActiveFunction, 255);
}

TEST_F(OperatorKeysTest, AltTSwitchesTheTimeoutTest) {
    KeyPush(0, ScanAltT);
    PollOperatorKeys();
    EXPECT_FALSE(::Run.TimeoutTestOn);
    KeyPush(0, ScanAltT);
    PollOperatorKeys();
    EXPECT_TRUE(::Run.TimeoutTestOn);
}

}  // namespace
