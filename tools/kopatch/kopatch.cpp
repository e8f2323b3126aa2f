// kopatch: copies a configuration file (KOCFG.DAT) over the configuration
// block inside the kobalin executable, found by its signature, so that the
// next run of kobalin starts with those settings.
//
// The exit code is 0 also when a file is missing or the block is not found
// (the messages say so); only a failed operation on the program file stops
// the tool with the I/O error's code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_block.h"
#include "platform/dosfile.h"

namespace {

const char kSignature[kSignatureLength + 1] = "KTVQ9CBM";
constexpr size_t kSearchBuffer = 1024;

void Line(const std::string& text = {}) {
    printf("%s\n", text.c_str());
}

void Usage() {
    Line("KOPATCH is used to apply a KOCFG.DAT file to a KOBALIN.EXE file.");
    Line();
    Line("The first parameter is the name of the KOCFG.DAT file (if not KOCFG.DAT)");
    Line("The second parameter is the name of the KOBALIN.EXE file (if not KOBALIN.EXE)");
    Line();
}

// The program file could not be opened, positioned, read or written: the
// tool stops as the run time did, with the error's code and message.
[[noreturn]] void IoError(int code, const char* what) {
    fflush(stdout);
    fprintf(stderr, "Runtime error %d: %s.\n", code, what);
    exit(code);
}

[[noreturn]] void FileError(int code) {
    if (code == 0) code = EIO;
    IoError(code, strerror(code));
}

void OpenProgram(DosFile* f, const std::string& name, DosOpenMode mode) {
    errno = 0;
    if (!DosOpen(f, name, mode)) FileError(errno);
}

void CloseProgram(DosFile* f) {
    errno = 0;
    if (!DosClose(f)) FileError(errno);
}

bool Exists(const std::string& name) {
    DosFile f;
    if (!DosOpen(&f, name, DosReadOnly)) return false;
    DosClose(&f);
    return true;
}

// File position of the first signature's first character, or -1. The match
// runs over the bytes as a stream, so a signature split between two reads of
// the buffer is still found.
int64_t FindSignature(const std::string& program) {
    DosFile f;
    OpenProgram(&f, program, DosReadOnly);
    int64_t size = DosFileSize(&f);
    if (size < 0) FileError(errno);
    uint8_t buf[kSearchBuffer];
    size_t have = 0, pos = kSearchBuffer;
    int state = 0;
    int64_t count = 0, start = -1;
    while (state < kSignatureLength && count < size) {
        if (pos >= have) {
            errno = 0;
            if (!DosRead(&f, buf, sizeof buf, &have)) FileError(errno);
            if (have == 0) break;  // the file shrank while we read it
            pos = 0;
        }
        uint8_t b = buf[pos++];
        count++;
        if (b == static_cast<uint8_t>(kSignature[state])) {
            if (state == 0) start = count - 1;
            state++;
        } else {
            state = 0;
            if (b == static_cast<uint8_t>(kSignature[0])) {
                state = 1;
                start = count - 1;
            }
        }
    }
    CloseProgram(&f);
    return state == kSignatureLength ? start : -1;
}

void ReadBlock(const std::string& program, int64_t offset, uint8_t* block) {
    DosFile f;
    OpenProgram(&f, program, DosReadOnly);
    size_t got = 0;
    errno = 0;
    if (!DosSeek(&f, offset)) FileError(errno ? errno : EINVAL);
    if (!DosRead(&f, block, kConfigBlockSize, &got)) FileError(errno);
    if (got != kConfigBlockSize) IoError(100, "Disk read error");
    CloseProgram(&f);
}

// A short configuration file replaces only the bytes it has.
void ReadConfiguration(const std::string& config, uint8_t* block) {
    DosFile f;
    if (!DosOpen(&f, config, DosReadOnly)) return;
    size_t got = 0;
    DosRead(&f, block, kConfigBlockSize, &got);
    DosClose(&f);
}

void WriteBlock(const std::string& program, int64_t offset, const uint8_t* block) {
    DosFile f;
    OpenProgram(&f, program, DosReadWrite);
    errno = 0;
    if (!DosSeek(&f, offset)) FileError(errno ? errno : EINVAL);
    if (!DosWrite(&f, block, kConfigBlockSize)) {
        if (errno == 0 || errno == ENOSPC) IoError(101, "Disk write error");
        FileError(errno);
    }
    CloseProgram(&f);
}

}  // namespace

int main(int argc, char** argv) {
    Line("KOPATCH: For use with Kobalin.");
    if (argc > 1 && (strcmp(argv[1], "?") == 0 || strcmp(argv[1], "/?") == 0)) {
        Usage();
        return 0;
    }
    std::string config = "KOCFG.DAT";
    // The executable of this platform, found case-insensitively in the
    // current directory like every name the tool is given.
    std::string program = "kobalin";
    if (argc > 1) config = argv[1];
    if (argc > 2) program = argv[2];

    for (const std::string* name : {&config, &program}) {
        if (!Exists(*name)) {
            Line(*name + " does not exist.");
            Line();
            Usage();
            return 0;
        }
    }

    Line("Standby, Locating configuration data within " + program + ".");
    int64_t at = FindSignature(program);
    if (at < 0) {
        Line("ERROR: Can not find configuration data within " + program + ".");
        Line();
        Line("There are several possibilities:");
        Line();
        Line("1> You are trying to configure a version previous to 1.60.");
        Line();
        Line("2> You have used a compressor such as DIET, PKLTE, etc on your kobalin.exe");
        Line();
        Line("3> Your kobalin.exe is corrupt and needs replacement.");
        return 0;
    }
    // The block begins with the signature's length byte.
    int64_t offset = at - 1;
    uint8_t block[kConfigBlockSize];
    ReadBlock(program, offset, block);
    ReadConfiguration(config, block);
    WriteBlock(program, offset, block);
    return 0;
}
