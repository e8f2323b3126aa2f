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
    CfgComPort = 66,           // word, port 1-5
    CfgComSpeed = 68,          // word, bit/s
    CfgFlowControl = 70,       // byte, 0 none, 1 CTS, 2 XON/XOFF
    CfgLockSpeed = 71,         // word
    CfgInBufSize = 73,         // word
    CfgOutBufSize = 75,        // word
    CfgWorkPath = 77,          // text[128]
    CfgDorinfoPath = 206,      // text[128]
    CfgTurboAllowed = 336,
    CfgPageAllowed = 337,
    CfgDszLogEnabled = 339,
    CfgBigBlockAllowed = 342,
    CfgExitDelay = 343,
    CfgResumeReceive = 344,
    CfgResumeSend = 345,
    CfgTallScreen = 346,
    CfgStartMonochrome = 348,
    CfgSoundChatReceived = 349,
    CfgSoundChatTyped = 350,
    CfgSoundPage = 351,
    CfgSoundStart = 352,
    CfgSoundEnd = 353,
    CfgSoundError = 354,
    CfgSdosBufferSize = 355,   // word
    CfgSdosCopyBlock = 357,    // word
    CfgSdosMaxDelete = 359,    // word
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
    CfgFrontDoorPath = 469,    // text[128]
    CfgMailAreaPaths = 598,    // three text[128]
    CfgMailAreaNames = 985,    // three text[20]
    CfgMailAreaTypes = 1048,   // three bytes
    CfgQxBasePath = 1051,      // text[128]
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
inline uint16_t ComPort() { return CfgWord(CfgComPort); }
inline uint16_t ComSpeed() { return CfgWord(CfgComSpeed); }
inline uint16_t LockSpeed() { return CfgWord(CfgLockSpeed); }
inline uint16_t InBufSize() { return CfgWord(CfgInBufSize); }
inline uint16_t OutBufSize() { return CfgWord(CfgOutBufSize); }
inline std::string WorkPath() { return CfgText(CfgWorkPath, 128); }
inline std::string DorinfoPath() { return CfgText(CfgDorinfoPath, 128); }
inline bool TurboAllowed() { return CfgByte(CfgTurboAllowed) != 0; }
inline bool PageAllowed() { return CfgByte(CfgPageAllowed) != 0; }
inline bool DszLogEnabled() { return CfgByte(CfgDszLogEnabled) != 0; }
inline bool BigBlockAllowed() { return CfgByte(CfgBigBlockAllowed) != 0; }
inline uint8_t ExitDelay() { return CfgByte(CfgExitDelay); }
inline bool ResumeReceive() { return CfgByte(CfgResumeReceive) != 0; }
inline bool ResumeSend() { return CfgByte(CfgResumeSend) != 0; }
inline bool TallScreen() { return CfgByte(CfgTallScreen) != 0; }
