#include "config/config_block.h"

#include <cstring>

namespace {

// The array is wrapped in a struct because a function cannot return a bare array by value.
struct BlockImage {
    uint8_t bytes[kConfigBlockSize];
};

// One default of a byte or word field.
struct DefaultValue {
    uint16_t offset;
    uint16_t value;
    bool word;
};

// Fields not listed here stay 0, since the block starts out zeroed. A value above 255 needs word
// set to true, or its high byte is dropped.
constexpr DefaultValue kDefaults[] = {
    {CfgSignatureLength, kSignatureLength, false},
    {CfgComPort, 1, true},
    {CfgComSpeed, 2400, true},
    {CfgInBufSize, 6144, true},
    {CfgOutBufSize, 512, true},
    {CfgTurboAllowed, 1, false},
    {CfgPageAllowed, 1, false},
    {CfgNotRead341, 1, false},
    {CfgBigBlockAllowed, 1, false},
    {CfgExitDelay, 2, false},
    {CfgResumeReceive, 1, false},
    {CfgResumeSend, 1, false},
    {CfgSdosBufferSize, 3584, true},
    {CfgSdosCopyBlock, 256, true},
    {CfgSdosMaxDelete, 10, true},
    {CfgSdosFancyDir, 1, false},
    {CfgSdosDirPaged, 1, false},
    {CfgSdosDirTimes, 1, false},
    {CfgSdosPromptPath, 1, false},
    {CfgColourChatReceived, 3, false},
    {CfgColourChatTyped, 2, false},
    {CfgColourFrame, 15, false},
    {CfgColourScreenBack, 1, false},
    {CfgColourTitle, 0, false},
    {CfgColourTitleBack, 7, false},
    {CfgColourCursorMark, 15, false},
    {CfgColourList1, 11, false},
    {CfgColourList2, 7, false},
    {CfgColourStatusLabels, 3, false},
    {CfgColourStatusValues, 15, false},
    {CfgColourStartText, 15, false},
    {CfgColourTimeout, 7, false},
    {CfgColourSdosPrompt, 7, false},
    {CfgColourSdosTyped, 15, false},
    {CfgColourSdosOutput, 7, false},
    {CfgColourTrivia1, 11, false},
    {CfgColourTrivia2, 7, false},
    {CfgColourTrivia3, 15, false},
    {CfgColourChatActivity, 141, false},
    {CfgColourPageActivity, 141, false},
    {CfgColourFdStats1, 7, false},
    {CfgColourFdStats2, 15, false},
    {CfgColourFdHistory1, 11, false},
    {CfgColourFdHistory2, 7, false},
    {CfgColourMailMenu, 7, false},
    {CfgColourMsgLabels, 11, false},
    {CfgColourMsgValues, 15, false},
    {CfgColourMsgSeparator, 2, false},
    {CfgColourMsgText, 7, false},
    {CfgNotRead428, 10, false},
};

// Evaluated by the compiler only: its texts never reach the executable except
// as the bytes of the block itself, so the signature occurs exactly once.
constexpr BlockImage MakeDefaultBlock() {
    BlockImage b{};
    const char signature[] = "KTVQ9CBM";
    for (int i = 0; i < kSignatureLength; ++i) b.bytes[CfgSignature + i] = signature[i];
    for (const DefaultValue& d : kDefaults) {
        // Words are stored low byte first: 6144 is 0x1800 and becomes 0x00, 0x18. CfgWord and
        // CfgSetWord rely on the same order.
        b.bytes[d.offset] = d.value & 0xFF;
        if (d.word) b.bytes[d.offset + 1] = d.value >> 8;
    }
    const char archives[] = "ZIPZOOPAKLZHARCARJ";
    for (int i = 0; i < 6; ++i) {
        // Each slot takes four bytes, a length of 3 and three letters: for i = 2 the slot starts 8
        // bytes in and takes letters 6 to 8, "PAK".
        int at = CfgArchiveExtensions + 4 * i;
        b.bytes[at] = 3;
        for (int k = 0; k < 3; ++k) b.bytes[at + 1 + k] = archives[3 * i + k];
    }
    return b;
}

}  // namespace

