#include "sdos/zip_reader.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50, kZip64LocatorSig = 0x07064b50;
constexpr size_t kCentralFixed = 46, kEndFixed = 22, kLocatorSize = 20, kZip64EndFixed = 56;
constexpr size_t kMaxComment = 65535;
constexpr size_t kBlock = 2048;
constexpr uint64_t kSmallArchive = 8192;
constexpr uint16_t kZip64Extra = 0x0001;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}
uint64_t Le64(const uint8_t* p) {
    return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

bool ReadAt(const ZipSource& s, uint64_t pos, uint8_t* buf, size_t n) {
    if (pos > s.size || n > s.size - pos) return false;
    return s.read(s.context, pos, buf, n) == n;
}

ZipEntry EntryFrom(const uint8_t* h, const uint8_t* name, size_t nameLen) {
    ZipEntry e;
    e.method = Le16(h + 10);
    e.time = Le16(h + 12);
    e.date = Le16(h + 14);
    e.compressed = Le32(h + 20);
    e.uncompressed = Le32(h + 24);
    e.name.assign(reinterpret_cast<const char*>(name), std::min(nameLen, kZipNameShown));
    return e;
}

// Sizes that the 32-bit fields only mark as "in the ZIP64 extra field".
void ApplyZip64Extra(ZipEntry* e, const uint8_t* extra, size_t len) {
    const bool bigU = e->uncompressed == 0xFFFFFFFFu, bigC = e->compressed == 0xFFFFFFFFu;
    for (size_t at = 0; at + 4 <= len;) {
        const uint16_t id = Le16(extra + at), size = Le16(extra + at + 2);
        at += 4;
        if (size > len - at) return;
        if (id == kZip64Extra) {
            size_t q = at;
            if (bigU && q + 8 <= at + size) {
                e->uncompressed = Le64(extra + q);
                q += 8;
            }
            if (bigC && q + 8 <= at + size) e->compressed = Le64(extra + q);
            return;
        }
        at += size;
    }
}

// The directory at `offset`, `size` bytes long and holding `count` records.
bool ReadDirectoryAt(const ZipSource& s, uint64_t offset, uint64_t size, uint64_t count,
                     std::vector<ZipEntry>* out) {
    if (offset > s.size || size > s.size - offset) return false;
    std::vector<uint8_t> var;
    uint64_t at = offset;
    const uint64_t end = offset + size;
    uint8_t h[kCentralFixed];
    for (uint64_t i = 0; i < count && out->size() < kZipMaxEntries; ++i) {
        if (end - at < kCentralFixed || !ReadAt(s, at, h, kCentralFixed) ||
            Le32(h) != kCentralSig)
            return !out->empty();
        const size_t nameLen = Le16(h + 28), extraLen = Le16(h + 30), commentLen = Le16(h + 32);
        var.resize(nameLen + extraLen);
        if (!ReadAt(s, at + kCentralFixed, var.data(), var.size())) return !out->empty();
        ZipEntry e = EntryFrom(h, var.data(), nameLen);
        ApplyZip64Extra(&e, var.data() + nameLen, extraLen);
        out->push_back(std::move(e));
        at += kCentralFixed + nameLen + extraLen + commentLen;
    }
    return true;
}

// Where the end record begins, searched backwards over the last 64 KiB.
bool FindEnd(const ZipSource& s, uint64_t* endPos, uint8_t rec[kEndFixed]) {
    if (s.size < kEndFixed) return false;
    const uint64_t span = std::min<uint64_t>(s.size, kEndFixed + kMaxComment);
    std::vector<uint8_t> tail(span);
    const uint64_t base = s.size - span;
    if (!ReadAt(s, base, tail.data(), tail.size())) return false;
    for (size_t i = span - kEndFixed + 1; i-- > 0;) {
        if (Le32(tail.data() + i) != kEndSig) continue;
        // The comment must reach exactly to the end, or this is a stray signature.
        if (Le16(tail.data() + i + 20) != span - i - kEndFixed) continue;
        std::copy(tail.begin() + i, tail.begin() + i + kEndFixed, rec);
        *endPos = base + i;
        return true;
    }
    // An archive whose comment was cut: the last signature there is.
    for (size_t i = span - kEndFixed + 1; i-- > 0;) {
        if (Le32(tail.data() + i) != kEndSig) continue;
        std::copy(tail.begin() + i, tail.begin() + i + kEndFixed, rec);
        *endPos = base + i;
        return true;
    }
    return false;
}

bool ReadThroughEnd(const ZipSource& s, std::vector<ZipEntry>* out) {
    uint64_t endPos;
    uint8_t end[kEndFixed];
    if (!FindEnd(s, &endPos, end)) return false;
    uint64_t count = Le16(end + 10), size = Le32(end + 12), offset = Le32(end + 16);
    uint8_t loc[kLocatorSize], z[kZip64EndFixed];
    if (endPos >= kLocatorSize && ReadAt(s, endPos - kLocatorSize, loc, kLocatorSize) &&
        Le32(loc) == kZip64LocatorSig) {
        const uint64_t z64 = Le64(loc + 8);
        if (ReadAt(s, z64, z, kZip64EndFixed) && Le32(z) == kZip64EndSig) {
            count = Le64(z + 32);
            size = Le64(z + 40);
            offset = Le64(z + 48);
        }
    }
    if (count == 0) return true;
    // Data put in front of the archive (a self-extractor) moves every offset;
    // the directory then ends where the end record (or ZIP64 record) begins.
    uint8_t sig[4];
    if (!ReadAt(s, offset, sig, 4) || Le32(sig) != kCentralSig) {
        uint64_t dirEnd = endPos;
        if (endPos >= kLocatorSize && Le32(loc) == kZip64LocatorSig && Le32(z) == kZip64EndSig)
            dirEnd = Le64(loc + 8);
        if (size > dirEnd) return false;
        offset = dirEnd - size;
    }
    return ReadDirectoryAt(s, offset, size, count, out);
}

// No end record: every central-directory signature in the scanned part.
void Scan(const ZipSource& s, std::vector<ZipEntry>* out) {
    uint64_t start = 0;
    if (s.size > kSmallArchive) {
        const uint64_t at = static_cast<uint64_t>(std::llround(static_cast<double>(s.size) * 0.95));
        start = at / kBlock * kBlock;
    }
    std::vector<uint8_t> buf(kBlock);
    uint64_t bufPos = 0;
    size_t bufLen = 0;
    auto byteAt = [&](uint64_t pos, uint8_t* b) {
        if (pos < bufPos || pos >= bufPos + bufLen) {
            bufPos = pos / kBlock * kBlock;
            bufLen = s.read(s.context, bufPos, buf.data(), kBlock);
            if (pos >= bufPos + bufLen) return false;
        }
        *b = buf[pos - bufPos];
        return true;
    };
    static constexpr uint8_t kSig[4] = {'P', 'K', 1, 2};
    uint8_t h[kCentralFixed] = {'P', 'K', 1, 2};
    uint8_t name[kZipNameShown];
    uint64_t pos = start;
    size_t matched = 0;
    uint8_t b;
    while (pos < s.size && out->size() < kZipMaxEntries && byteAt(pos, &b)) {
        ++pos;
        if (b != kSig[matched]) {
            // The byte that broke the match may begin the next one.
            matched = b == kSig[0] ? 1 : 0;
            continue;
        }
        if (++matched < 4) continue;
        matched = 0;
        size_t got = 4;
        while (got < kCentralFixed && byteAt(pos, &h[got])) {
            ++pos;
            ++got;
        }
        if (got < kCentralFixed) break;
        const size_t nameLen = Le16(h + 28);
        size_t kept = 0;
        for (size_t i = 0; i < nameLen && byteAt(pos, &b); ++i, ++pos)
            if (kept < kZipNameShown) name[kept++] = b;
        out->push_back(EntryFrom(h, name, kept));
    }
}

}  // namespace

std::vector<ZipEntry> ReadZipDirectory(const ZipSource& source) {
    std::vector<ZipEntry> entries;
    if (source.read == nullptr) return entries;
    if (!ReadThroughEnd(source, &entries)) {
        entries.clear();
        Scan(source, &entries);
    }
    return entries;
}
