// Shared ground of the configuration tests: every module of the start-up at
// its start values, the block at its defaults, and a temporary directory that
// is drive W: for the DOS file layer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/dropfile.h"
#include "config/run.h"
#include "config/startup.h"
#include "driver/program.h"
#include "platform/screen.h"
#include "tests/support/files.h"
#include "zmodem/transfer_list.h"

class ConfigTest : public ::testing::Test {
   protected:
    void SetUp() override {
        setenv("KOBALIN_DRIVE_W", root_.c_str(), 1);
        unsetenv("DSZLOG");
        unsetenv("DSZPORT");
        ConfigRestoreDefaults();
        ScreenReset(25);
        ResetProgram();
    }
    void TearDown() override {
        TransferListsReset();
        ConfigRestoreDefaults();
        unsetenv("KOBALIN_DRIVE_W");
        unsetenv("DSZLOG");
        unsetenv("DSZPORT");
    }
    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    void MakeFile(const std::string& rel, const std::string& content = "x") const {
        std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
        std::ofstream(Host(rel), std::ios::binary) << content;
    }
    void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
    std::string ReadFile(const std::string& rel) const { return support::ReadFile(Host(rel)); }
    support::TempDir dir_{"cfg"};
    const std::string root_ = dir_.path.string();
};
