// What the unit tests of the Zmodem sender and receiver share: the reset of
// every module they touch, the port they open, the check on the status
// window's messages, the hex header a hand-written peer sends, a byte reader
// for the test's end of the line with a time limit, and lrzsz started on a
// socketpair as the far end of the line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "console/status_window.h"
#include "driver/program.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "zmodem/crc.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/transfer_list.h"

namespace support {

// Every module back at its start-up state (the program's reset table on
// the block's defaults), then `ownReset`, the module under test.
inline void ResetEngine(void (*ownReset)()) {
    ConfigRestoreDefaults();
    ResetProgram();
    ownReset();
}

// The port the tests open (COM5, whose line each test names) with its
// tables ready, and the link at `speed` bit/s.
inline void PrepareLine(uint16_t speed) {
    ComInitTables();
    CfgSetWord(CfgComPort, 5);
    SetLinkSpeed(speed);
}

// Whether the status window showed `text` as one of its messages.
inline bool Shown(const std::string& text) {
    for (int i = 0; i < Status.MessageHistoryCount; ++i) {
        if (Status.MessageHistory[i] == text) return true;
    }
    return false;
}

// A hex header of `type` with its four header bytes, as a peer sends it.
inline std::string HexHeaderOf(uint8_t type, const uint8_t bytes[4]) {
    const uint8_t v[5] = {type, bytes[0], bytes[1], bytes[2], bytes[3]};
    const uint16_t crc = Crc16Finish(Crc16Block(0, v, 5));
    char text[32];
    snprintf(text, sizeof text,
             "**\x18"
             "B%02x%02x%02x%02x%02x%04x\r\n",
             v[0], v[1], v[2], v[3], v[4], crc);
    return text;
}

// What the test's end of the line has read and not yet taken.
struct LineBuffer {
    uint8_t buf[4096];
    int have = 0, at = 0;

    // The next byte from `fd`; -1 when nothing comes within `ms` or the line
    // is closed.
    int Byte(int fd, int ms) {
        if (at == have) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return -1;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return -1;
            have = static_cast<int>(n);
            at = 0;
        }
        return buf[at++];
    }
    // The byte Byte would give, left to be taken.
    int Peek(int fd, int ms) {
        const int c = Byte(fd, ms);
        if (c >= 0) at--;
        return c;
    }
};

// Starts lrzsz's `program` with `args` in `cwd`, its standard input and
// output the far end of a socketpair whose near end goes to `*fd`, with
// TZ=UTC; standard error to `errLog` (appended) when given, else nowhere.
// With `alarmSeconds` a stuck child ends by SIGALRM. The child's pid, or -1.
inline pid_t StartLrzsz(const char* program, const std::vector<std::string>& args,
                        const std::string& cwd, int* fd, const char* errLog = nullptr,
                        unsigned alarmSeconds = 0) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        if (errLog) {
            int log = open(errLog, O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(log, 2);
        }
        close(sv[0]);
        close(sv[1]);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setenv("TZ", "UTC", 1);
        if (alarmSeconds > 0) alarm(alarmSeconds);
        execvp(program, argv.data());
        _exit(127);
    }
    close(sv[1]);
    *fd = sv[0];
    return pid;
}

}  // namespace support
