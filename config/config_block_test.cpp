/*
 * Checks the configuration block from two sides: raw bytes at fixed numeric offsets, and the same
 * bytes seen through the accessors and the field table. Offsets and defaults are written out here
 * a second time, so a moved field or a changed default shows up as a failure. The block in memory
 * is shared by the whole test program, so the tests that use it restore the defaults first, and
 * those that change it restore them again at the end.
 */
#include "config/config_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Expected {
    uint16_t offset;
    uint16_t value;
    int size;  // 1 or 2
};

// The defaults as the block's layout gives them; every byte not named is 0.
constexpr Expected kExpected[] = {
    {0, 8, 1},    {66, 1, 2},     {68, 2400, 2}, {70, 0, 1},   {71, 0, 2},    {73, 6144, 2},
    {75, 512, 2}, {77, 0, 1},     {206, 0, 1},   {336, 1, 1},  {337, 1, 1},   {339, 0, 1},
    {341, 1, 1},  {342, 1, 1},    {343, 2, 1},   {344, 1, 1},  {345, 1, 1},   {346, 0, 1},
    {348, 0, 1},  {355, 3584, 2}, {357, 256, 2}, {359, 10, 2}, {361, 1, 1},   {362, 1, 1},
    {363, 0, 1},  {364, 1, 1},    {365, 1, 1},   {366, 3, 1},  {367, 2, 1},   {368, 15, 1},
    {369, 1, 1},  {370, 0, 1},    {371, 7, 1},   {372, 15, 1}, {373, 11, 1},  {374, 7, 1},
    {375, 3, 1},  {376, 15, 1},   {377, 15, 1},  {378, 7, 1},  {379, 7, 1},   {380, 15, 1},
    {381, 7, 1},  {382, 11, 1},   {383, 7, 1},   {384, 15, 1}, {385, 141, 1}, {386, 141, 1},
    {387, 7, 1},  {388, 15, 1},   {389, 11, 1},  {390, 7, 1},  {391, 7, 1},   {392, 11, 1},
    {393, 15, 1}, {394, 2, 1},    {395, 7, 1},   {428, 10, 1},
};

std::string Bytes(const uint8_t* p, int n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(ConfigBlock, DefaultBytesMatchTheLayout) {
    uint8_t b[kConfigBlockSize];
    ConfigDefaultBytes(b);
    uint8_t want[kConfigBlockSize] = {};
    for (const Expected& e : kExpected) {
        want[e.offset] = e.value & 0xFF;
        // Low byte first: 6144 is 0x1800, so offset 73 gets 0x00 and offset 74 gets 0x18.
        if (e.size == 2) want[e.offset + 1] = e.value >> 8;
    }
    // Offset 0 already holds the length 8 from kExpected, so the characters start at 1; no
    // terminator is copied.
    std::memcpy(want + 1, "KTVQ9CBM", 8);
    const char* ext[] = {"ZIP", "ZOO", "PAK", "LZH", "ARC", "ARJ"};
    // Each entry takes four bytes, a length and three characters: ARJ (i = 5) has its length at
    // 449 and its text at 450 to 452. The last four of the ten entries stay zero.
    for (int i = 0; i < 6; ++i) {
        want[429 + 4 * i] = 3;
        std::memcpy(want + 430 + 4 * i, ext[i], 3);
    }
    for (int i = 0; i < kConfigBlockSize; ++i) EXPECT_EQ(b[i], want[i]) << "offset " << i;
    EXPECT_EQ(Bytes(b + 1, 8), "KTVQ9CBM");
}

TEST(ConfigBlock, NamedReadsSeeTheDefaults) {
    ConfigRestoreDefaults();
    EXPECT_EQ(ComPort(), 1);
    EXPECT_EQ(ComSpeed(), 2400);
    EXPECT_EQ(InBufSize(), 6144);
    EXPECT_EQ(OutBufSize(), 512);
    EXPECT_EQ(ExitDelay(), 2);
    EXPECT_TRUE(TurboAllowed());
    EXPECT_TRUE(PageAllowed());
    EXPECT_FALSE(DszLogEnabled());
    EXPECT_EQ(WorkPath(), "");
    // One text of an array is reached by stepping over whole entries, length byte included; entry
    // 6 is the first unused one.
    EXPECT_EQ(CfgText(CfgArchiveExtensions + 4 * 5, 3), "ARJ");
    EXPECT_EQ(CfgText(CfgArchiveExtensions + 4 * 6, 3), "");
}

TEST(ConfigBlock, ChangesInMemoryAndRestore) {
    ConfigRestoreDefaults();
    CfgSetWord(CfgComSpeed, 57600);
    // The length byte is at 77 and the characters at 78 to 205; a 129th character would land on
    // 206, the length byte of DorinfoPath.
    CfgSetText(CfgWorkPath, 128, std::string(200, 'A'));
    EXPECT_EQ(ComSpeed(), 57600);
    EXPECT_EQ(ConfigBytes()[CfgComSpeed], 0x00);
    EXPECT_EQ(ConfigBytes()[CfgComSpeed + 1], 0xE1);
    EXPECT_EQ(WorkPath(), std::string(128, 'A'));  // cut to the field
    EXPECT_EQ(ConfigBytes()[CfgDorinfoPath], 0);   // the next field is untouched
    ConfigRestoreDefaults();
    EXPECT_EQ(ComSpeed(), 2400);
    EXPECT_EQ(WorkPath(), "");
}

TEST(ConfigBlock, TextLengthBeyondItsFieldIsCut) {
    ConfigRestoreDefaults();
    // A patched block may carry any length byte.
    ConfigBytes()[CfgMailAreaNames] = 200;
    // The length byte says 200, but the 20 passed in is the limit; without it the read would run
    // through the following fields and past the end of the block.
    EXPECT_EQ(CfgText(CfgMailAreaNames, 20).size(), 20u);
    ConfigRestoreDefaults();
}

TEST(ConfigBlock, FieldTableNamesAndKinds) {
    static_assert(ConfigFieldsCoverBlock());
    struct Case {
        const char* name;
        uint16_t offset;
        ConfigFieldKind kind;
        uint16_t size;
    };
    const Case cases[] = {
        {"ComPort", 66, FieldWord, 2},
        {"FlowControl", 70, FieldByte, 1},
        {"WorkPath", 77, FieldText, 129},
        {"DorinfoPath", 206, FieldText, 129},
        {"ExitDelay", 343, FieldByte, 1},
        {"ColourMsgText", 395, FieldByte, 1},
        {"ArchiveExtensions", 429, FieldText, 40},
        {"MailAreaPaths", 598, FieldText, 387},
        {"MailAreaNames", 985, FieldText, 63},
        {"MailAreaTypes", 1048, FieldByte, 3},
        {"QxBasePath", 1051, FieldText, 129},
        {"Reserved9", 9, FieldRaw, 57},
    };
    for (const Case& c : cases) {
        const ConfigField* f = FindConfigField(c.name);
        // Asserts rather than expects, because the checks below dereference f.
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->offset, c.offset) << c.name;
        EXPECT_EQ(f->kind, c.kind) << c.name;
        EXPECT_EQ(f->size, c.size) << c.name;
    }
    EXPECT_EQ(FindConfigField("NoSuchField"), nullptr);
    // Names are unique, so kocfg can address every field by name.
    for (int i = 0; i < kConfigFieldCount; ++i)
        for (int k = i + 1; k < kConfigFieldCount; ++k)
            EXPECT_STRNE(kConfigFields[i].name, kConfigFields[k].name);
}

}  // namespace