// The block kopatch overwrites in the executable file: writable, initialised
// data that the linker keeps, with external linkage so nothing folds it.
extern "C" {
// constinit turns an initialiser the compiler cannot evaluate into an error, so the bytes are in
// the file itself and not filled in at start-up.
__attribute__((used)) constinit BlockImage KobalinConfigBlock = MakeDefaultBlock();
}

namespace {

// The block as loaded, captured before the first change in memory.
struct LoadedBlock {
    uint8_t bytes[kConfigBlockSize] = {};
    bool taken = false;
};
LoadedBlock Loaded;

// Volatile forces real memory reads; otherwise the compiler could use the defaults it knows and
// miss values patched into the file.
volatile uint8_t* View() {
    return KobalinConfigBlock.bytes;
}

void TakeLoaded() {
    if (Loaded.taken) return;
    volatile uint8_t* v = View();
    for (int i = 0; i < kConfigBlockSize; ++i) Loaded.bytes[i] = v[i];
    Loaded.taken = true;
}

}  // namespace

volatile uint8_t* ConfigBytes() {
    TakeLoaded();
    return View();
}

void ConfigRestoreDefaults() {
    volatile uint8_t* v = ConfigBytes();
    for (int i = 0; i < kConfigBlockSize; ++i) v[i] = Loaded.bytes[i];
}

void ConfigDefaultBytes(uint8_t out[kConfigBlockSize]) {
    TakeLoaded();
    std::memcpy(out, Loaded.bytes, kConfigBlockSize);
}

uint8_t CfgByte(uint16_t offset) {
    if (offset >= kConfigBlockSize) return 0;
    return ConfigBytes()[offset];
}

uint16_t CfgWord(uint16_t offset) {
    // The sum is computed as int, so offset 65535 does not wrap round to 0 and pass the test.
    if (offset + 1 >= kConfigBlockSize) return 0;
    volatile uint8_t* v = ConfigBytes();
    return static_cast<uint16_t>(v[offset] | (v[offset + 1] << 8));
}

std::string CfgText(uint16_t offset, int maxLen) {
    // A text field is a length byte followed by maxLen characters, so its last byte lies at offset
    // + maxLen.
    if (maxLen < 0 || offset + maxLen >= kConfigBlockSize) return {};
    volatile uint8_t* v = ConfigBytes();
    int len = v[offset];
    if (len > maxLen) len = maxLen;  // a patched block may claim more than the field holds
    std::string s(len, '\0');
    for (int i = 0; i < len; ++i) s[i] = static_cast<char>(v[offset + 1 + i]);
    return s;
}

void CfgSetByte(uint16_t offset, uint8_t value) {
    if (offset < kConfigBlockSize) ConfigBytes()[offset] = value;
}

void CfgSetWord(uint16_t offset, uint16_t value) {
    if (offset + 1 >= kConfigBlockSize) return;
    volatile uint8_t* v = ConfigBytes();
    v[offset] = value & 0xFF;
    v[offset + 1] = value >> 8;
}

void CfgSetText(uint16_t offset, int maxLen, std::string_view text) {
    if (maxLen < 0 || offset + maxLen >= kConfigBlockSize) return;
    volatile uint8_t* v = ConfigBytes();
    int len = static_cast<int>(text.size() < static_cast<size_t>(maxLen) ? text.size() : maxLen);
    v[offset] = static_cast<uint8_t>(len);
    // Runs over the whole field, not just the text, so nothing of a longer earlier value remains:
    // "AB" in a field of 8 is followed by six zeros.
    for (int i = 0; i < maxLen; ++i)
        v[offset + 1 + i] = i < len ? static_cast<uint8_t>(text[i]) : 0;
}

// Names must match exactly, case included. The result points into kConfigFields, or is null when
// no name fits.
const ConfigField* FindConfigField(std::string_view name) {
    for (const ConfigField& f : kConfigFields)
        if (name == f.name) return &f;
    return nullptr;
}
