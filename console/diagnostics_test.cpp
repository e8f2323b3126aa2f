#include "console/diagnostics.h"

#include <gtest/gtest.h>

#include "config/config_block.h"
#include "config/startup.h"
#include "driver/program.h"
#include "platform/screen.h"
#include "serial/com.h"
#include "tests/support/far_end.h"
#include "zmodem/frame.h"

namespace {

class DiagnosticsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetProgram();
        ScreenReset(25);
        ConfigRestoreDefaults();
        ComInitTables();
    }
    void TearDown() override {
        ComCloseAll();
        ComSetLine("");
        ConfigRestoreDefaults();
    }
};

TEST(DiagnosticsBits, EachSetBitShowsItsNameAndEachClearOneDashes) {
    EXPECT_EQ(StatusBitsText(0), "---- ---- ---- ---- ---- ---- ---- ---- ");
    EXPECT_EQ(StatusBitsText(0xFF), "SOFT HARD OBOV IBOV OBFL OBEM IBFL IBEM ");
    EXPECT_EQ(StatusBitsText(SOFT | IBEM), "SOFT ---- ---- ---- ---- ---- ---- IBEM ");
    EXPECT_EQ(StatusBitsText(OBFL | IBFL), "---- ---- ---- ---- OBFL ---- IBFL ---- ");
    EXPECT_EQ(CtrlBitsText(0), "---- ---- ---- ");
    EXPECT_EQ(CtrlBitsText(SWHS | RTHS), "SWHS ---- RTHS ");
    EXPECT_EQ(CtrlBitsText(CTHS), "---- CTHS ---- ");
}

TEST_F(DiagnosticsTest, AnIdleOpenPortShowsOnlyTheEmptyRings) {
    FarEnd far;
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 1024, 512, &far));
    ShowDiagnostics();
    const int top = Startup.WorkArea.top;
    // The label takes 14 characters and the eight fields take 5 each, 54 in all.
    EXPECT_EQ(ScreenRowText(top).substr(1, 54),
              "C_Status....: ---- ---- ---- ---- ---- OBEM ---- IBEM ");
    EXPECT_EQ(ScreenRowText(top + 1).substr(1, 29), "C_Ctrl......: ---- ---- ---- ");
    const ComRingView rings = ComRings(5);
    const std::string in = std::to_string(rings.inHead) + "/" + std::to_string(rings.inTail);
    // The positions are read from the driver, not assumed. The extra column must be blank, so a
    // longer number would fail.
    EXPECT_EQ(ScreenRowText(top + 2).substr(1, 14 + in.size() + 1), "C_Inbuf.....: " + in + " ");
    EXPECT_EQ(ScreenRowText(top + 4).substr(1, 16), "C_buffull...: 0 ");
    EXPECT_EQ(ScreenRowText(top + 5).substr(1, 17), "In FC loop..: No ");
    // Closed ports read as empty rings; port 5 is the open one.
    EXPECT_EQ(ScreenRowText(top + 6).substr(1, 30), "C_Stat(All).: 5 5 5 5 5       ");
    // Unlike the status bytes, where an empty ring sets a bit, the control bytes are zero without
    // flow control.
    EXPECT_EQ(ScreenRowText(top + 7).substr(1, 30), "C_Ctrl(All).: 0 0 0 0 0       ");
    EXPECT_EQ(ScreenRowText(top + 8).substr(1, 17), "Carrier.....: On ");
}

TEST_F(DiagnosticsTest, CarrierShowsWhetherItIsWatched) {
    FarEnd far;
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 1024, 512, &far));
    const int top = Startup.WorkArea.top;
    ComSetIgnoreCarrier(true);
    ShowDiagnostics();
    EXPECT_EQ(ScreenRowText(top + 8).substr(1, 22), "Carrier.....: Ignored ");
    // Carrier must be watched again, or the window would go on showing Ignored after the far end
    // closes.
    ComSetIgnoreCarrier(false);
    far.Close();
    // The driver may notice the closed far end late, so the test waits for the carrier to drop
    // before drawing.
    ASSERT_TRUE(WaitUntil([] { return !ComCarrier(); }, 2000));
    ShowDiagnostics();
    EXPECT_EQ(ScreenRowText(top + 8).substr(1, 18), "Carrier.....: Off ");
}

TEST_F(DiagnosticsTest, QueuedBytesAndSoftFlowShow) {
    FarEnd far;
    ASSERT_TRUE(OpenLink(LinkKind::SocketPair, 1024, 512, &far));
    ComSetFlowControl(true, false);
    const uint8_t xoff = 0x13;
    ASSERT_EQ(write(far.fd, &xoff, 1), 1);
    ASSERT_TRUE(WaitUntil([] { return (C_Status(5) & SOFT) != 0; }, 2000));
    for (int i = 0; i < 10; ++i) ComWriteByte(5, 'x');
    Frame.OutputWaiting = true;
    ShowDiagnostics();
    const int top = Startup.WorkArea.top;
    EXPECT_EQ(ScreenRowText(top).substr(1, 19), "C_Status....: SOFT ");
    EXPECT_EQ(ScreenRowText(top + 1).substr(1, 19), "C_Ctrl......: SWHS ");
    EXPECT_EQ(ScreenRowText(top + 4).substr(1, 17), "C_buffull...: 10 ");
    EXPECT_EQ(ScreenRowText(top + 5).substr(1, 18), "In FC loop..: Yes ");
}

}  // namespace
