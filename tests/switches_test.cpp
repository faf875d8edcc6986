// Show that the switches set the two settings from exactly two hex digits,
// in either case, the last one for a setting winning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings.h"
#include "switches.h"

TEST(Char2hex, DigitsOfEitherCaseAndNothingElse) {
    // 0xFF marks a non-digit. The rows include the characters just outside each digit range, and
    // '\xB0', '\xC1' and '\xE1' are '0', 'A' and 'a' with the top bit set, so masking that bit off
    // would fail.
    const std::pair<char, int> cases[] = {
        {'0', 0},    {'9', 9},     {'A', 10},      {'F', 15},      {'a', 10},      {'f', 15},
        {'g', 0xFF}, {'G', 0xFF},  {'/', 0xFF},    {':', 0xFF},    {'@', 0xFF},    {'`', 0xFF},
        {'x', 0xFF}, {'\0', 0xFF}, {'\x80', 0xFF}, {'\xC1', 0xFF}, {'\xE1', 0xFF}, {'\xB0', 0xFF},
    };
    for (auto [c, v] : cases) EXPECT_EQ(char2hex(c), v) << int(c);
}

TEST(Hexpair2byte, HighDigitFirst) {
    EXPECT_EQ(hexpair2byte("82"), 0x82);
    EXPECT_EQ(hexpair2byte("0a"), 0x0A);
    EXPECT_EQ(hexpair2byte("fF"), 0xFF);
    EXPECT_EQ(hexpair2byte("00"), 0x00);
    EXPECT_EQ(hexpair2byte("41junk"), 0x41);
}

struct switch_case {
    std::vector<std::string> sw;
    int esc;
    int min;
};

TEST(ApplySwitches, SetsTheSettings) {
    // The byte is read as signed 8-bit for the minimum but not for the escape code: "/M80" gives
    // 128 - 256 = -128, while "/Eff" stays 0xFF.
    const switch_case cases[] = {
        {{}, 0x82, 5},
        {{"/M08"}, 0x82, 8},
        {{"/e41"}, 0x41, 5},
        {{"/m0a"}, 0x82, 10},
        {{"/Eff"}, 0xFF, 5},
        {{"/E82ABC"}, 0x82, 5},
        {{"/M0812"}, 0x82, 8},
        {{"/E41", "/E42"}, 0x42, 5},
        {{"/M7F"}, 0x82, 127},
        {{"/M80"}, 0x82, -128},
        {{"/MFF"}, 0x82, -1},
        {{"/E00", "/M00"}, 0x00, 0},
        {{"/M10", "/E5c", "/m03"}, 0x5C, 3},
    };
    for (const auto& c : cases) {
        // Both settings are globals, so each case resets them, or a switch from the previous case
        // would leak in.
        esc_code = 0x82;
        min_len = 5;
        std::vector<std::string> args = {"kavro", "STR.LST", "PROG.EXE"};
        args.insert(args.end(), c.sw.begin(), c.sw.end());
        std::vector<char*> argv;
        // Pointers are taken only after the insert, which may reallocate and move the strings.
        for (auto& a : args) argv.push_back(a.data());
        apply_switches(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(esc_code, c.esc) << testing::PrintToString(c.sw);
        EXPECT_EQ(min_len, c.min) << testing::PrintToString(c.sw);
    }
    // Leaves the starting values for tests that run later in this process.
    esc_code = 0x82;
    min_len = 5;
}
