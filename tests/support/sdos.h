// A fixture for the SDOS unit tests: a drive W: mapped to a fresh temporary
// directory and made SDOS's drive, the default configuration, a 25-row
// screen, SDOS entered; helpers to type lines, press keys, run the pending
// steps and read the work area.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "config/config_block.h"
#include "config/startup.h"
#include "driver/program.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "sdos/dir_commands.h"
#include "sdos/file_commands.h"
#include "sdos/shell.h"
#include "sdos/viewers.h"
#include "serial/connection.h"
#include "tests/support/files.h"
#include "tests/support/golden.h"
#include "tests/support/work_area.h"

namespace sdostest {

namespace fs = std::filesystem;

inline std::string GoldenPath(const std::string& name) {
    return support::DataPath("sdos/" + name);
}

// Work-area row `row` (1-based), right-trimmed, and all of them.
inline std::string Row(int row) {
    return support::WorkRow(row);
}
using support::WorkAreaDump;

// Sets a file's modification time from a local date and time.
inline void SetLocalTime(const fs::path& p, int year, int month, int day, int hour, int minute) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    support::SetMtime(p, mktime(&tm));
}

class SdosTest : public ::testing::Test {
   protected:
    void SetUp() override {
        setenv("KOBALIN_DRIVE_W", dir_.path.c_str(), 1);
        ConfigRestoreDefaults();
        ScreenReset(25);
        KeyboardReset();
        ResetProgram();
        SetLinkSpeed(2400);
        SdosReset();
        Sdos.Drive = 'W';
        SdosDirOf('W').clear();
        SdosFunctionKey();
    }
    void TearDown() override {
        SdosReset();
        KeyboardReset();
        ConfigRestoreDefaults();
        unsetenv("KOBALIN_DRIVE_W");
    }
    fs::path Path(const std::string& rel) const { return dir_.path / rel; }
    void Make(const std::string& rel, const std::string& bytes) {
        fs::create_directories(Path(rel).parent_path());
        support::WriteFile(Path(rel), bytes);
    }
    void MakeDir(const std::string& rel) { fs::create_directories(Path(rel)); }
    // Runs steps while one is pending that needs no key, or a key waits.
    int Drain(int most = 100000) {
        int n = 0;
        while (SdosStepPending() && n < most &&
               (!SdosWaitsForKey(::OperatorMenu.SdosPending) || KeyPressed())) {
            SdosStep();
            ++n;
        }
        return n;
    }
    static void Type(const std::string& text) {
        for (char c : text) SdosEditorKey(static_cast<uint8_t>(c));
    }
    // A command line and Enter, then its steps up to the first key it waits for.
    void Command(const std::string& line) {
        Type(line + "\r");
        Drain();
    }
    // Keys for a pending step (scan > 0 makes an extended key).
    void Key(uint8_t c, uint8_t scan = 0) {
        KeyPush(c, scan);
        Drain();
    }
    void Keys(const std::string& text) {
        for (char c : text) Key(static_cast<uint8_t>(c));
    }

    support::TempDir dir_{"sdos"};
};

}  // namespace sdostest
