// Show that the scanner lists exactly the runs the rules accept, and that
// the same source gives the same lines however it is cut into blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "row_name.h"
#include "scan_check.h"
#include "scanner.h"

struct scan_case {
    std::string name;
    // May be negative: at -128 a one-byte run passes on length, yet the letter share still drops
    // "1".
    int16_t min;
    std::string src;
    std::vector<std::string> want;
};

// Takes a length because a plain conversion would stop at the NUL in the literal.
static std::string S(const char* p, size_t n) { return std::string(p, n); }
static std::string rep(char c, int n) { return std::string(n, c); }
static const std::string Z(1, '\0');
// The byte the tests pass as esc; in a wanted line it stands before the two hex digits of a
// control code.
static const std::string E = "\x82";

static std::string hex2(int b) {
    const char* hex = "0123456789ABCDEF";
    return {hex[b / 16], hex[b % 16]};
}

// A generated case's name, its words then what it varies. Appended, not
// a literal plus a string: g++ 12 for i686 sees an overlap in that that
// is not there (-Wrestrict).
static std::string named(const char* words, const std::string& what) {
    std::string n = words;
    n += what;
    return n;
}

static std::vector<scan_case> cases() {
    // Laid out by hand, one row per case; the formatter would break up
    // the split literals ("\x82" "09") and the rows.
    // clang-format off
    std::vector<scan_case> v = {
        {"one string", 5, Z + "Hello, world!" + Z, {"Hello, world!"}},
        {"too short", 5, Z + "abcd" + Z + "abcde" + Z, {"abcde"}},
        {"letter share", 5,
         Z + "ab123" + Z + "abc123" + Z + "abc1234" + Z + "abc12" + Z + "abcd12" +
             Z + "abcd123" + Z,
         {"abc12", "abcd12", "abcd123"}},
        {"half blanks is not enough", 5, Z + " 1 2 3 4 5" + Z, {}},
        {"letter range edges", 5,
         Z + "[\\]^_`" + Z + "{|}~0" + Z + "12345678" + Z + "@@@{{" + Z + "AAA{{" +
             Z + "     " + Z,
         {"[\\]^_`", "AAA{{", "     "}},
        {"z is a letter", 5, Z + "zzz{{" + Z, {"zzz{{"}},
        {"{ is not a letter", 5, Z + "zz{{{" + Z, {}},
        {"tab inside", 5, Z + "ab\tcd" + Z, {"ab" + E + "09cd"}},
        {"tab after one byte", 5, Z + "a\tbcdef" + Z, {"bcdef"}},
        {"tab after separator", 5, Z + "\tabcde" + Z, {"abcde"}},
        {"two tabs in a row", 5, Z + "abcdef\t\tghijk" + Z,
         {"abcdef" + E + "09", "ghijk"}},
        {"one byte between tabs", 5, Z + "abcde\tf\tghijk" + Z,
         {"abcde" + E + "09f", "ghijk"}},
        {"two bytes between tabs", 5, Z + "abcde\tfg\thijk" + Z,
         {"abcde" + E + "09fg" + E + "09hijk"}},
        {"high byte in history", 5, Z + "a\x80" "b\tcdef" + Z, {}},
        {"tab at 59", 5, Z + rep('x', 59) + "\tbcdef" + Z,
         {rep('x', 59) + E + "09bcdef"}},
        {"tab at 60", 5, Z + rep('x', 60) + "\tbcdef" + Z, {rep('x', 60), "bcdef"}},
        {"second tab past 60", 5, Z + rep('x', 58) + "\tbc\tdef" + Z,
         {rep('x', 58) + E + "09bc"}},
        {"CR LF", 5, "Hello\r\nWorld" + Z, {"Hello", "World"}},
        {"start: tab at offset 1", 5, "a\tbcdef" + Z, {"bcdef"}},
        {"start: tab at offset 2", 5, "ab\tcdef" + Z, {"ab" + E + "09cdef"}},
        {"start: tab at offset 0", 5, "\tabcdef" + Z, {"abcdef"}},
        {"min 0: separators in a row", 0, Z + Z + Z + "\x80\x80", {}},
        {"min -128: separators in a row", -128, Z + Z + "\n\n", {}},
        {"min 1", 1, Z + "a" + Z + "1" + Z, {"a"}},
        {"min -128", -128, Z + "a" + Z + "1" + Z, {"a"}},
        {"min 127", 127, Z + rep('q', 126) + Z + rep('r', 127) + Z, {rep('r', 127)}},
        {"longest run whole", 5, Z + rep('w', 1023) + Z, {rep('w', 1023)}},
        // Mended: a run that the source ends used to be dropped.
        {"string at end of source", 5, Z + "abcdefgh", {"abcdefgh"}},
        {"short string at end of source", 5, Z + "abcd", {}},
        // Mended: runs over 1023 bytes are split, nothing lost or overrun.
        {"1030 letters split", 5, Z + rep('L', 1030) + Z, {rep('L', 1023), rep('L', 7)}},
        {"2046 letters split", 5, Z + rep('L', 2046) + Z, {rep('L', 1023), rep('L', 1023)}},
        {"split then tab", 5, Z + rep('L', 1025) + "\tcd" + Z,
         {rep('L', 1023), "LL" + E + "09cd"}},
        // A split piece ending one byte short of a word counts none of the
        // word's last byte: 511 letters of 1023 are not enough.
        {"split piece counts its own letters", 5,
         rep('a', 511) + rep('1', 512) + "bcdef" + Z, {"bcdef"}},
    };
    for (auto [name, sep] : {std::pair{"LF", "\n"}, {"CR LF", "\r\n"}, {"1A", "\x1a"},
                             {"7F", "\x7f"}})
        v.push_back({named("separator ", name), 5, "Hello" + std::string(sep) + "World" + Z,
                     {"Hello", "World"}});
    for (int b = 0x80; b <= 0xFF; b++)
        v.push_back({named("high byte ", hex2(b)), 5,
                     "Hello" + rep(static_cast<char>(b), 1) + "World" + Z, {"Hello", "World"}});
    for (int c = 1; c < 0x20; c++) {
        std::string src = Z + "ab" + rep(static_cast<char>(c), 1) + "cde" + Z;
        bool ends = c == 0x0A || c == 0x0D || c == 0x1A;
        std::vector<std::string> want;
        if (!ends) want = {"ab" + E + hex2(c) + "cde"};
        v.push_back({named("control code ", hex2(c)), 5, src, want});
    }
    v.push_back({"NUL between", 5, Z + "ab" + Z + "cde" + Z, {}});
    // clang-format on
    return v;
}

