// Fuzz target: whole receive sessions from a hostile sender. The input is
// what the far end sends (headers, file information, subpackets, anything);
// the receiver takes it over a real line into a temporary receive directory,
// then the run's logs are written. Afterwards nothing may exist outside the
// receive directory and the work path, a file outside that a link in the
// receive directory points to must be untouched, no name on disk may hold a
// control character, and no log line may hold one (a name cannot split a line).
//
// The first input byte chooses whether the far end counts as a copy of this
// program (so the transfer list file is taken as the first file) and whether
// resuming is allowed; the rest is the line. The far end hangs up once the
// receiver has taken its last byte, which ends the wait that follows at once.
// Seeds: tests/data/fuzz/sessions
// Runs: 4000
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "config/command_line.h"
#include "config/config_block.h"
#include "config/run.h"
#include "config/startup.h"
#include "console/status_window.h"
#include "logs/transfer_logs.h"
#include "platform/dosfile.h"
#include "serial/com.h"
#include "serial/connection.h"
#include "serial/intake.h"
#include "zmodem/frame.h"
#include "zmodem/peer.h"
#include "zmodem/receiver.h"
#include "zmodem/transfer_list.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSession = 48 * 1024;  // fits the socket's buffer at once

struct Scene {
    fs::path root, work, recv, outside;
};

constexpr char kOutsideText[] = "outside\n";

const Scene& TheScene() {
    static Scene s = [] {
        signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/kobalin-sessionXXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        Scene n;
        n.root = tmpl;
        n.work = n.root / "work";
        n.recv = n.work / "recv";
        n.outside = n.root / "outside";
        fs::create_directories(n.recv);
        fs::create_directories(n.outside);
        // The scene outlives every run; nothing of it stays behind the fuzzer.
        static char root[sizeof tmpl];
        memcpy(root, tmpl, sizeof tmpl);
        atexit([] {
            std::error_code ec;
            fs::remove_all(root, ec);
        });
        return n;
    }();
    return s;
}

void Empty(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename() != "recv") fs::remove_all(e.path(), ec);
    }
}

bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c == 127) return true;
    return false;
}

// Every entry under the root lies in the work path or the receive
// directory, is no link but the furnished ones, and has a visible name; the
// links' targets outside are as furnished: one untouched, one never created.
void CheckTree(const Scene& s) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(s.root, ec); it != fs::end(it);
         it.increment(ec)) {
        const fs::path p = it->path();
        const fs::path parent = p.parent_path();
        if (p == s.outside || parent == s.outside) continue;
        if (p != s.work && parent != s.work && parent != s.recv) abort();
        if (it->is_symlink(ec) && p != s.recv / "LINK.TXT" && p != s.recv / "NEW.TXT") abort();
        if (HasControl(p.filename().string())) abort();
    }
    int entries = 0;
    for (const auto& e : fs::directory_iterator(s.outside, ec)) {
        (void)e;
        entries++;
    }
    if (entries != 1 || fs::file_size(s.outside / "target.txt", ec) != sizeof kOutsideText - 1)
        abort();
}

void WriteText(const fs::path& path, const char* text) {
    DosFile f;
    if (!DosCreate(&f, path.string())) abort();
    DosWrite(&f, text, strlen(text));
    DosClose(&f);
}

// The receive directory as a caller meets it: a link to a file outside by
// a name the caller may send, a dangling one, and a partial file to resume.
void Furnish(const Scene& s) {
    Empty(s.outside);
    WriteText(s.outside / "target.txt", kOutsideText);
    std::error_code ec;
    fs::create_symlink("../../outside/target.txt", s.recv / "LINK.TXT", ec);
    fs::create_symlink("../../outside/new.txt", s.recv / "NEW.TXT", ec);
    WriteText(s.recv / "PART.BIN", "partial");
}

// No log line holds a control character: lines end in CR LF and nothing
// else breaks them.
void CheckLog(const fs::path& path) {
    DosFile f;
    if (!DosOpen(&f, path.string(), DosReadOnly)) return;
    std::string text;
    char buf[4096];
    size_t got = 0;
    while (DosRead(&f, buf, sizeof buf, &got) && got > 0) text.append(buf, got);
    DosClose(&f);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (HasControl(text.substr(start, end - start))) abort();
    }
    if (HasControl(text.substr(start))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxSession + 1) return 0;
    const Scene& scene = TheScene();
    Empty(scene.work);
    Empty(scene.recv);
    Furnish(scene);

    ConfigRestoreDefaults();
    CommandLineReset();
    StartupReset();
    LogsReset();
    FrameReset();
    IntakeReset();
    PeerReset();
    StatusWindowReset();
    TransferListsReset();
    ReceiverReset();
    Run = RunState{};
    ComInitTables();
    CfgSetWord(CfgComPort, 5);
    CfgSetText(CfgWorkPath, 128, scene.work.string() + "/");
    CfgSetByte(CfgDszLogEnabled, 1);
    CfgSetByte(CfgResumeReceive, (data[0] & 2) ? 1 : 0);
    Startup.DszLogName = (scene.work / "DSZ.LOG").string();
    Cmd.FileListLog = true;
    SetLinkSpeed(38400);
    Frame.RxTimeout = 10;
    Frame.AttnPauseMs = 0;  // the pauses' bound has its own test; here they only cost time
    Intake.PeerCopy = (data[0] & 1) != 0;
    Peer.ExchangeStage = 3;  // no challenge: the session starts at ZRINIT

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    int buf = 256 * 1024;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    ComSetLine("FD:" + std::to_string(sv[1]));
    if (!ComOpen(5, 4096, 4096)) abort();
    for (size_t done = 1; done < size;) {
        ssize_t n = write(sv[0], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Hanging up at once would drop the carrier with bytes still unread,
    // and the receiver stops at a carrier loss before it reads on.
    std::atomic<bool> done{false};
    std::thread hangUp([&] {
        int quiet = 0;
        while (!done && quiet < 2) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            int queued = 0;
            ioctl(sv[0], SIOCOUTQ, &queued);
            const bool empty = queued == 0 && ComInCount(5) == 0 &&
                               __atomic_load_n(&Intake.count, __ATOMIC_RELAXED) == 0;
            quiet = empty ? quiet + 1 : 0;
        }
        shutdown(sv[0], SHUT_WR);
    });

    Receiver.ReceiveDir = scene.recv.string() + "/";
    int c = OfferReceive();
    if (c == ZFILE) c = ReceiveFiles();
    done = true;
    hangUp.join();
    CloseIncoming();
    ComCloseAll();
    close(sv[0]);
    close(sv[1]);

    WriteTransferLogs();
    CheckTree(scene);
    for (const char* log : {"KOBALIN.LOG", "FILELOG.TXT", "DSZ.LOG"}) CheckLog(scene.work / log);
    return 0;
}
