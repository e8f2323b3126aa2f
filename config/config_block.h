// Configuration block: the 1180 bytes of settings carried inside the kobalin
// executable (and, in the same layout, the file KOCFG.DAT).
//
// The block is one initialised, writable data object of the program that
// begins with the length byte 8 and the signature; kopatch finds it by the
// signature and overwrites it in the executable file. At run time every field
// is read through a volatile view, so a block patched into the file takes
// effect at the next start. The command line and the environment change
// fields in memory only. Numbers are little-endian; a text[n] field is a
// length byte followed by n character positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int kConfigBlockSize = 1180;
constexpr int kSignatureLength = 8;

// Field offsets from the first byte of the block.
enum ConfigOffset : uint16_t {
    CfgSignatureLength = 0,
    CfgSignature = 1,
    CfgReserved9 = 9,      // 57 bytes
    CfgComPort = 66,       // word, port 1-5
    CfgComSpeed = 68,      // word, bit/s
    CfgFlowControl = 70,   // byte, 0 none, 1 CTS, 2 XON/XOFF
    CfgLockSpeed = 71,     // word
    CfgInBufSize = 73,     // word
    CfgOutBufSize = 75,    // word
    CfgWorkPath = 77,      // text[128]
    CfgDorinfoPath = 206,  // text[128]
    CfgNotRead335 = 335,
    CfgTurboAllowed = 336,
    CfgPageAllowed = 337,
    CfgNotRead338 = 338,
    CfgDszLogEnabled = 339,
    CfgNotRead340 = 340,
    CfgNotRead341 = 341,
    CfgBigBlockAllowed = 342,
    CfgExitDelay = 343,
    CfgResumeReceive = 344,
    CfgResumeSend = 345,
    CfgTallScreen = 346,
    CfgNotRead347 = 347,
    CfgStartMonochrome = 348,
    CfgSoundChatReceived = 349,
    CfgSoundChatTyped = 350,
    CfgSoundPage = 351,
    CfgSoundStart = 352,
    CfgSoundEnd = 353,
    CfgSoundError = 354,
    CfgSdosBufferSize = 355,  // word
    CfgSdosCopyBlock = 357,   // word
    CfgSdosMaxDelete = 359,   // word
    CfgSdosFancyDir = 361,
    CfgSdosDirPaged = 362,
    CfgSdosDirWide = 363,
    CfgSdosDirTimes = 364,
    CfgSdosPromptPath = 365,
    CfgColourChatReceived = 366,
    CfgColourChatTyped = 367,
    CfgColourFrame = 368,
    CfgColourScreenBack = 369,
    CfgColourTitle = 370,
    CfgColourTitleBack = 371,
    CfgColourCursorMark = 372,
    CfgColourList1 = 373,
    CfgColourList2 = 374,
    CfgColourStatusLabels = 375,
    CfgColourStatusValues = 376,
    CfgColourStartText = 377,
    CfgColourTimeout = 378,
    CfgColourSdosPrompt = 379,
    CfgColourSdosTyped = 380,
    CfgColourSdosOutput = 381,
    CfgColourTrivia1 = 382,
    CfgColourTrivia2 = 383,
    CfgColourTrivia3 = 384,
    CfgColourChatActivity = 385,
    CfgColourPageActivity = 386,
    CfgColourFdStats1 = 387,
    CfgColourFdStats2 = 388,
    CfgColourFdHistory1 = 389,
    CfgColourFdHistory2 = 390,
    CfgColourMailMenu = 391,
    CfgColourMsgLabels = 392,
    CfgColourMsgValues = 393,
    CfgColourMsgSeparator = 394,
    CfgColourMsgText = 395,
    CfgNotRead396 = 396,  // 32 bytes
    CfgNotRead428 = 428,
    CfgArchiveExtensions = 429,  // ten text[3], not read
    CfgFrontDoorPath = 469,      // text[128]
    CfgMailAreaPaths = 598,      // three text[128]
    CfgMailAreaNames = 985,      // three text[20]
    CfgMailAreaTypes = 1048,     // three bytes
    CfgQxBasePath = 1051,        // text[128]
};

