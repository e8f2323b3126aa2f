// Two operators chat while a file moves: two real copies of kobalin, each
// in a tmux pane of its own (80x25), on the two ends of the line simulator
// at 9600 bit/s with kilobytes held in the line. What each operator types
// shows in the right panes of both screens, a page reaches the other side,
// /NOPAGE is honoured, and the file arrives whole. The simulator's trace of
// both directions shows every chat character on the wire once, in order,
// as a pair that no escape and no other byte splits; on the noisy line its
// fault log tells what was sent from what arrived.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/linked_line.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

const std::string kKobalin = std::string(KOBALIN_BIN_DIR) + "/kobalin";
constexpr uint8_t SO = 0x0E, ZDLE = 0x18;

bool HaveTmux() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// Columns 2-78 (the work area) of a captured row, right-trimmed; the row's
// UTF-8 is cut by characters.
std::string WorkColumns(const std::string& row) {
    std::string out;
    int col = 0;
    for (size_t i = 0; i < row.size();) {
        size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(row[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        ++col;
        if (col >= 2 && col <= 78) out += row.substr(i, len);
        i += len;
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// Screen rows top..bottom (1-based) of a pane, work-area columns only.
std::vector<std::string> PaneRows(const TmuxProgram& t, int top, int bottom) {
    const std::vector<std::string> rows = t.Rows();
    std::vector<std::string> out;
    for (int r = top; r <= bottom; ++r)
        out.push_back(r - 1 < static_cast<int>(rows.size()) ? WorkColumns(rows[r - 1]) : "");
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}
// The peer's pane and the local pane of the chat window.
std::vector<std::string> UpperPane(const TmuxProgram& t) {
    return PaneRows(t, 9, 15);
}
std::vector<std::string> LowerPane(const TmuxProgram& t) {
    return PaneRows(t, 17, 24);
}

std::string Joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += "[" + r + "]\n";
    return s;
}

// The side-channel pairs of a byte stream, taken out as a peer's intake
// does: characters below 200, activity codes from 200; and where they lie.
struct SideTraffic {
    std::string chars;
    std::vector<int> codes;
    std::vector<size_t> at;  // offset of each pair's SO
    int insideEscape = 0;    // pairs that follow a ZDLE
};

SideTraffic SidePairs(const std::string& s) {
    SideTraffic t;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        if (b != SO) continue;
        if (i > 0 && static_cast<uint8_t>(s[i - 1]) == ZDLE) ++t.insideEscape;
        const uint8_t payload = static_cast<uint8_t>(s[++i]);
        t.at.push_back(i - 1);
        if (payload < 200)
            t.chars.push_back(static_cast<char>(payload));
        else
            t.codes.push_back(payload);
    }
    return t;
}

// Whether a flipped byte lies in a pair of either form of the stream.
bool PairTouched(const std::vector<size_t>& flips, const SideTraffic& sent,
                 const SideTraffic& delivered) {
    for (size_t f : flips)
        for (const SideTraffic* t : {&sent, &delivered})
            for (size_t at : t->at)
                if (f == at || f == at + 1) return true;
    return false;
}

// The local pane's text without its blanks, cursor mark included.
std::string LowerPaneLetters(const TmuxProgram& t) {
    std::string s;
    for (const std::string& row : LowerPane(t))
        for (char c : row)
            if (c != ' ') s.push_back(c);
    return s;
}

// Types `text` a few keys at a time, as fast as the pane shows them: the
// keyboard holds 64 keys, as the PC's did, and a paste would overrun it.
void TypeLine(const TmuxProgram& t, const std::string& text) {
    constexpr size_t kChunk = 8;
    for (size_t at = 0; at < text.size(); at += kChunk) {
        const std::string chunk = text.substr(at, kChunk);
        t.Literal(chunk);
        std::string want;
        for (char c : chunk)
            if (c != ' ') want.push_back(c);
        want += "_";
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string got = LowerPaneLetters(t);
                return got.size() >= want.size() &&
                       got.compare(got.size() - want.size(), want.size(), want) == 0;
            },
            10))
            << chunk << "\n"
            << t.Text();
    }
}

// An operator's turn: a line whose last word wraps, Enter, two letters and
// a backspace.
void TakeTurn(const TmuxProgram& t, const std::string& line, const std::string& two) {
    TypeLine(t, line);
    t.Keys("Enter");
    t.Literal(two);
    t.Keys("BSpace");
}

class TwoOperators : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        fs::create_directories(tmp.path / "s/files");
        fs::create_directories(tmp.path / "r/out");
    }

    // Both operators chat and page while the file moves, then the wire is read.
    void Exchange(size_t fileSize, const std::vector<std::string>& lineOptions);

    TempDir tmp{"operators"};
};

// The sender's line ends in a word that begins after column 60 and moves
// whole to the next line; so does the receiver's.
const std::string kSenderLine =
    "Greetings from the sending end, typed while the file moves on: extraordinarily well";
const std::string kReceiverLine =
    "The receiving end answers here and this line also wraps around its neighbourhood";

