#include "console/reasons.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/status_window.h"
#include "driver/program.h"
#include "platform/screen.h"

namespace {

class ReasonsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ScreenReset(25);
        ResetProgram();
        ReasonsReset();
        ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0);
    }
    void TearDown() override {
        ReasonsReset();
        close(fds_[0]);
        close(fds_[1]);
    }
    std::string Written() {
        char buf[1024];
        ssize_t n = read(fds_[0], buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    int fds_[2] = {-1, -1};
};

// One line per ended file or run: the reason reported last, named once, or
// the fallback when none was reported.
TEST_F(ReasonsTest, PendingReasonIsStatedOnceWithTheName) {
    // The second case already contains A.ZIP in its reason, so the name is not put in front again.
    // In the fourth the reported reason wins over the fallback.
    struct Case {
        const char* reported;  // nullptr: nothing reported
        const char* name;
        const char* fallback;
        const char* line;
    } cases[] = {
        {"Lost carrier", "A.ZIP", "", "kobalin: A.ZIP: Lost carrier\n"},
        {"Unable to create /in/A.ZIP: Permission denied", "A.ZIP", "",
         "kobalin: Unable to create /in/A.ZIP: Permission denied\n"},
        {nullptr, "A.ZIP", "Too many errors", "kobalin: A.ZIP: Too many errors\n"},
        {"Timeout while initializing", "", "Receive failed",
         "kobalin: Timeout while initializing\n"},
        {nullptr, "", "", ""},
    };
    for (const Case& c : cases) {
        SetReasonOutput(fds_[1], false);
        if (c.reported) ReportFailure(c.reported);
        StatePendingReason(c.name, c.fallback);
        EXPECT_EQ(Written(), c.line) << c.line;
        StatePendingReason(c.name);  // stated already: nothing more
        EXPECT_EQ(Written(), "");
    }
    // Reports also go to the message history, where the oldest entry has index 0.
    EXPECT_EQ(Status.MessageHistory[0], "Lost carrier");
}

TEST_F(ReasonsTest, KeptWhileTheConsoleIsShownAndNeverOnTheLine) {
    SetReasonOutput(fds_[1], true);
    StateReason("first");
    StateReason("second");
    EXPECT_EQ(Written(), "");
    FlushReasons();
    EXPECT_EQ(Written(), "kobalin: first\nkobalin: second\n");

    SetReasonOutput(-1, false);
    StateReason("third");
    FlushReasons();
    EXPECT_EQ(Written(), "");
    // The third line was written nowhere but still counts.
    EXPECT_EQ(Reasons.Stated, 3);
}

TEST(WithSystemError, AppendsTheSystemText) {
    EXPECT_EQ(WithSystemError("Unable to create X", ENOENT),
              "Unable to create X: No such file or directory");
    // Error number 0 means the system gave no reason, so the text stays unchanged.
    EXPECT_EQ(WithSystemError("Disk write error", 0), "Disk write error");
}

}  // namespace
