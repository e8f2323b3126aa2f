// kostats: per-node totals and averages of the files that kobalin sent and
// received, read from its main log KOBALIN.LOG by the log's fixed columns and
// its "NODE #:" and "REMOTE:" header lines.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dosfile.h"

namespace {

constexpr int kNodes = 100;
constexpr size_t kMaxLine = 255;

// One direction of one node. Sums are 64-bit so that a long log cannot
// overflow them.
struct Totals {
    int64_t files = 0, withPeer = 0, rateSum = 0, sizeSum = 0;
};

struct NodeStats {
    Totals sent, received;
};

struct StatsState {
    NodeStats nodes[kNodes + 1];  // index 1-100; 0 collects nothing
    int node = 0;
    bool remote = false;
};
StatsState Stats;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number standing alone after leading blanks; anything else is 0.
int64_t NumberOf(std::string_view text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return 0;
    int64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); i++, digits++) {
        if (value < INT64_MAX / 10) value = value * 10 + (text[i] - '0');
    }
    return digits > 0 && i == text.size() ? value : 0;
}

// The number of a column that starts at `col` (0-based): blanks, then the
// digits up to the next blank. A number wider than its column pushes the rest
// of the line right, so its true end is where its digits end.
int64_t ColumnNumber(std::string_view line, size_t col, size_t width, size_t* end) {
    size_t i = col;
    while (i < line.size() && i < col + width && line[i] == ' ') i++;
    size_t stop = i;
    while (stop < line.size() && IsDigit(line[stop])) stop++;
    if (stop < col + width) stop = std::min(col + width, line.size());
    *end = stop;
    return NumberOf(line.substr(col, stop - col));
}

void CountFileLine(std::string_view line) {
    // Columns (0-based) of the size (7), the status word and the rate (4); a
    // size that overflowed its column moves the status and the rate with it.
    size_t sizeEnd = 0, rateEnd = 0;
    int64_t size = ColumnNumber(line, 15, 7, &sizeEnd);
    size_t shift = sizeEnd > 22 ? sizeEnd - 22 : 0;
    if (line.size() < 31 + shift) return;
    std::string_view status = line.substr(24 + shift, 7);
    int64_t rate = ColumnNumber(line, 33 + shift, 4, &rateEnd);
    // Runs without a node slot (no node given, or above 100) are not counted.
    if (Stats.node < 1 || Stats.node > kNodes) return;
    Totals* t = nullptr;
    if (status == "SENT   ")
        t = &Stats.nodes[Stats.node].sent;
    else if (status == "RECV   ")
        t = &Stats.nodes[Stats.node].received;
    if (!t) return;
    t->files++;
    if (Stats.remote) t->withPeer++;
    t->rateSum += rate;
    t->sizeSum += size;
}

void ReadLogLine(std::string_view line) {
    if (StartsWith(line, "NODE #:  ")) {
        Stats.node = static_cast<int>(NumberOf(line.substr(9)) & 0xFF);
    } else if (StartsWith(line, "REMOTE:  ")) {
        std::string rest(line.substr(9));
        for (char& c : rest) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        Stats.remote = rest != "NORMAL ZMODEM";
    } else if (line.size() > 60 && line[0] == ' ' && line.find("Name") == std::string_view::npos &&
               line.find("----") == std::string_view::npos) {
        CountFileLine(line);
    }
}

std::string Average(int64_t sum, int64_t files, bool oneDecimal) {
    if (files == 0) return "0";  // no files: 0, in either form
    char buf[64];
    double avg = static_cast<double>(sum) / static_cast<double>(files);
    if (oneDecimal)
        snprintf(buf, sizeof buf, "%.1f", avg);
    else
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::llround(avg)));
    return buf;
}

void Row(const char* label, const std::string& sending, const std::string& receiving) {
    std::string left = std::string(label) + sending;
    if (left.size() < 39) left.resize(39, ' ');
    printf("%s%s%s\n", left.c_str(), label, receiving.c_str());
}

void PrintNode(int n, const NodeStats& s) {
    printf("\n\nNode %d\n--------\n\n", n);
    printf("Sending:                               Receiving:\n");
    Row("Successful files transferred.: ", std::to_string(s.sent.files),
        std::to_string(s.received.files));
    Row("Files Xferred w/ remote kobal: ", std::to_string(s.sent.withPeer),
        std::to_string(s.received.withPeer));
    Row("Average CPS..................: ", Average(s.sent.rateSum, s.sent.files, true),
        Average(s.received.rateSum, s.received.files, true));
    Row("Average File Size............: ", Average(s.sent.sizeSum, s.sent.files, false),
        Average(s.received.sizeSum, s.received.files, false));
}

[[noreturn]] void Fail(const std::string& name, int code) {
    if (code == 0) code = EIO;
    fflush(stdout);
    fprintf(stderr, "Runtime error %d: %s: %s.\n", code, name.c_str(), strerror(code));
    exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = argc > 1 ? argv[1] : "KOBALIN.LOG";
    if (name.size() > kMaxLine) name.resize(kMaxLine);
    printf("Reading %s.\n\n", name.c_str());

    DosFile f;
    errno = 0;
    if (!DosOpen(&f, name, DosReadOnly)) Fail(name, errno);
    std::string line;
    while (DosReadLine(&f, &line, kMaxLine)) ReadLogLine(line);
    if (f.readError != 0) Fail(name, f.readError);
    DosClose(&f);

    for (int n = 1; n <= kNodes; n++) {
        const NodeStats& s = Stats.nodes[n];
        if (s.sent.files != 0 || s.received.files != 0) PrintNode(n, s);
    }
    return 0;
}