// A case's name stands for the whole case in GoogleTest's listing.
static void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class ScanCase : public testing::TestWithParam<scan_case> {};

// Every case runs through every kernel, each checked against the table.
TEST_P(ScanCase, ListsTheAcceptedRuns) {
    const scan_case& c = GetParam();
    for (scan_kernel k : available_kernels())
        EXPECT_EQ(scan_with(k, c.src, c.min, 0x82, {}), c.want)
            << kernel_name(k) << ": src=" << testing::PrintToString(c.src);
}

TEST_P(ScanCase, BlockCutsChangeNothing) {
    const scan_case& c = GetParam();
    const unsigned seed = 20261222;
    std::mt19937 rng(seed);
    for (scan_kernel k : available_kernels()) {
        std::vector<int> ones(c.src.size(), 1);
        EXPECT_EQ(scan_with(k, c.src, c.min, 0x82, ones), c.want)
            << kernel_name(k) << ": in 1-byte blocks";
        for (int round = 0; round < 8; round++) {
            std::vector<int> cuts;
            for (size_t at = 0; at < c.src.size();) {
                int n = 1 + static_cast<int>(rng() % 70);
                cuts.push_back(n);
                at += n;
            }
            EXPECT_EQ(scan_with(k, c.src, c.min, 0x82, cuts), c.want)
                << kernel_name(k) << ": random cuts, seed " << seed << " round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scanner, ScanCase, testing::ValuesIn(cases()),
                         [](const auto& info) { return row_name(info.param.name); });

TEST(Scanner, StringAcrossBlocks) {
    for (scan_kernel k : available_kernels()) {
        EXPECT_EQ(scan_with(k, "Hel" + S("lo world\0", 9), 5, 0x82, {3}),
                  std::vector<std::string>{"Hello world"})
            << kernel_name(k);
        // The tab opens the second block and is kept only if the two bytes before it are
        // remembered. Otherwise cdef, at 4 bytes, would be too short to list.
        EXPECT_EQ(scan_with(k, "ab" + S("\tcdef\0", 6), 5, 0x82, {2}),
                  std::vector<std::string>{"ab" + E + "09cdef"})
            << kernel_name(k);
    }
}

TEST(Scanner, BeginStartsFresh) {
    for (scan_kernel k : available_kernels()) {
        force_kernel(k);
        scan_begin({}, [](const char*, int) {});
        scan_block(reinterpret_cast<const unsigned char*>("abcdefgh"), 8);
        // A new pass forgets the open run and the history.
        EXPECT_EQ(scan_with(k, "\tabcdef" + Z, 5, 0x82, {}), std::vector<std::string>{"abcdef"})
            << kernel_name(k);
    }
}
