// kocfg: the configuration file tool. "dump" prints every field of a
// configuration block (a KOCFG.DAT, or the block inside a kobalin executable)
// as "name = value" lines; "build" writes a KOCFG.DAT from the built-in
// defaults and the fields that a text of such lines sets, for kopatch to
// apply. A dump fed back to build gives the same bytes.
//
// Values: numbers in decimal ("$" or "0x" for hexadecimal), texts in double
// quotes with \" \\ and \xNN escapes (a bare text is taken trimmed), the
// bytes of unused areas as two-digit hexadecimal numbers. Fields of several
// elements are written name[1], name[2], ...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_block.h"
#include "platform/dosfile.h"

namespace {

// Both commands depend on these bytes: Dump locates the block by searching for them, and
// SetElement refuses a raw value that differs from them. In the block they follow a length byte,
// so the block starts one byte before the place where they are found.
const char kSignature[kSignatureLength + 1] = "KTVQ9CBM";

// Values that the program gives a meaning to; anything else in the field's
// size is refused by build.
struct FieldRange {
    // Compared exactly, case included, with the name in kConfigFields. An entry that matches no
    // field has no effect, and its field then accepts everything its size can hold.
    const char* name;
    // Both ends are allowed values.
    int min, max;
};
// Consulted for byte and word fields only, since SetElement returns before RangeOf for raw and
// text fields. SignatureLength has equal ends, so build accepts just the one value for it.
constexpr FieldRange kRanges[] = {
    {"SignatureLength", kSignatureLength, kSignatureLength},
    {"ComPort", 1, 5},
    {"FlowControl", 0, 2},
    {"TurboAllowed", 0, 1},
    {"PageAllowed", 0, 1},
    {"DszLogEnabled", 0, 1},
    {"BigBlockAllowed", 0, 1},
    {"ExitDelay", 0, 30},
    {"ResumeReceive", 0, 1},
    {"ResumeSend", 0, 1},
    {"TallScreen", 0, 1},
    {"StartMonochrome", 0, 1},
    {"SoundChatReceived", 0, 10},
    {"SoundChatTyped", 0, 10},
    {"SoundPage", 0, 10},
    {"SoundStart", 0, 10},
    {"SoundEnd", 0, 10},
    {"SoundError", 0, 10},
    {"SdosFancyDir", 0, 1},
    {"SdosDirPaged", 0, 1},
    {"SdosDirWide", 0, 1},
    {"SdosDirTimes", 0, 1},
    {"SdosPromptPath", 0, 1},
    {"MailAreaTypes", 0, 2},
};

// Starts from the full width of the field, 0 to 255 for a byte or 0 to 65535 for a word, and
// narrows it if kRanges names the field. A range applies to each element of a field alike.
void RangeOf(const ConfigField& f, int* min, int* max) {
    *min = 0;
    *max = f.kind == FieldWord ? 0xFFFF : 0xFF;
    for (const FieldRange& r : kRanges) {
        if (strcmp(r.name, f.name) == 0) {
            *min = r.min;
            *max = r.max;
        }
    }
}

int Usage() {
    fprintf(stderr,
            "usage: kocfg dump FILE        print the fields of a KOCFG.DAT or of the block\n"
            "                              inside a kobalin executable\n"
            "       kocfg build TEXT OUT   write a KOCFG.DAT from the defaults and the\n"
            "                              \"name = value\" lines of TEXT\n");
    // Becomes the exit code, apart from the 1 that Dump and Build return for a failure.
    return 2;
}

// Returns false if the file cannot be opened or a read fails; after a failed read, data may
// already hold the earlier part of the file. The callers take the reason from errno and fall back
// to EIO if it is 0.
bool ReadWholeFile(const std::string& name, std::string* data) {
    DosFile f;
    if (!DosOpen(&f, name, DosReadOnly)) return false;
    data->clear();
    char buf[65536];
    size_t got = 0;
    // Tells the two ends of the loop apart: a failed read leaves it false, while a successful read
    // of zero bytes, the end of the file, leaves it true. An empty file is therefore a success
    // with empty data.
    bool ok;
    while ((ok = DosRead(&f, buf, sizeof buf, &got)) && got > 0) data->append(buf, got);
    DosClose(&f);
    return ok;
}

// Writes the form that ParseText reads back. An escape has exactly two digits, so a following
// character that looks like a digit is not drawn into it: the bytes 0x1B and 'A' become \x1BA and
// are read as those two bytes again.
std::string QuoteText(std::string_view s) {
    std::string out = "\"";
    // Unsigned, because a byte from 0x80 up would be negative where char is signed; it would then
    // pass for a control character and print as more than two hexadecimal digits.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Gives the only spelling FindElement accepts for the element: a bare name for raw and single
// fields, otherwise an index counted from 1 while i counts from 0.
std::string ElementName(const ConfigField& f, int i) {
    if (f.count == 1 || f.kind == FieldRaw) return f.name;
    return std::string(f.name) + "[" + std::to_string(i + 1) + "]";
}

// Walks the block in the order of kConfigFields, taking each position from the table. The caller
// must supply kConfigBlockSize bytes, which Dump checks beforehand.
void DumpBlock(const uint8_t* b) {
    for (const ConfigField& f : kConfigFields) {
        if (f.kind == FieldRaw) {
            std::string hex;
            for (int i = 0; i < f.size; i++) {
                char two[4];
                snprintf(two, sizeof two, i ? " %02X" : "%02X", b[f.offset + i]);
                hex += two;
            }
            printf("%s = %s\n", f.name, hex.c_str());
            continue;
        }
        for (int i = 0; i < f.count; i++) {
            std::string value;
            if (f.kind == FieldByte) {
                value = std::to_string(b[f.offset + i]);
            } else if (f.kind == FieldWord) {
                const uint8_t* w = b + f.offset + 2 * i;
                // Words are stored low byte first: the bytes 0x34 0x12 give 0x1234, printed as
                // 4660.
                value = std::to_string(w[0] | (w[1] << 8));
            } else {
                // Each text element is a length byte followed by room for textLen characters,
                // hence the step of textLen + 1.
                const uint8_t* t = b + f.offset + i * (f.textLen + 1);
                // The length byte comes from the file and may exceed the room. With textLen 8 and
                // a length byte of 200, 8 characters are printed instead of running into the next
                // element.
                int len = t[0] > f.textLen ? f.textLen : t[0];
                value = QuoteText(std::string_view(reinterpret_cast<const char*>(t + 1), len));
            }
            printf("%s = %s\n", ElementName(f, i).c_str(), value.c_str());
        }
    }
}

int Dump(const std::string& name) {
    std::string data;
    if (!ReadWholeFile(name, &data)) {
        fprintf(stderr, "kocfg: cannot read %s: %s\n", name.c_str(), strerror(errno ? errno : EIO));
        return 1;
    }
    size_t at = data.find(kSignature);
    // A match at position 0 leaves no room for the length byte in front of the signature, and at -
    // 1 would wrap round to a huge offset.
    if (at == std::string::npos || at == 0) {
        fprintf(stderr, "kocfg: %s holds no configuration block (signature %s not found)\n",
                name.c_str(), kSignature);
        return 1;
    }
    size_t offset = at - 1;
    // Subtracting cannot wrap, since offset lies before a match inside data. Without this check
    // DumpBlock could read past the end of the buffer.
    if (data.size() - offset < static_cast<size_t>(kConfigBlockSize)) {
        fprintf(stderr, "kocfg: %s: the configuration block is cut short (%zu of %d bytes)\n",
                name.c_str(), data.size() - offset, kConfigBlockSize);
        return 1;
    }
    // The leading # makes this a comment line to Build, so the output can be fed back unedited.
    printf("# Configuration block of %s at offset %zu\n", name.c_str(), offset);
    DumpBlock(reinterpret_cast<const uint8_t*>(data.data()) + offset);
    return 0;
}

// Returns a view into the caller's text, not a copy. Dropping \r lets Build read files with CR LF
// line ends.
std::string_view Trim(std::string_view s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes digits only, so a sign or an inner blank is refused. "$1F" gives 1 * 16 + 15 = 31; a lone
// "$" leaves nothing to read and fails.
bool ParseNumber(std::string_view s, long* out) {
    int base = 10;
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // The limit of nine digits, leading zeros included, is what bounds v in the loop below. A
    // value too large for its field can still pass here; SetElement and FindElement compare it
    // with their own limits.
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        // HexDigit also knows A to F, so the comparison with base is what refuses "1F" without a
        // hexadecimal prefix.
        if (d < 0 || d >= base) return false;
        v = v * base + d;
    }
    *out = v;
    return true;
}

// A value that does not begin with a quote is copied as it stands, so backslashes in it are
// ordinary characters and an empty value gives an empty text. Escapes are interpreted only after
// an opening quote.
bool ParseText(std::string_view s, std::string* out, std::string* why) {
    out->clear();
    if (s.empty() || s[0] != '"') {
        *out = std::string(s);
        return true;
    }
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; i++) {
        if (s[i] != '\\') {
            out->push_back(s[i]);
            continue;
        }
        if (i + 1 >= s.size()) break;
        char e = s[++i];
        if (e == '"' || e == '\\') {
            out->push_back(e);
        } else if (e == 'x' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
                   HexDigit(s[i + 2]) >= 0) {
            out->push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
            // Stops on the second digit, and the loop's own i++ then steps past it. For \x41 the
            // byte stored is 4 * 16 + 1 = 65, the letter A.
            i += 2;
        } else {
            *why = "unknown escape in the text";
            return false;
        }
    }
    if (i >= s.size() || i + 1 != s.size()) {
        *why = "the text's closing quote is missing or not last";
        return false;
    }
    return true;
}

// The field and element that `name` ("Name" or "Name[i]") refers to.
const ConfigField* FindElement(std::string_view name, int* index, std::string* why) {
    *index = 0;
    std::string_view base = name;
    size_t open = name.find('[');
    // Stays 1 for a name without brackets, which becomes index 0 at the end.
    long i = 1;
    if (open != std::string_view::npos) {
        base = name.substr(0, open);
        // The test for "]" must come first: for a name ending in "[" the length name.size() - open
        // - 2 would wrap. In "Name[12]" open is 4 and the size 8, so two characters from position
        // 5 are parsed.
        if (name.back() != ']' || !ParseNumber(name.substr(open + 1, name.size() - open - 2), &i)) {
            *why = "bad element number in \"" + std::string(name) + "\"";
            return nullptr;
        }
    }
    const ConfigField* f = FindConfigField(base);
    if (!f) {
        *why = "unknown field \"" + std::string(base) + "\"";
        return nullptr;
    }
    bool indexed = open != std::string_view::npos;
    if (f->kind != FieldRaw && f->count > 1 && !indexed) {
        *why = std::string(f->name) + " has " + std::to_string(f->count) + " elements; write " +
               f->name + "[1] to " + f->name + "[" + std::to_string(f->count) + "]";
        return nullptr;
    }
    // Even [1] is refused on a raw or single field, in keeping with the names that ElementName
    // prints.
    if (indexed && (f->kind == FieldRaw || f->count == 1 || i < 1 || i > f->count)) {
        *why = "no element " + std::to_string(i) + " in " + f->name;
        return nullptr;
    }
    *index = static_cast<int>(i - 1);
    return f;
}

// Checks the whole value before it touches the block, so a refused line changes nothing. Each
// refusal must leave a message in why, because Build looks at that and not at the result.
bool SetElement(uint8_t* b, const ConfigField& f, int index, std::string_view value,
                std::string* why) {
    if (f.kind == FieldRaw) {
        std::vector<uint8_t> bytes;
        size_t i = 0;
        while (i < value.size()) {
            if (value[i] == ' ' || value[i] == '\t') {
                i++;
                continue;
            }
            // A pair must be followed by a blank or the end of the value: "4B 54" gives two bytes,
            // while "4B54" is refused at its third character.
            if (i + 1 >= value.size() || HexDigit(value[i]) < 0 || HexDigit(value[i + 1]) < 0 ||
                (i + 2 < value.size() && value[i + 2] != ' ' && value[i + 2] != '\t')) {
                *why = std::string(f.name) + " takes " + std::to_string(f.size) +
                       " two-digit hexadecimal bytes";
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(HexDigit(value[i]) * 16 + HexDigit(value[i + 1])));
            i += 2;
        }
        // The exact size is required, as memcpy below copies as many bytes as were parsed and
        // would otherwise overrun the field or leave part of it unset.
        if (bytes.size() != f.size) {
            *why = std::string(f.name) + " takes " + std::to_string(f.size) + " bytes, not " +
                   std::to_string(bytes.size());
            return false;
        }
        if (f.offset == CfgSignature && memcmp(bytes.data(), kSignature, kSignatureLength) != 0) {
            *why = "the signature cannot be changed (kopatch finds the block by it)";
            return false;
        }
        memcpy(b + f.offset, bytes.data(), bytes.size());
        return true;
    }
    if (f.kind == FieldText) {
        std::string text;
        if (!ParseText(value, &text, why)) return false;
        if (text.size() > f.textLen) {
            *why = std::string(f.name) + " holds at most " + std::to_string(f.textLen) +
                   " characters, this text has " + std::to_string(text.size());
            return false;
        }
        uint8_t* t = b + f.offset + index * (f.textLen + 1);
        // Clears the whole element first, so that a text shorter than the default leaves none of
        // the default's characters behind it.
        memset(t, 0, f.textLen + 1);
        t[0] = static_cast<uint8_t>(text.size());
        memcpy(t + 1, text.data(), text.size());
        return true;
    }
    long v = 0;
    int min, max;
    RangeOf(f, &min, &max);
    if (!ParseNumber(value, &v)) {
        *why = std::string(f.name) + " takes a number, not \"" + std::string(value) + "\"";
        return false;
    }
    // Must precede the stores below, whose casts would silently cut a larger number down to the
    // field's size.
    if (v < min || v > max) {
        *why = std::string(f.name) + " must be " + std::to_string(min) + " to " +
               std::to_string(max) + ", not " + std::to_string(v);
        return false;
    }
    if (f.kind == FieldByte) {
        b[f.offset + index] = static_cast<uint8_t>(v);
    } else {
        // Low byte first, as DumpBlock reads it: 57600 is 0xE100 and is stored as 0x00 0xE1.
        b[f.offset + 2 * index] = static_cast<uint8_t>(v & 0xFF);
        b[f.offset + 2 * index + 1] = static_cast<uint8_t>(v >> 8);
    }
    return true;
}

// Writes the bytes to a new file beside `name` and renames it into place, so
// that a failure leaves no half-written configuration.
bool WriteFileWhole(const std::string& name, const uint8_t* data, size_t size) {
    std::string host;
    if (!DosToHostPath(name, &host)) {
        errno = ENOENT;
        return false;
    }
    // Keeping the temporary file in the target's directory keeps both on one file system, which
    // rename needs to replace the target in one step.
    std::string tmp = host + ".kocfg-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file for its owner alone. This gives it the mode of an ordinary new
    // file: with a mask of 022, 0666 becomes 0644.
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    // write may take only part of the data, so each round continues at done. An interrupted call
    // is repeated, and a result of 0 counts as failure so that the loop cannot spin.
    for (size_t done = 0; ok && done < size;) {
        ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<size_t>(w);
    }
    int err = errno;
    // close stands first in the condition so that the descriptor is released even when writing has
    // failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), host.c_str()) == 0) return true;
    err = errno ? errno : err;
    unlink(tmp.c_str());
    // unlink may have changed errno; Build prints the reason from it.
    errno = err;
    return false;
}

// Starts from the defaults, so fields the text does not mention keep them, and a later line for
// the same element replaces an earlier one. Bad lines are counted and reported together, and one
// is enough to leave the output file untouched.
int Build(const std::string& textName, const std::string& outName) {
    std::string text;
    if (!ReadWholeFile(textName, &text)) {
        fprintf(stderr, "kocfg: cannot read %s: %s\n", textName.c_str(),
                strerror(errno ? errno : EIO));
        return 1;
    }
    uint8_t block[kConfigBlockSize];
    ConfigDefaultBytes(block);
    int errors = 0, lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Lets the last line count even without a newline; pos then passes the end of the text and
        // stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        lineNo++;
        // Comment signs count only at the start of a line; after a value they are part of it.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        std::string why;
        // Splits at the first "=", so a text value may itself contain that character.
        size_t eq = line.find('=');
        int index = 0;
        const ConfigField* f = nullptr;
        if (eq == std::string_view::npos)
            why = "expected \"name = value\"";
        else if ((f = FindElement(Trim(line.substr(0, eq)), &index, &why)) != nullptr)
            SetElement(block, *f, index, Trim(line.substr(eq + 1)), &why);
        if (!why.empty()) {
            fprintf(stderr, "kocfg: %s line %d: %s\n", textName.c_str(), lineNo, why.c_str());
            errors++;
        }
    }
    if (errors) {
        fprintf(stderr, "kocfg: %s not written\n", outName.c_str());
        return 1;
    }
    if (!WriteFileWhole(outName, block, sizeof block)) {
        fprintf(stderr, "kocfg: cannot write %s: %s\n", outName.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "dump") == 0) return Dump(argv[2]);
    if (argc == 4 && strcmp(argv[1], "build") == 0) return Build(argv[2], argv[3]);
    return Usage();
}