void TwoOperators::Exchange(size_t fileSize, const std::vector<std::string>& lineOptions) {
    const std::string data = RandomBytes(fileSize, 19);
    WriteFile(tmp.path / "s/files/big.bin", data);
    LinkedLine line(KOBALIN_BIN_DIR, tmp.path, lineOptions, true);
    ASSERT_TRUE(line.Ready());
    TmuxProgram sender(kKobalin, tmp.path / "s",
                       "/LINE " + line.a.string() + " SPEED 9600 /DT 1 SZ files/big.bin");
    TmuxProgram receiver(kKobalin, tmp.path / "r",
                         "/LINE " + line.b.string() + " SPEED 9600 /DT 1 /NOPAGE RZ out");
    for (const TmuxProgram* t : {&sender, &receiver})
        ASSERT_TRUE(t->WaitFor("Remote........: Kobalin ver", 60)) << t->Text();
    ASSERT_TRUE(sender.WaitFor("big.bin", 60)) << sender.Text();

    // The sender opens chat and types while its transmit ring is full of
    // file data: every key goes out from inside the sender's waits for room.
    sender.Keys("F7");
    ASSERT_TRUE(sender.WaitFor("Remote │ Local", 10)) << sender.Text();
    TakeTurn(sender, kSenderLine, "ok");
    const std::vector<std::string> senderTyped = {
        "Greetings from the sending end, typed while the file moves on:", "extraordinarily well",
        "o_"};
    ASSERT_TRUE(WaitUntil([&] { return LowerPane(sender) == senderTyped; }, 10))
        << Joined(LowerPane(sender)) << sender.Text();

    // The receiver has not opened chat yet: F7 shows what the sender typed.
    const std::vector<std::string> heard = {senderTyped[0], senderTyped[1], "o_"};
    ASSERT_TRUE(WaitUntil(
        [&] {
            receiver.Keys("F7");
            return UpperPane(receiver) == heard;
        },
        60, 2000))
        << Joined(UpperPane(receiver));

    TakeTurn(receiver, kReceiverLine, "no");
    const std::vector<std::string> receiverTyped = {
        "The receiving end answers here and this line also wraps around its", "neighbourhood",
        "n_"};
    ASSERT_TRUE(WaitUntil([&] { return LowerPane(receiver) == receiverTyped; }, 10))
        << Joined(LowerPane(receiver));
    EXPECT_TRUE(WaitUntil([&] { return UpperPane(sender) == receiverTyped; }, 30))
        << Joined(UpperPane(sender));

    // The receiver (which takes no pages itself) pages the sender.
    receiver.Keys("C-g");
    ASSERT_TRUE(receiver.WaitFor("Page remote user (Y/N) ? ", 10)) << receiver.Text();
    receiver.Keys("y");
    EXPECT_TRUE(receiver.WaitFor("Page remote user (Y/N) ? Yes", 10)) << receiver.Text();
    EXPECT_TRUE(receiver.WaitFor("Remote is being paged.", 10)) << receiver.Text();
    EXPECT_TRUE(sender.WaitFor("Remote........: PAGE", 30)) << sender.Text();
    // The sender may not page back.
    sender.Keys("C-g");
    EXPECT_TRUE(sender.WaitFor("Remote user has page turned off.", 10)) << sender.Text();
    EXPECT_EQ(sender.Text().find("Page remote user"), std::string::npos);

    EXPECT_TRUE(sender.Running()) << "the file had gone before the chat";
    EXPECT_EQ(sender.WaitExit(600), 0) << sender.Text();
    EXPECT_EQ(receiver.WaitExit(60), 0) << receiver.Text();
    EXPECT_TRUE(SameBytes(ReadFile(tmp.path / "r/out/big.bin"), data));

    // On the wire: each direction's characters once, in order, as typed
    // (Enter as CR LF); the codes of F7 and of the page; no pair inside an
    // escape.
    const Wire w = ReadWire(line);
    const std::string typed[2] = {kSenderLine + "\r\nok\b", kReceiverLine + "\r\nno\b"};
    const std::vector<int> codes[2] = {{226}, {226, 230, 226}};
    for (int d = 0; d < 2; ++d) {
        const SideTraffic sent = SidePairs(w.sent[d]), got = SidePairs(w.delivered[d]);
        EXPECT_EQ(sent.chars, typed[d]) << d;
        EXPECT_EQ(sent.insideEscape, 0) << d;
        if (PairTouched(w.flips[d], sent, got)) {
            std::printf("the line's noise hit a side-channel pair (%s): sent \"%s\", got \"%s\"\n",
                        d == 0 ? "ab" : "ba", sent.chars.c_str(), got.chars.c_str());
            continue;
        }
        EXPECT_EQ(got.chars, typed[d]) << d;
        std::vector<int> gotCodes = got.codes;
        // F7 may be pressed more than once before the chat window shows.
        gotCodes.erase(std::unique(gotCodes.begin(), gotCodes.end()), gotCodes.end());
        EXPECT_EQ(gotCodes, codes[d]) << d;
    }
}

TEST_F(TwoOperators, ChatAndPageWhileAFileMovesAt9600) {
    Exchange(256 * 1024, {"--rate", "960", "--buffer", "4096"});
}

TEST_F(TwoOperators, ChatAndPageOverANoisyLine) {
    // Each error costs what the line holds, so the file is smaller: the
    // chat and the page still happen while it moves.
    Exchange(64 * 1024,
             {"--rate", "960", "--buffer", "4096", "--bit-errors", "0.0001", "--seed", "7"});
}

}  // namespace
