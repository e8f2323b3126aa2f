#include "games/game_input.h"

#include "tests/support/games.h"

namespace {

using games_test::GameTest;

TEST(GameInputNumberTest, DecimalsOrZero) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"2000", 2000},    {"0", 0},          {"-5", -5},
        {"+7", 7},         {"", 0},           {"12x", 0},
        {" 12", 0},        {"12 ", 0},        {"2147483647", 2147483647},
        {"2147483648", 0}, {"9999999999", 0}, {"abc", 0},
        {"--1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GameInputNumber(c.text), c.value) << c.text;
}

TEST_F(GameTest, InputKeepsTenCharactersAndShowsEveryOne) {
    std::string input;
    for (char c : std::string("12345678901")) GameInputKey(&input, 10, static_cast<uint8_t>(c), 14);
    EXPECT_EQ(input, "1234567890");
    EXPECT_EQ(support::WorkRow(1), "12345678901_");
    EXPECT_EQ(support::WorkCell(1, 1).attr & 0x0F, 14);
    EXPECT_EQ(support::WorkCell(12, 1).attr & 0x0F, CfgByte(CfgColourCursorMark));
    GameInputKey(&input, 10, kKeyBackspace, 14);
    EXPECT_EQ(input, "123456789");
    EXPECT_EQ(support::WorkRow(1), "1234567890_");
}

}  // namespace
