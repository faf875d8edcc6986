// Show that characters beyond ASCII (/U01) list exactly the hand-worked
// lines: UTF-8 in the bytes and the rest of UTF-16 in the units, each
// malformed sequence ending a run without taking the text after it, the
// format characters escaped, the script rule, the 1023-byte cut, however
// the source is cut into blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "row_name.h"
#include "scan_check.h"
#include "scan_dispatch.h"
#include "scan_fast.h"
#include "scanner.h"

namespace {

struct char_case {
    const char* name;
    scan_modes m;
    std::string src;
    std::vector<std::string> want;
    uint8_t esc = 0x7F;
};

const std::string Z(1, '\0');

std::string rep(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

std::u16string rep16(const std::u16string& s, int n) {
    std::u16string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// The units of s, in either byte order.
std::string units(const std::u16string& s, bool be) {
    std::string w;
    for (char16_t u : s) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        w += be ? std::string{hi, lo} : std::string{lo, hi};
    }
    return w;
}
std::string LE(const std::u16string& s) { return units(s, false); }
std::string BE(const std::u16string& s) { return units(s, true); }

// Share, byte order, radix, characters beyond ASCII.
constexpr scan_modes u8{50, wide_none, 0, 1}, le{50, wide_le, 0, 1}, be{50, wide_be, 0, 1};

std::vector<char_case> cases() {
    const std::string ab = "abcde", fg = "fghij";
    const std::string zwsp = "\xE2\x80\x8B", zwnj = "\xE2\x80\x8C", zwj = "\xE2\x80\x8D";
    // clang-format off
    return {
        {"two-byte characters", u8, "caf\xC3\xA9s" + Z, {"caf\xC3\xA9s"}},
        {"a three-byte character", u8, "abcd\xE2\x82\xAC" + Z, {"abcd\xE2\x82\xAC"}},
        {"a four-byte character", u8, "smile\xF0\x9F\x98\x80" + Z, {"smile\xF0\x9F\x98\x80"}},
        {"an overlong two-byte form", u8, ab + "\xC0\xAF" + fg, {ab, fg}},
        {"an overlong three-byte form", u8, ab + "\xE0\x80\xAF" + fg, {ab, fg}},
        {"an overlong four-byte form", u8, ab + "\xF0\x8F\xBF\xBF" + fg, {ab, fg}},
        {"a surrogate in UTF-8", u8, ab + "\xED\xA0\x80" + fg, {ab, fg}},
        {"past U+10FFFF", u8, ab + "\xF4\x90\x80\x80" + fg + "\xF5\x80\x80\x80" + ab, {ab, fg, ab}},
        {"a lone continuation byte", u8, ab + "\x80" + fg, {ab, fg}},
        {"a sequence cut by the source's end", u8, ab + "\xE2\x82", {ab}},
        {"a sequence cut by the next lead", u8, ab + "\xE2\x82\xC3\xA9" + fg, {ab, "\xC3\xA9" + fg}},
        {"a lead byte before ASCII text", u8, "Hell\xC3o world" + Z, {"o world"}},
        {"a C1 control in UTF-8", u8, ab + "\xC2\x85" + fg, {ab, fg}},
        {"a bidirectional override, escaped", u8, "abc\xE2\x80\256defg" + Z,
         {"abc\177E2\17780\177AEdefg"}},
        {"a format character starts no run", u8, "\xE2\x80\xAEHello" + Z, {"Hello"}},
        {"a byte-order mark inside a run", u8, "He\xEF\xBB\xBFllo" + Z,
         {"He\177EF\177BB\177BFllo"}},
        {"format characters within the control limit", u8,
         rep("x", 59) + "\xE2\x80\x8Byz" + Z + rep("x", 60) + "\xE2\x80\x8Byz" + Z,
         {rep("x", 59) + "\177E2\17780\1778Byz", rep("x", 60)}},
        // Malayalam and Kannada words hold joiners, and Khmer's words stand
        // apart by zero-width spaces, past the 60 characters of a control
        // code and side by side.
        {"joiners inside words past the control limit", u8,
         rep("മല", 31) + zwj + "യ" + zwnj + "ള" + zwsp + "ക" + Z,
         {rep("മല", 31) + "\177E2\17780\1778Dയ\177E2\17780\1778Cള\177E2\17780\1778Bക"}},
        {"joiners side by side", u8, "കലമല" + zwnj + zwj + "കലമല" + Z,
         {"കലമല\177E2\17780\1778C\177E2\17780\1778Dകലമല"}},
        {"an escape byte inside a character stays", {50, wide_none, 0, 1},
         "caf\xC3\xA9s" + Z + "a\xC2\251bcd" + Z, {"caf\xC3\xA9s", "a\xC2\251bcd"}, 0xA9},
        {"an escape byte of its own is escaped", u8, "C:\\TEMP\\L\xC3\xB6g" + Z,
         {"C:\\5CTEMP\\5CL\xC3\xB6g"}, 0x5C},
        {"Japanese mixing its scripts", u8,
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88" + Z,
         {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"}},
        {"Cyrillic with ASCII", u8, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, world!" + Z,
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, world!"}},
        {"a change of script inside a run", u8,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5" + Z,
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5"}},
        {"a rare ideograph ends a run", u8, "日本語丂のテキスト" + Z, {"のテキスト"}},
        {"a sign outside those that join ends a run", u8, ab + "\xE2\x94\x80" + fg, {ab, fg}},
        {"Hangul and Han are two groups", u8, "한국어입니다漢字漢字漢字" + Z,
         {"한국어입니다", "漢字漢字漢字"}},
        {"a letter alone among another script's is cut out", u8, "abcd Жefgh" + Z, {"abcd "}},
        {"letters of a script with ASCII between them are no pair", u8, "abcde Ж Ж fghij" + Z,
         {"abcde ", " fghij"}},
        {"letters of a script with a control code between them are no pair", u8,
         "abcde Ж\tЖ fghij" + Z, {"abcde ", " fghij"}},
        {"a Latin letter that Latin text lacks is cut out", u8, ab + "ǽ" + fg, {ab, fg}},
        {"accented letters beside letters and between blanks stay", u8,
         "voilà à la mer, CAFÉ" + Z, {"voilà à la mer, CAFÉ"}},
        {"the schwa of Azerbaijani, small and capital, stays", u8, "Sistem xətası Əmr" + Z,
         {"Sistem xətası Əmr"}},
        {"the okina and the letter apostrophe join", u8, "Geʻez, Gwichʼin" + Z, {"Geʻez, Gwichʼin"}},
        {"a lower-case letter needs a lower-case one beside it", u8, "ABCDEéFGHIJ" + Z,
         {"ABCDE", "FGHIJ"}},
        {"a combining mark after ASCII is cut out", u8, "cancelo\xCC\x81 ahora" + Z,
         {"cancelo", " ahora"}},
        {"a piece keeps its own offset", {50, wide_none, 16, 1}, "Жabcdefg" + Z,
         {"00000002\tabcdefg"}},
        {"units need no confirmation", le, LE(u"abcd \u0416efgh") + Z + Z, {"abcd Жefgh"}},
        {"cut before the character past 1023 bytes", u8, std::string("a") + rep("\xC3\xA9", 520) + Z,
         {std::string("a") + rep("\xC3\xA9", 511), rep("\xC3\xA9", 9)}},
        {"ASCII after a character cut at 1023 bytes", u8, "\xC3\xA9" + rep("a", 1100) + Z,
         {"\xC3\xA9" + rep("a", 1021), rep("a", 79)}},
        {"Latin-1 letters as units", le, LE(u"caf\u00e9s") + Z + Z, {"caf\xC3\xA9s"}},
        {"a surrogate pair, UTF-16LE", le, LE(u"ab\U0001F600cde") + Z + Z,
         {"ab\xF0\x9F\x98\200cde"}},
        {"a surrogate pair, UTF-16BE", be, Z + BE(u"ab\U0001F600cde") + Z,
         {"ab\xF0\x9F\x98\200cde"}},
        {"an unpaired high surrogate", le, LE(u"abcde") + std::string("\x00\xD8", 2) + LE(u"fghij") + Z + Z,
         {ab, fg}},
        {"an unpaired low surrogate", be, Z + BE(u"abcde") + std::string("\xDC\x00", 2) + BE(u"fghij") + Z,
         {ab, fg}},
        // Each letter's unit one byte off is an everyday ideograph.
        {"the shadow of UTF-16 text one byte off is no text", le, LE(u"abedgabedgab") + Z + Z,
         {"abedgabedgab"}},
        // Each pair of its letters, read as a unit, is an everyday ideograph.
        {"ASCII text read as units is no text", le, "fwpbodcvjgyl" + Z + Z, {"fwpbodcvjgyl"}},
        {"a C1 control as a unit", le, LE(u"abcde\u0085fghij") + Z + Z, {ab, fg}},
        {"units cut at 1023 bytes of UTF-8", le, LE(rep16(u"\u0431\u0432", 300)) + Z + Z,
         {rep("\xD0\xB1\xD0\xB2", 255) + "\xD0\xB1", std::string("\xD0\xB2") + rep("\xD0\xB1\xD0\xB2", 44)}},
        {"a unit again and again counts as no letter", le, LE(u"\u9090\u9090\u9090\u9090\u9090") + Z + Z,
         {}},
    };
    // clang-format on
}

void PrintTo(const char_case& c, std::ostream* os) { *os << c.name; }

class CharCase : public testing::TestWithParam<char_case> {};

}  // namespace

// Every row through every kernel in one block, in one-byte blocks, and in
// random blocks that cut inside its sequences and units.
TEST_P(CharCase, ListsTheHandWorkedLines) {
    const char_case& c = GetParam();
    std::mt19937 rng(20270104);
    expect_in_every_cut(rng, c.src, 5, c.esc, c.m, 0, c.want);
}

INSTANTIATE_TEST_SUITE_P(Chars, CharCase, testing::ValuesIn(cases()),
                         [](const auto& info) { return row_name(info.param.name); });

// The length of the well-formed sequence at p, as the standard's table of
// them has it, 0 for none: the second byte's range by the first, then
// continuation bytes.
static int well_formed(const unsigned char* p) {
    struct row {
        int lo, hi, len, lo2, hi2;
    };
    static const row table[] = {{0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
                                {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
                                {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
                                {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};
    for (const row& r : table) {
        if (p[0] < r.lo || p[0] > r.hi) continue;
        if (p[1] < r.lo2 || p[1] > r.hi2) return 0;
        for (int i = 2; i < r.len; i++)
            if (p[i] < 0x80 || p[i] > 0xBF) return 0;
        return r.len;
    }
    return 0;
}

// Each kernel's UTF-8 masks, against every lead byte with every second
// byte and random bytes mostly from 0x80 up: the ASCII that may join
// exactly, every well-formed sequence with its length, and no sequence
// but a lead byte with the continuation bytes that it asks for.
TEST(Chars, EveryKernelMarksEverySequence) {
    std::vector<unsigned char> src;
    for (int a = 0xC0; a < 0x100; a++)
        for (int b = 0x70; b < 0xD0; b++)
            src.insert(src.end(), {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                   0x80, 0xBF, 0x41});
    std::mt19937 rng(20270105);
    for (int i = 0; i < 1 << 14; i++)
        src.push_back(static_cast<unsigned char>(rng() % 3 ? 0x80 | rng() : rng()));
    for (int b : {0x00, 0x0A, 0x0D, 0x1A, 0x7F, 0x01, 0x7E})
        src.push_back(static_cast<unsigned char>(b));
    int words = static_cast<int>(src.size() / 64);
    src.resize(64 * words + 3, 0x80);
    std::vector<utf8_masks> got(words);
    for (scan_kernel k : available_kernels()) {
        if (k == scan_kernel::reference) continue;
        ASSERT_TRUE(force_kernel(k));
        scan_begin({}, [](const char*, int) {});
        scan_end();
        pass_utf8()(src.data(), words, got.data());
        unforce_kernel();
        for (int i = 0; i < 64 * words; i++) {
            const unsigned char* p = &src[i];
            const utf8_masks& m = got[i / 64];
            auto bit = [&](uint64_t x) { return (x >> (i % 64) & 1) != 0; };
            bool joins =
                p[0] < 0x80 && p[0] && p[0] != 0x0A && p[0] != 0x0D && p[0] != 0x1A && p[0] != 0x7F;
            int len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : 2;
            bool shape = p[0] >= 0xC2 && p[0] <= 0xF4;
            for (int j = 1; j < len; j++) shape = shape && p[j] >= 0x80 && p[j] <= 0xBF;
            std::string at = std::string(kernel_name(k)) + " at " + std::to_string(i);
            ASSERT_EQ(bit(m.ascii), joins) << at;
            int n = well_formed(p);
            ASSERT_TRUE(!n || (bit(m.seq) && bit(m.long3) == (n >= 3) && bit(m.long4) == (n == 4)))
                << at;
            ASSERT_TRUE(!bit(m.seq) ||
                        (shape && bit(m.long3) == (len >= 3) && bit(m.long4) == (len == 4)))
                << at;
            ASSERT_FALSE(!bit(m.seq) && (bit(m.long3) || bit(m.long4))) << at;
        }
    }
}
