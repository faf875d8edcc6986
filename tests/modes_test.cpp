// Show that the wide units, the offsets and the letter share list exactly
// the hand-worked lines: units from even and odd offsets in either byte
// order, beside the byte runs and in the order their runs end, through
// the reference and every kernel, however the source is cut into blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "row_name.h"
#include "scan_check.h"
#include "scanner.h"

namespace {

struct mode_case {
    const char* name;
    scan_modes m;
    int16_t min;
    std::string src;
    std::vector<std::string> want;
    long long from = 0;
};

const std::string Z(1, '\0');
const std::string E = "\x82";

std::string rep(char c, int n) { return std::string(n, c); }

// Each character as a unit of the byte order, its high byte 0.
std::string LE(const std::string& s) {
    std::string w;
    for (char c : s) w += std::string{c, '\0'};
    return w;
}

std::string BE(const std::string& s) {
    std::string w;
    for (char c : s) w += std::string{'\0', c};
    return w;
}

// Share, byte order, radix.
constexpr scan_modes le{50, wide_le, 0}, be{50, wide_be, 0};
constexpr scan_modes le_hex{50, wide_le, 16}, le_dec{50, wide_le, 10};
constexpr scan_modes be_hex{50, wide_be, 16}, be_dec{50, wide_be, 10};
constexpr long long gib4 = 1LL << 32;

const std::string mixed =
    Z + "Hello, world!" + LE("Wide text") + "\x80" + BE("more") + Z + "ab\tcdefg" + Z;
const std::string shares = Z + "12345" + Z + "ab123" + Z + "abcd1" + Z + "abcde" + Z;

// 1100 one-byte lines, each 'a' then a NUL, beside the unit run that the
// same bytes make from even offsets: cut at 1023 units, where 1023 byte
// lines have ended, and the rest at the source's end.
mode_case one_byte_lines() {
    std::string src;
    for (int i = 0; i < 1100; i++) src += "a" + Z;
    std::vector<std::string> want(1023, "a");
    want.push_back(rep('a', 1023));
    want.insert(want.end(), 77, "a");
    want.push_back(rep('a', 77));
    return {"one-byte lines beside a unit run cut at 1023", {0, wide_le, 0}, 1, src, want};
}

// The densest unit lines, one a unit and its end: 'a', NUL, then a unit of
// the high class, for more than a stretch of units to hold at once. Each
// byte 'a' is a line too, and ends first.
mode_case dense_unit_lines() {
    std::string src;
    std::vector<std::string> want;
    for (int i = 0; i < 3000; i++) {
        src += "a" + Z + "\x01\x01";
        want.insert(want.end(), {"a", "a"});
    }
    return {"a one-unit line every four bytes", {0, wide_le, 0}, 1, src, want};
}

std::vector<mode_case> cases() {
    // Laid out by hand, one row per case; the formatter would break up
    // the split literals ("\x82" "09") and the rows.
    // clang-format off
    std::vector<mode_case> v = {
        {"LE from offset 0", le, 5, LE("Hello"), {"Hello"}},
        {"LE from offset 1", le_dec, 5, "\xff" + LE("Hello"), {"1\tHello"}},
        {"BE from offset 0", be, 5, BE("Hello"), {"Hello"}},
        {"BE from offset 1", be_hex, 5, "\xff" + BE("Hello"), {"00000001\tHello"}},
        {"no units without /W", {}, 5, LE("Hello"), {}},
        // The odd stream of LE text read as BE holds its last four letters.
        {"LE text read as BE", be_dec, 4, LE("Hello") + Z, {"1\tello"}},
        {"both alignments in one source", le_hex, 5, LE("Hello") + "\x80" + LE("World"),
         {"00000000\tHello", "0000000B\tWorld"}},
        {"bytes alone", {}, 5, mixed, {"Hello, world!W", "ab" + E + "09cdefg"}},
        {"the same bytes beside LE units", le_dec, 5, mixed,
         {"1\tHello, world!W", "14\tWide text", "42\tab" + E + "09cdefg"}},
        // The odd stream's last unit of "more" is the 'a' of the byte run.
        {"the same bytes beside BE units", be_dec, 5, mixed,
         {"1\tHello, world!W", "15\tide text", "33\tmorea", "42\tab" + E + "09cdefg"}},
        {"byte run, then a unit run", le_dec, 5, "Plain text" + Z + Z + LE("Wide!"),
         {"0\tPlain text", "12\tWide!"}},
        // The byte run's last byte and the NUL after it are the unit run's first.
        {"a unit run starting inside a byte run", le_dec, 5, "Plain text" + Z + LE("Wide!"),
         {"0\tPlain text", "9\ttWide!"}},
        // The unit run starts first but ends with the byte run "e": the
        // byte run comes first.
        {"equal ends at the source end", be_hex, 1, BE("Wide"),
         {"00000001\tW", "00000003\ti", "00000005\td", "00000007\te", "00000000\tWide"}},
        {"equal ends at a high byte", be, 1, BE("Wide") + "\x80\x80", {"W", "i", "d", "e", "Wide"}},
        {"unit with a nonzero high byte ends the run", le, 3,
         LE("abc") + "\x41\x01" + LE("defgh"), {"abc", "defgh"}},
        {"unit 0x0080 ends the run", le, 3, LE("abc") + "\x80" + Z + LE("defgh"),
         {"abc", "defgh"}},
        {"unit 0x007F ends the run", be, 3, BE("abc") + Z + "\x7f" + BE("defgh"),
         {"abc", "defgh"}},
        {"unit LF ends the run", le, 3, LE("abc\ndefgh"), {"abc", "defgh"}},
        {"control code inside a unit run", le, 5, LE("ab\tcdef") + Z + Z,
         {"ab" + E + "09cdef"}},
        {"control code after one unit", le, 5, LE("a\tbcdef") + Z + Z, {"bcdef"}},
        {"odd stream's history starts at zero", le_dec, 5, "X" + LE("a\tbcdef"), {"5\tbcdef"}},
        {"control code at unit 59", le, 5, LE(rep('x', 59) + "\tbcdef") + Z + Z,
         {rep('x', 59) + E + "09bcdef"}},
        {"control code at unit 60", be, 5, BE(rep('x', 60) + "\tbcdef") + Z + Z,
         {rep('x', 60), "bcdef"}},
        {"1030 units cut at 1023", le, 5, LE(rep('L', 1030)) + Z + Z,
         {rep('L', 1023), rep('L', 7)}},
        {"1023 units cut, odd offsets", le_hex, 5, "Q" + LE(rep('L', 1030)),
         {"00000001\t" + rep('L', 1023), "000007FF\t" + rep('L', 7)}},
        {"1023 units cut, decimal", be_dec, 5, BE(rep('L', 1030)),
         {"0\t" + rep('L', 1023), "2046\t" + rep('L', 7)}},
        {"1023 bytes cut, decimal", {50, wide_none, 10}, 5, rep('B', 1030) + Z,
         {"0\t" + rep('B', 1023), "1023\t" + rep('B', 7)}},
        // The last 'e' has no byte after it: four units, not five.
        {"odd last byte is no unit", le, 5, "\x01" + LE("abcde").substr(0, 9), {}},
        {"odd last byte, min 4", le_hex, 4, "\x01" + LE("abcde").substr(0, 9),
         {"00000001\tabcd"}},
        {"letters counted in units", le, 5, LE("ab1 2") + Z + Z, {"ab1 2"}},
        {"share 0", {0, wide_none, 0}, 5, shares, {"12345", "ab123", "abcd1", "abcde"}},
        {"share 1", {1, wide_none, 0}, 5, shares, {"ab123", "abcd1", "abcde"}},
        {"share 39", {39, wide_none, 0}, 5, shares, {"ab123", "abcd1", "abcde"}},
        {"share 40", {40, wide_none, 0}, 5, shares, {"abcd1", "abcde"}},
        {"default share is more than half", {}, 5, shares, {"abcd1", "abcde"}},
        {"default share, exactly half", {}, 4, Z + "ab12" + Z + "abc1" + Z, {"abc1"}},
        {"share 79", {79, wide_none, 0}, 5, shares, {"abcd1", "abcde"}},
        {"share 80", {80, wide_none, 0}, 5, shares, {"abcde"}},
        {"share 99", {99, wide_none, 0}, 5, shares, {"abcde"}},
        {"share 0 on units", {0, wide_le, 0}, 5, LE("12345") + Z + Z, {"12345"}},
        {"share 0, min 0: no empty run", {0, wide_le, 0}, 0, Z + Z + "\n\x80" + Z + Z, {}},
        {"share 0, min -128: a run of one", {0, wide_none, 0}, -128, Z + "7" + Z, {"7"}},
        {"offset 0 in hex", {50, wide_none, 16}, 5, "abcdef" + Z, {"00000000\tabcdef"}},
        {"offset 0 in octal", {50, wide_none, 8}, 5, "abcdef" + Z, {"0\tabcdef"}},
        {"offset in hex", {50, wide_none, 16}, 5, rep('\0', 504) + "abcdef" + Z,
         {"000001F8\tabcdef"}},
        {"offset in decimal", {50, wide_none, 10}, 5, rep('\0', 504) + "abcdef" + Z,
         {"504\tabcdef"}},
        {"offset in octal", {50, wide_none, 8}, 5, rep('\0', 504) + "abcdef" + Z,
         {"770\tabcdef"}},
        {"no offset", {}, 5, rep('\0', 504) + "abcdef" + Z, {"abcdef"}},
        {"offset before an escaped entry", le_hex, 5, LE("ab\tcd") + Z + Z,
         {"00000000\tab" + E + "09cd"}},
        {"last offset under 4 GiB", {50, wide_none, 16}, 5, rep('\0', 5) + "abcdef" + Z,
         {"FFFFFFFF\tabcdef"}, gib4 - 6},
        {"last offset under 4 GiB, decimal", {50, wide_none, 10}, 5, rep('\0', 5) + "abcdef" + Z,
         {"4294967295\tabcdef"}, gib4 - 6},
        {"last offset under 4 GiB, octal", {50, wide_none, 8}, 5, rep('\0', 5) + "abcdef" + Z,
         {"37777777777\tabcdef"}, gib4 - 6},
        {"past 4 GiB in hex", {50, wide_none, 16}, 5, rep('\0', 5) + "abcdef" + Z,
         {"100000002\tabcdef"}, gib4 - 3},
        {"past 4 GiB in decimal", {50, wide_none, 10}, 5, rep('\0', 5) + "abcdef" + Z,
         {"4294967298\tabcdef"}, gib4 - 3},
        {"past 4 GiB in octal", {50, wide_none, 8}, 5, rep('\0', 5) + "abcdef" + Z,
         {"40000000002\tabcdef"}, gib4 - 3},
        // The pass starts at an odd offset: its even stream is the source's odd one.
        {"units of a pass from an odd offset", le_hex, 5, LE("Hello") + "\xff" + LE("World"),
         {"FFFFFFFF\tHello", "10000000A\tWorld"}, gib4 - 1},
        {"units cut at 1023 past 4 GiB", be_dec, 5, BE(rep('L', 1030)),
         {"4294967296\t" + rep('L', 1023), "4294969342\t" + rep('L', 7)}, gib4},
    };
    // clang-format on
    v.push_back(one_byte_lines());
    v.push_back(dense_unit_lines());
    return v;
}

// A case's name stands for the whole case in GoogleTest's listing.
void PrintTo(const mode_case& c, std::ostream* os) { *os << c.name; }

class ModeCase : public testing::TestWithParam<mode_case> {};

}  // namespace