// The block as it is in memory now (volatile view: never folded).
volatile uint8_t* ConfigBytes();
// Copies the defaults stored in the executable back into memory (tests).
void ConfigRestoreDefaults();
// The 1180 default bytes, as built into the program.
void ConfigDefaultBytes(uint8_t out[kConfigBlockSize]);

uint8_t CfgByte(uint16_t offset);
uint16_t CfgWord(uint16_t offset);
std::string CfgText(uint16_t offset, int maxLen);
void CfgSetByte(uint16_t offset, uint8_t value);
void CfgSetWord(uint16_t offset, uint16_t value);
// Stores a text, cut to maxLen characters.
void CfgSetText(uint16_t offset, int maxLen, std::string_view text);

// Named reads of the fields most Parts use.
inline uint16_t ComPort() {
    return CfgWord(CfgComPort);
}
inline uint16_t ComSpeed() {
    return CfgWord(CfgComSpeed);
}
inline uint16_t LockSpeed() {
    return CfgWord(CfgLockSpeed);
}
inline uint16_t InBufSize() {
    return CfgWord(CfgInBufSize);
}
inline uint16_t OutBufSize() {
    return CfgWord(CfgOutBufSize);
}
inline std::string WorkPath() {
    return CfgText(CfgWorkPath, 128);
}
inline std::string DorinfoPath() {
    return CfgText(CfgDorinfoPath, 128);
}
inline bool TurboAllowed() {
    return CfgByte(CfgTurboAllowed) != 0;
}
inline bool PageAllowed() {
    return CfgByte(CfgPageAllowed) != 0;
}
inline bool DszLogEnabled() {
    return CfgByte(CfgDszLogEnabled) != 0;
}
inline bool BigBlockAllowed() {
    return CfgByte(CfgBigBlockAllowed) != 0;
}
inline uint8_t ExitDelay() {
    return CfgByte(CfgExitDelay);
}
inline bool ResumeReceive() {
    return CfgByte(CfgResumeReceive) != 0;
}
inline bool ResumeSend() {
    return CfgByte(CfgResumeSend) != 0;
}
inline bool TallScreen() {
    return CfgByte(CfgTallScreen) != 0;
}
inline bool StartMonochrome() {
    return CfgByte(CfgStartMonochrome) != 0;
}
inline uint8_t FlowControl() {
    return CfgByte(CfgFlowControl);
}

// Where a field of the block is seen as what: the layout that kopatch and
// kocfg walk. The entries lie in offset order and cover every byte once.
enum ConfigFieldKind : uint8_t {
    FieldByte,  // `count` unsigned bytes
    FieldWord,  // `count` little-endian unsigned 16-bit words
    FieldText,  // `count` text[textLen] entries (length byte + textLen positions)
    FieldRaw,   // bytes with no meaning to the program (reserved, not read)
};

struct ConfigField {
    const char* name;
    uint16_t offset;
    ConfigFieldKind kind;
    uint16_t size;    // bytes of the whole field
    uint8_t count;    // elements (texts, bytes or words); 1 for a single value
    uint8_t textLen;  // n of text[n]; 0 for other kinds
};

