// The operator-key tests' common ground: the program's modules back at
// their start values with the hooks and the function table installed, keys
// pressed one poll each as the main loop handles them, and a peer copy on
// the far end of a socketpair whose side channel the test reads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/config_block.h"
#include "config/startup.h"
#include "driver/program.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "serial/com.h"
#include "serial/intake.h"
#include "tests/support/far_end.h"
#include "zmodem/transfer_list.h"

class OperatorKeysTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ConfigRestoreDefaults();
        ScreenReset(25);
        KeyboardReset();
        ComInitTables();
        ResetProgram();
        const ScreenRegion& w = Startup.WorkArea;
        Window(w.left, w.top, w.right, w.bottom);
    }
    void TearDown() override {
        ClockReset();
        KeyboardReset();
        TransferListsReset();
        ComCloseAll();
        ComSetLine("");
        ConfigRestoreDefaults();
        far_.Close();
    }
    // Each key is handled by one poll, as the main loop and the waits do it.
    static void Press(uint8_t scan) {
        KeyPush(0, scan);
        PollOperatorKeys();
    }
    static void Type(const std::string& text) {
        for (char c : text) {
            KeyPush(static_cast<uint8_t>(c));
            PollOperatorKeys();
        }
    }
    // A peer copy on the far end of a socketpair: what the side channel carries arrives there.
    void ConnectPeer() {
        ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 1024, 512, &far_));
        Intake.PeerCopy = true;
    }
    // What reached the peer: `expected` bytes, and whatever more follows at once.
    std::string SentToPeer(size_t expected) {
        ComWaitDrained();
        std::string got = expected ? ReadFor(far_.fd, expected, 1000) : std::string();
        return got + ReadFor(far_.fd, 64, 30);
    }

    FarEnd far_;
};