// Every row through every kernel in one block, in one-byte blocks, and in
// random blocks that cut between the two bytes of a unit.
TEST_P(ModeCase, ListsTheHandWorkedLines) {
    const mode_case& c = GetParam();
    std::mt19937 rng(20261225);
    expect_in_every_cut(rng, c.src, c.min, 0x82, c.m, c.from, c.want);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeCase, testing::ValuesIn(cases()),
                         [](const auto& info) { return row_name(info.param.name); });

// With wide units a NUL cuts only beside a resetting byte, the one before
// it in UTF-16LE and the one after it in UTF-16BE: the unit whose high
// byte it is may be a letter. Any other resetting byte cuts, and the lines
// of the two parts scanned apart are those of the whole.
TEST(Modes, CutsOnlyWhereEveryStreamStartsAfresh) {
    const std::string after_lf = LE("Hello") + "\n" + LE("World") + Z + Z;
    const std::string two_nuls = LE("Hello") + Z + LE("World");
    // Its last NUL would cut in UTF-16BE by a byte after it, not known here.
    const std::string nul_last = LE("Hello");
    const struct {
        const std::string& src;
        uint8_t wide;
        int cut;
    } rows[] = {{after_lf, wide_none, 1}, {after_lf, wide_le, 10}, {after_lf, wide_be, 9},
                {two_nuls, wide_le, 10},  {two_nuls, wide_be, 9},  {nul_last, wide_be, 10}};
    for (scan_kernel k : available_kernels())
        for (auto r : rows) {
            const std::string& src = r.src;
            force_kernel(k);
            const auto* p = reinterpret_cast<const unsigned char*>(src.data());
            EXPECT_EQ(find_reset(p, static_cast<int>(src.size()), -1, -1, r.wide), r.cut)
                << kernel_name(k) << ", wide " << int(r.wide);
            if (r.cut == static_cast<int>(src.size())) {
                unforce_kernel();
                continue;
            }
            static std::vector<std::string>* sink;
            std::vector<std::string> parts;
            sink = &parts;
            for (int from : {0, r.cut + 1}) {
                int n = from == 0 ? r.cut + 1 : static_cast<int>(src.size()) - from;
                scan_begin(
                    {5, 0x82, {50, r.wide, 0}},
                    [](const char* e, int len) { sink->emplace_back(e, len); }, from);
                scan_block(p + from, n);
                scan_end();
            }
            unforce_kernel();
            EXPECT_EQ(parts, scan_with(scan_kernel::reference, src, 5, 0x82, {}, {50, r.wide, 0}))
                << kernel_name(k) << ", wide " << int(r.wide);
        }
}
