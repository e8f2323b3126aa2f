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
#include "zmodem/transfer_list.h"

class ConfigTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kocfgtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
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
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
    void MakeFile(const std::string& rel, const std::string& content = "x") const {
        std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
        std::ofstream(Host(rel), std::ios::binary) << content;
    }
    void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
    std::string ReadFile(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string root_;
};
