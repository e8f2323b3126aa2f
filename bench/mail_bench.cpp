// Paging through a large mail area with the reader, in process on the
// virtual screen: an area of stored message files and a QX base of the same
// messages. Each N asks the area for its highest number again (for message
// files a search of the whole directory), reads one header and shows one
// message; a page key only draws.
//
// Usage: mail_bench [--messages N] [--steps N]
// Prints the median milliseconds of an N step and of a page key for each
// kind of area (target: a step well inside the 50 ms in which a key takes
// effect while a transfer runs, at 5000 messages).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "config/config_block.h"
#include "config/startup.h"
#include "mail/mail_menu.h"
#include "platform/screen.h"
#include "remote/operator_menu.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void Put(std::string* b, size_t at, const std::string& s) {
    b->replace(at, s.size(), s);
}

std::string Text(int n) {
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "Line " + std::to_string(i) + " of message " + std::to_string(n) +
                ", long enough to look like a real line of text.\r";
    return text + "--- tear\rSEEN-BY: 200/1\r";
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

void MakeAreas(const fs::path& dir, int messages) {
    fs::create_directories(dir / "area");
    fs::create_directories(dir / "qx");
    std::string index(195, '\0'), body(1024, '\0');
    for (int n = 1; n <= messages; ++n) {
        std::string header(190, '\0');
        Put(&header, 0, "Writer " + std::to_string(n));
        Put(&header, 36, "All");
        Put(&header, 72, "Subject " + std::to_string(n));
        const std::string text = Text(n);
        WriteFile(dir / "area" / (std::to_string(n) + ".msg"), header + text);
        std::string rec(195, '\0');
        const std::string from = "Writer " + std::to_string(n);
        rec[0] = static_cast<char>(from.size());
        Put(&rec, 1, from);
        const uint32_t at = static_cast<uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) rec[189 + i] = static_cast<char>(at >> (8 * i));
        rec[193] = static_cast<char>(text.size() & 0xFF);
        rec[194] = static_cast<char>(text.size() >> 8);
        index += rec;
        body += text;
    }
    WriteFile(dir / "qx/BENCH.IDX", index);
    WriteFile(dir / "qx/BENCH.BDY", body);
}

double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median milliseconds of an N step and of a page key in area k.
void Measure(const char* kind, int k, int steps) {
    ShowMailMenu();
    uint8_t function = MailKey(FunctionMailMenu, static_cast<uint8_t>('0' + k));
    if (function != FunctionMailReading) {
        std::printf("%s: the reader did not open\n", kind);
        return;
    }
    std::vector<double> next, page;
    for (int i = 0; i < steps; ++i) {
        Clock::time_point t = Clock::now();
        MailKey(function, 'N');
        next.push_back(Ms(t));
        t = Clock::now();
        MailKey(function, ' ');
        page.push_back(Ms(t));
    }
    std::printf("%-14s N step %7.3f ms   page key %7.3f ms\n", kind, bench::Median(next),
                bench::Median(page));
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 5000, steps = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--messages") == 0) messages = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--steps") == 0) steps = std::atoi(argv[i + 1]);
    }
    char tmpl[] = "/tmp/kobalin-mailbench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    MakeAreas(dir, messages);
    ScreenReset(25);
    StartupReset();
    const ScreenRegion& w = Startup.WorkArea;
    Window(w.left, w.top, w.right, w.bottom);
    CfgSetByte(CfgMailAreaTypes, 2);
    CfgSetText(CfgMailAreaNames, 20, "FILES");
    CfgSetText(CfgMailAreaPaths, 128, (dir / "area").string());
    CfgSetByte(CfgMailAreaTypes + 1, 1);
    CfgSetText(CfgMailAreaNames + 21, 20, "BENCH");
    CfgSetText(CfgQxBasePath, 128, (dir / "qx").string() + "/");
    std::printf("%d messages, %d steps each\n", messages, steps);
    Measure("message files", 1, steps);
    Measure("QX base", 2, steps);
    fs::remove_all(dir);
    return 0;
}