inline constexpr ConfigField kConfigFields[] = {
    {"SignatureLength", CfgSignatureLength, FieldByte, 1, 1, 0},
    {"Signature", CfgSignature, FieldRaw, 8, 8, 0},
    {"Reserved9", CfgReserved9, FieldRaw, 57, 57, 0},
    {"ComPort", CfgComPort, FieldWord, 2, 1, 0},
    {"ComSpeed", CfgComSpeed, FieldWord, 2, 1, 0},
    {"FlowControl", CfgFlowControl, FieldByte, 1, 1, 0},
    {"LockSpeed", CfgLockSpeed, FieldWord, 2, 1, 0},
    {"InBufSize", CfgInBufSize, FieldWord, 2, 1, 0},
    {"OutBufSize", CfgOutBufSize, FieldWord, 2, 1, 0},
    {"WorkPath", CfgWorkPath, FieldText, 129, 1, 128},
    {"DorinfoPath", CfgDorinfoPath, FieldText, 129, 1, 128},
    {"NotRead335", CfgNotRead335, FieldRaw, 1, 1, 0},
    {"TurboAllowed", CfgTurboAllowed, FieldByte, 1, 1, 0},
    {"PageAllowed", CfgPageAllowed, FieldByte, 1, 1, 0},
    {"NotRead338", CfgNotRead338, FieldRaw, 1, 1, 0},
    {"DszLogEnabled", CfgDszLogEnabled, FieldByte, 1, 1, 0},
    {"NotRead340", CfgNotRead340, FieldRaw, 1, 1, 0},
    {"NotRead341", CfgNotRead341, FieldRaw, 1, 1, 0},
    {"BigBlockAllowed", CfgBigBlockAllowed, FieldByte, 1, 1, 0},
    {"ExitDelay", CfgExitDelay, FieldByte, 1, 1, 0},
    {"ResumeReceive", CfgResumeReceive, FieldByte, 1, 1, 0},
    {"ResumeSend", CfgResumeSend, FieldByte, 1, 1, 0},
    {"TallScreen", CfgTallScreen, FieldByte, 1, 1, 0},
    {"NotRead347", CfgNotRead347, FieldRaw, 1, 1, 0},
    {"StartMonochrome", CfgStartMonochrome, FieldByte, 1, 1, 0},
    {"SoundChatReceived", CfgSoundChatReceived, FieldByte, 1, 1, 0},
    {"SoundChatTyped", CfgSoundChatTyped, FieldByte, 1, 1, 0},
    {"SoundPage", CfgSoundPage, FieldByte, 1, 1, 0},
    {"SoundStart", CfgSoundStart, FieldByte, 1, 1, 0},
    {"SoundEnd", CfgSoundEnd, FieldByte, 1, 1, 0},
    {"SoundError", CfgSoundError, FieldByte, 1, 1, 0},
    {"SdosBufferSize", CfgSdosBufferSize, FieldWord, 2, 1, 0},
    {"SdosCopyBlock", CfgSdosCopyBlock, FieldWord, 2, 1, 0},
    {"SdosMaxDelete", CfgSdosMaxDelete, FieldWord, 2, 1, 0},
    {"SdosFancyDir", CfgSdosFancyDir, FieldByte, 1, 1, 0},
    {"SdosDirPaged", CfgSdosDirPaged, FieldByte, 1, 1, 0},
    {"SdosDirWide", CfgSdosDirWide, FieldByte, 1, 1, 0},
    {"SdosDirTimes", CfgSdosDirTimes, FieldByte, 1, 1, 0},
    {"SdosPromptPath", CfgSdosPromptPath, FieldByte, 1, 1, 0},
    {"ColourChatReceived", CfgColourChatReceived, FieldByte, 1, 1, 0},
    {"ColourChatTyped", CfgColourChatTyped, FieldByte, 1, 1, 0},
    {"ColourFrame", CfgColourFrame, FieldByte, 1, 1, 0},
    {"ColourScreenBack", CfgColourScreenBack, FieldByte, 1, 1, 0},
    {"ColourTitle", CfgColourTitle, FieldByte, 1, 1, 0},
    {"ColourTitleBack", CfgColourTitleBack, FieldByte, 1, 1, 0},
    {"ColourCursorMark", CfgColourCursorMark, FieldByte, 1, 1, 0},
    {"ColourList1", CfgColourList1, FieldByte, 1, 1, 0},
    {"ColourList2", CfgColourList2, FieldByte, 1, 1, 0},
    {"ColourStatusLabels", CfgColourStatusLabels, FieldByte, 1, 1, 0},
    {"ColourStatusValues", CfgColourStatusValues, FieldByte, 1, 1, 0},
    {"ColourStartText", CfgColourStartText, FieldByte, 1, 1, 0},
    {"ColourTimeout", CfgColourTimeout, FieldByte, 1, 1, 0},
    {"ColourSdosPrompt", CfgColourSdosPrompt, FieldByte, 1, 1, 0},
    {"ColourSdosTyped", CfgColourSdosTyped, FieldByte, 1, 1, 0},
    {"ColourSdosOutput", CfgColourSdosOutput, FieldByte, 1, 1, 0},
    {"ColourTrivia1", CfgColourTrivia1, FieldByte, 1, 1, 0},
    {"ColourTrivia2", CfgColourTrivia2, FieldByte, 1, 1, 0},
    {"ColourTrivia3", CfgColourTrivia3, FieldByte, 1, 1, 0},
    {"ColourChatActivity", CfgColourChatActivity, FieldByte, 1, 1, 0},
    {"ColourPageActivity", CfgColourPageActivity, FieldByte, 1, 1, 0},
    {"ColourFdStats1", CfgColourFdStats1, FieldByte, 1, 1, 0},
    {"ColourFdStats2", CfgColourFdStats2, FieldByte, 1, 1, 0},
    {"ColourFdHistory1", CfgColourFdHistory1, FieldByte, 1, 1, 0},
    {"ColourFdHistory2", CfgColourFdHistory2, FieldByte, 1, 1, 0},
    {"ColourMailMenu", CfgColourMailMenu, FieldByte, 1, 1, 0},
    {"ColourMsgLabels", CfgColourMsgLabels, FieldByte, 1, 1, 0},
    {"ColourMsgValues", CfgColourMsgValues, FieldByte, 1, 1, 0},
    {"ColourMsgSeparator", CfgColourMsgSeparator, FieldByte, 1, 1, 0},
    {"ColourMsgText", CfgColourMsgText, FieldByte, 1, 1, 0},
    {"NotRead396", CfgNotRead396, FieldRaw, 32, 32, 0},
    {"NotRead428", CfgNotRead428, FieldRaw, 1, 1, 0},
    {"ArchiveExtensions", CfgArchiveExtensions, FieldText, 40, 10, 3},
    {"FrontDoorPath", CfgFrontDoorPath, FieldText, 129, 1, 128},
    {"MailAreaPaths", CfgMailAreaPaths, FieldText, 387, 3, 128},
    {"MailAreaNames", CfgMailAreaNames, FieldText, 63, 3, 20},
    {"MailAreaTypes", CfgMailAreaTypes, FieldByte, 3, 3, 0},
    {"QxBasePath", CfgQxBasePath, FieldText, 129, 1, 128},
};
inline constexpr int kConfigFieldCount = sizeof(kConfigFields) / sizeof(kConfigFields[0]);

// The table lies in offset order, gapless, its sizes agree with the kinds, and
// it ends at the last byte of the block.
constexpr bool ConfigFieldsCoverBlock() {
    int next = 0;
    for (const ConfigField& f : kConfigFields) {
        if (f.offset != next || f.count == 0) return false;
        int expect = f.kind == FieldByte   ? f.count
                     : f.kind == FieldWord ? 2 * f.count
                     : f.kind == FieldText ? f.count * (f.textLen + 1)
                                           : f.count;
        if (f.size != expect) return false;
        next += f.size;
    }
    return next == kConfigBlockSize;
}
static_assert(ConfigFieldsCoverBlock(), "configuration field table must cover the block");

// Field of the table by name (exact), nullptr when there is none.
const ConfigField* FindConfigField(std::string_view name);
