// Show that every fast kernel lists exactly what the byte-at-a-time
// reference lists, on seeded random sources of several kinds, across
// minimum lengths, escape bytes and block cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "scan_check.h"
#include "scanner.h"
#include "unit_streams.h"

namespace {

std::mt19937 rng;

int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

char any_byte() { return static_cast<char>(pick(0, 255)); }
char letter() { return static_cast<char>(pick(0, 3) ? pick('a', 'z') : pick(0x20, 0x7E)); }
char control() { return static_cast<char>(pick(1, 0x1F)); }
char breaker() {
    const char b[] = {'\0', '\n', '\r', '\x1a', '\x7f', '\x82', '\xff', '\x80'};
    return b[pick(0, 7)];
}

std::string uniform(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += any_byte();
    return s;
}

// Mostly text, with control codes, separators and high bytes here and there.
std::string text_like(int n) {
    std::string s;
    while (static_cast<int>(s.size()) < n) {
        int r = pick(0, 99);
        s += r < 80 ? letter() : r < 90 ? control() : r < 97 ? breaker() : any_byte();
    }
    return s;
}

// Short stretches between binary bytes, as in executables.
std::string binary_like(int n) {
    std::string s;
    while (static_cast<int>(s.size()) < n) {
        for (int k = pick(0, 12); k > 0; k--) s += letter();
        if (pick(0, 5) == 0) s += control();
        for (int k = pick(1, 6); k > 0; k--) s += pick(0, 2) ? '\0' : any_byte();
    }
    return s;
}

// Runs over 1023 bytes and runs near the 60-byte limit for control codes.
std::string long_runs(int n) {
    std::string s;
    while (static_cast<int>(s.size()) < n) {
        int len = pick(0, 1) ? pick(1015, 2100) : pick(52, 66);
        for (int k = 0; k < len; k++) s += pick(0, 40) ? letter() : control();
        s += pick(0, 1) ? control() : breaker();
        if (pick(0, 1)) s += letter();
        s += pick(0, 2) ? control() : breaker();
    }
    return s;
}

using generator = std::string (*)(int);

struct gen {
    const char* name;
    generator make;
};

const gen gens[] = {
    {"uniform", uniform},
    {"text-like", text_like},
    {"binary-like", binary_like},
    {"long runs", long_runs},
};

std::vector<int> random_cuts(size_t size, int most) {
    std::vector<int> cuts;
    for (size_t at = 0; at < size;) {
        int n = pick(1, most);
        cuts.push_back(n);
        at += n;
    }
    return cuts;
}

}  // namespace

// The short cases that the padded test moves across every word position.
static const std::string padded_seeds[] = {
    std::string("ab\tcdef", 7),
    "Hello, world!",
    std::string("abcde\tfg\thijk"),
    std::string("a\tbcdef"),
    std::string(58, 'x') + "\tbc\tdef",
    // Stretches of 60 and 61 joining bytes, a control code at the 60th
    // or 61st: the longest that the masks judge alone, and the first
    // that the walk must take.
    std::string(59, 'x') + "\t",
    std::string(59, 'x') + "\ty",
    std::string(60, 'x') + "\tyz",
    std::string(70, 'y'),
    std::string("\x01\x02"
                "abcdef\x1b"
                "gh",
                11),
};

// UTF-16LE text of the bytes of s.
static std::string le_units(const std::string& s) {
    std::string w;
    for (char c : s) w += std::string{c, '\0'};
    return w;
}

// The short cases of UTF-16 text, read as units of both byte orders.
static const std::string padded_wide_seeds[] = {
    le_units("ab\tcdef"),
    le_units("Hello, world!"),
    le_units(std::string(59, 'x') + "\tyz"),
    le_units(std::string(60, 'x') + "\tyz"),
    le_units(std::string(70, 'y')),
    "abcdef" + le_units("ghijk"),
    le_units("abc") + "\x41\x01" + le_units("defgh"),
};

namespace {

// How the seeds of a row are padded and scanned: the filler counts after
// a seed for each count before it, how far into the seed the block cut
// falls, and the modes.
struct pad_row {
    const char* name;
    const std::string* seeds;
    int seed_count;
    std::vector<char> fills;
    std::vector<int16_t> mins;
    std::vector<int> (*afters)(int before);
    int (*cut_shift)(int before, int after);
    std::vector<scan_modes> (*modes)(int before);
};

// Bytes alone: 0 to 130 filler bytes after the seed, 7 apart, the cut
// moving through the seed as they grow.
std::vector<int> every_seventh(int) {
    std::vector<int> a;
    for (int after = 0; after <= 130; after += 7) a.push_back(after);
    return a;
}
int by_after(int, int after) { return after / 7; }
std::vector<scan_modes> bytes_alone(int) { return {scan_modes{}}; }

// Units: a few filler bytes after, so that the seed ends at both
// alignments, in both byte orders, with offsets on every other count.
std::vector<int> by_three(int before) { return {before % 3}; }
int by_before(int before, int) { return before; }
std::vector<scan_modes> both_orders(int before) {
    uint8_t radix = before % 2 ? 16 : 0;
    return {scan_modes{50, wide_le, radix}, scan_modes{50, wide_be, radix}};
}

const pad_row pad_rows[] = {
    {"bytes",
     padded_seeds,
     static_cast<int>(std::size(padded_seeds)),
     {'\0', 'z', '\t', '\x90'},
     {1, 5, 9, 64, 65, 127},
     every_seventh,
     by_after,
     bytes_alone},
    {"units",
     padded_wide_seeds,
     static_cast<int>(std::size(padded_wide_seeds)),
     {'\0', 'z', '\x90'},
     {1, 5, 64},
     by_three,
     by_before,
     both_orders},
};

// A row, a filler byte of it and a seed of it: a test each.
struct pad_case {
    int row;
    char fill;
    int seed;
};

std::vector<pad_case> pad_cases() {
    std::vector<pad_case> cases;
    for (int r = 0; r < static_cast<int>(std::size(pad_rows)); r++)
        for (char fill : pad_rows[r].fills)
            for (int seed = 0; seed < pad_rows[r].seed_count; seed++)
                cases.push_back({r, fill, seed});
    return cases;
}

void PrintTo(const pad_case& c, std::ostream* os) {
    *os << pad_rows[c.row].name << ", fill " << int(static_cast<unsigned char>(c.fill)) << ", seed "
        << c.seed;
}

}  // namespace

class PaddedSeed : public testing::TestWithParam<pad_case> {};

// Each short case, padded with 0 to 130 filler bytes before it, every
// count in turn, and with some after it, so that it lands on every position
// of the 16-, 32- and 64-byte words, and its units at both alignments;
// each also once with a block cut that moves through the case. Bytes alone
// are the first row, the units the second.
TEST_P(PaddedSeed, CrossesEveryWidth) {
    const pad_case& c = GetParam();
    const pad_row& r = pad_rows[c.row];
    const std::string& s = r.seeds[c.seed];
    for (int before = 0; before <= 130; before++)
        for (int after : r.afters(before)) {
            std::string src = std::string(before, c.fill) + s + std::string(after, c.fill);
            int cut = before + 1 + r.cut_shift(before, after) % static_cast<int>(s.size());
            for (const scan_modes& m : r.modes(before))
                for (int16_t min : r.mins) {
                    auto want = scan_with(scan_kernel::reference, src, min, 0x82, {}, m);
                    for (scan_kernel k : available_kernels())
                        for (const std::vector<int>& cuts :
                             {std::vector<int>{}, std::vector<int>{cut}}) {
                            auto got = scan_with(k, src, min, 0x82, cuts, m);
                            if (got != want) {
                                ADD_FAILURE()
                                    << kernel_name(k) << " differs: before " << before << " after "
                                    << after << " cut "
                                    << (cuts.empty() ? "none" : std::to_string(cut)) << " min "
                                    << min << " wide " << int(m.wide) << " radix " << int(m.radix)
                                    << " seed " << testing::PrintToString(s) << ": "
                                    << first_difference(want, got);
                                return;
                            }
                        }
                }
        }
}

INSTANTIATE_TEST_SUITE_P(Differential, PaddedSeed, testing::ValuesIn(pad_cases()),
                         [](const auto& info) {
                             const pad_case& c = info.param;
                             return std::string(pad_rows[c.row].name) + "_fill_" +
                                    std::to_string(static_cast<unsigned char>(c.fill)) + "_seed_" +
                                    std::to_string(c.seed);
                         });

// The lines of kernel k on src in two blocks straight from it, the first of
// first bytes, both longer than any the tool hands over.
static std::vector<std::string> two_long_blocks(scan_kernel k, const std::string& src, int16_t min,
                                                int first, const scan_modes& m = {}) {
    static std::vector<std::string> got;
    got.clear();
    force_kernel(k);
    scan_begin({min, 0x82, m}, [](const char* e, int n) { got.emplace_back(e, n); });
    scan_block(reinterpret_cast<const unsigned char*>(src.data()), first);
    scan_block(reinterpret_cast<const unsigned char*>(src.data()) + first,
               static_cast<int>(src.size()) - first);
    scan_end();
    EXPECT_EQ(pass_kernel(), k);
    unforce_kernel();
    return got;
}

namespace {

// A unit of the byte order: c with a high byte of 0, or now and then
// another high byte, which makes it a unit of the high class.
std::string unit_of(char c, bool be) {
    char hi = pick(0, 30) ? '\0' : any_byte();
    return be ? std::string{hi, c} : std::string{c, hi};
}

// UTF-16 text of either byte order between NULs, byte text and single bytes
// that shift the next text to the other alignment; now and then a stretch of
// text over 1023 units, or a control code near the 60-unit limit.
std::string wide_like(int n) {
    std::string s;
    while (static_cast<int>(s.size()) < n) {
        int r = pick(0, 9);
        if (r < 6) {
            bool be = pick(0, 1);
            int len = pick(0, 30) ? pick(0, 40) : pick(0, 1) ? pick(1015, 1100) : pick(55, 65);
            for (int k = 0; k < len; k++) s += unit_of(pick(0, 25) ? letter() : control(), be);
        } else if (r < 8) {
            s += std::string(pick(1, 6), '\0');
        } else if (r < 9) {
            for (int k = pick(1, 12); k > 0; k--) s += letter();
        } else {
            s += pick(0, 1) ? any_byte() : breaker();
        }
    }
    return s;
}

const uint8_t radixes[] = {0, 8, 10, 16};

scan_modes any_modes() {
    const uint8_t shares[] = {0, 1, 50, 99};
    uint8_t share = pick(0, 1) ? shares[pick(0, 3)] : static_cast<uint8_t>(pick(0, 99));
    return {share, static_cast<uint8_t>(pick(0, 2)), radixes[pick(0, 3)]};
}

// The pass's first offset: 0, a small one of either parity, or one just
// under 4 GiB, so that offsets cross it.
long long any_from() {
    int r = pick(0, 2);
    return r == 0 ? 0 : r == 1 ? pick(1, 99) : (1LL << 32) - pick(1, 5000);
}

// One round's source and settings, as drawn.
struct drawn {
    std::string src;
    const char* kind;
    int16_t min;
    uint8_t esc;
    scan_modes m;
    long long from;
    bool mix;  // a UTF-16 mix, which must give unit lines
};

// Bytes alone: each kind of source in turn, under any minimum length and
// a few escape bytes.
drawn draw_bytes(int round) {
    static const int16_t mins[] = {-128, 0, 1, 5, 60, 61, 127};
    static const uint8_t escs[] = {0x82, 0x00, 0x0A, 0x20, 0x41};
    const gen& g = gens[round % 4];
    drawn d{};
    d.kind = g.name;
    d.src = g.make(pick(1, 3) == 1 ? pick(0, 300) : pick(16000, 40000));
    d.min = round % 3 ? mins[pick(0, 6)] : static_cast<int16_t>(pick(-128, 127));
    d.esc = escs[pick(0, 4)];
    return d;
}

// Drawn modes: wide units of either order, offsets in each radix from any
// first offset, any share; on UTF-16 mixes every other round, and on the
// other kinds of source.
drawn draw_modes(int round) {
    drawn d{};
    d.mix = round % 2 == 0;
    const gen& g = gens[round / 2 % 4];
    d.kind = d.mix ? "wide mix" : g.name;
    int size = pick(1, 3) == 1 ? pick(0, 300) : pick(16000, 40000);
    d.src = d.mix ? wide_like(size) : g.make(size);
    d.m = any_modes();
    if (d.mix && d.m.wide == wide_none) d.m.wide = static_cast<uint8_t>(pick(1, 2));
    d.min = static_cast<int16_t>(pick(0, 3) ? pick(1, 9) : pick(-128, 127));
    d.esc = pick(0, 1) ? 0x82 : any_byte();
    d.from = any_from();
    return d;
}

// Text of many scripts in UTF-8, whole sequences and cut ones, between
// ASCII words, controls and bytes that end runs; now and then a run past
// 1023 bytes.
std::string utf8_like(int n) {
    static const char* const pieces[] = {"caf\xC3\xA9 ",
                                         "Gr\xC3\xB6\xC3\237e",
                                         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                         "\xE3\x81\xAE\xE3\x83\x86",
                                         "\xF0\x9F\x98\x80",
                                         "\xE2\x80\xAE",
                                         "\xEF\xBB\xBF",
                                         "\xCE\xB1\xCE\xB2",
                                         "\xE2\x82",
                                         "\xC3",
                                         "\x80\x80",
                                         "\xED\xA0\x80",
                                         "\xC0\xAF",
                                         "\xF4\x90\x80\x80",
                                         "\xCC\x81",
                                         "\xD5\xA1\xD5\xA2"};
    std::string s;
    while (static_cast<int>(s.size()) < n) {
        int r = pick(0, 9);
        if (r < 5)
            s += pieces[pick(0, 16)];
        else if (r < 8)
            for (int k = pick(1, 8); k > 0; k--) s += pick(0, 30) ? letter() : control();
        else if (r < 9)
            s += pick(0, 60) ? std::string(1, pick(0, 1) ? ' ' : breaker())
                             : std::string(pick(1015, 1100), 'x');
        else
            s += any_byte();
    }
    return s;
}

// Characters beyond ASCII in the bytes, the fast scan's, on UTF-8 mixes
// every other round and on the other kinds of source, under drawn settings;
// with units now and then, which their reference alone reads.
drawn draw_chars(int round) {
    drawn d{};
    bool mix = round % 2 == 0;
    const gen& g = gens[round / 2 % 4];
    d.kind = mix ? "UTF-8 mix" : g.name;
    int size = pick(1, 3) == 1 ? pick(0, 300) : pick(16000, 40000);
    d.src = mix ? utf8_like(size) : g.make(size);
    d.m = any_modes();
    d.m.wide = static_cast<uint8_t>(pick(0, 7) ? wide_none : pick(1, 2));
    d.m.chars = 1;
    d.min = static_cast<int16_t>(pick(0, 3) ? pick(1, 9) : pick(-128, 127));
    d.esc = pick(0, 1) ? 0x7F : any_byte();
    d.from = any_from();
    return d;
}

struct draw_row {
    const char* name;
    unsigned seed;
    int rounds;
    drawn (*draw)(int round);
};

}  // namespace

class Drawn : public testing::TestWithParam<draw_row> {};

// Every kernel lists what the reference lists on seeded random sources,
// across block cuts: bytes alone, then under drawn modes. The mixes must
// give unit lines, or they would show nothing of the units.
TEST_P(Drawn, FastKernelsMatchTheReference) {
    const draw_row& r = GetParam();
    rng.seed(r.seed);
    long long unit_lines = 0, char_lines = 0;
    bool mixes = false;
    for (int round = 0; round < r.rounds; round++) {
        drawn d = r.draw(round);
        std::vector<std::vector<int>> cut_sets = {
            {}, random_cuts(d.src.size(), 200), random_cuts(d.src.size(), block_size)};
        if (d.src.size() < 5000) cut_sets.push_back(std::vector<int>(d.src.size(), 1));
        std::vector<std::string> want =
            scan_with(scan_kernel::reference, d.src, d.min, d.esc, {}, d.m, d.from);
        if (d.m.chars)
            for (const std::string& line : want)
                char_lines += std::any_of(line.begin(), line.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0xC2;
                });
        if (d.mix) {
            mixes = true;
            scan_modes bytes = d.m;
            bytes.wide = wide_none;
            unit_lines += static_cast<long long>(want.size()) -
                          static_cast<long long>(scan_with(scan_kernel::reference, d.src, d.min,
                                                           d.esc, {}, bytes, d.from)
                                                     .size());
        }
        for (scan_kernel k : available_kernels()) {
            for (size_t c = 0; c < cut_sets.size(); c++) {
                std::vector<std::string> got =
                    scan_with(k, d.src, d.min, d.esc, cut_sets[c], d.m, d.from);
                EXPECT_EQ(got.size(), want.size());
                if (got != want) {
                    ADD_FAILURE() << kernel_name(k) << " differs: seed " << r.seed << " round "
                                  << round << " (" << d.kind << ", " << d.src.size()
                                  << " bytes, min " << d.min << ", esc " << int(d.esc) << ", share "
                                  << int(d.m.share) << ", wide " << int(d.m.wide) << ", radix "
                                  << int(d.m.radix) << ", chars " << int(d.m.chars) << ", from "
                                  << d.from << ", cut set " << c
                                  << "): " << first_difference(want, got);
                    return;
                }
            }
        }
    }
    if (mixes) {
        std::printf("unit lines in the wide mixes: %lld\n", unit_lines);
        EXPECT_GT(unit_lines, 2000);
    }
    if (r.draw == draw_chars) {
        std::printf("lines with characters beyond ASCII: %lld\n", char_lines);
        EXPECT_GT(char_lines, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Differential, Drawn,
                         testing::Values(draw_row{"bytes", 7031, 60, draw_bytes},
                                         draw_row{"modes", 20261225, 160, draw_modes},
                                         draw_row{"chars", 20270104, 160, draw_chars}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Bytes alone, in blocks of 40000 and 90000 bytes: three and six pieces.
// Control codes at a piece's first and second byte, after printable bytes
// of the piece before: they join only if the history carries over.
std::string long_bytes() {
    std::string src = binary_like(60000) + long_runs(30000) + text_like(40000);
    src.replace(block_size - 3, 9, std::string("\0ab\tcdef\0", 9));
    src.replace(2 * block_size - 2, 9, std::string("\0ab\tcdef\0", 9));
    return src;
}

// UTF-16 mixes, under both byte orders and drawn modes; an odd count first,
// so that the next block starts mid-unit.
std::string long_units() { return wide_like(70000) + long_runs(20000) + wide_like(30000); }

struct long_row {
    const char* name;
    unsigned seed;
    std::string (*make)();
    std::vector<uint8_t> wides;
    int16_t min;
    int first;
};

}  // namespace

class LongBlocks : public testing::TestWithParam<long_row> {};

// The tool hands over at most block_size bytes a call, and a stretch of the
// line order is shorter still; a longer block is taken in pieces, which must
// not show in the lines either.
TEST_P(LongBlocks, MatchTheReference) {
    const long_row& r = GetParam();
    rng.seed(r.seed);
    std::string src = r.make();
    for (uint8_t wide : r.wides)
        for (scan_kernel k : available_kernels()) {
            scan_modes m;
            if (wide != wide_none)
                m = {pick(0, 1) ? uint8_t{50} : uint8_t{0}, wide, radixes[pick(0, 3)]};
            std::vector<std::string> want =
                scan_with(scan_kernel::reference, src, r.min, 0x82, {}, m);
            std::vector<std::string> got = two_long_blocks(k, src, r.min, r.first, m);
            if (got != want)
                ADD_FAILURE() << kernel_name(k) << ", wide " << int(wide) << ": "
                              << first_difference(want, got);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Differential, LongBlocks,
    testing::Values(long_row{"bytes", 911, long_bytes, {wide_none}, 5, 40000},
                    long_row{"units", 912, long_units, {wide_le, wide_be}, 3, 40001}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Letters with one resetting byte at a word's or a block's edges, or none;
// allowed control codes, which are no resetting bytes; text.
std::vector<std::string> reset_sources() {
    std::vector<std::string> srcs;
    for (int at : {0, 1, 63, 64, 65, 127, 4095, 4096, 16385, 16386, 16387, 40000, -1}) {
        std::string s;
        while (s.size() < 50000) s += letter();
        if (at >= 0) s[at] = breaker();
        srcs.push_back(s);
    }
    // Allowed control codes are no resetting bytes.
    srcs.push_back(std::string(3000, '\t') + text_like(3000));
    srcs.push_back(text_like(5000));
    return srcs;
}

// UTF-16 mixes; NULs everywhere with one cutting byte at a word's edges;
// UTF-16LE letters with a second NUL at a word's or a call's start, where
// the cut rests on the byte before it, in the word before; and each byte
// value that cuts, alone among NULs past the first word.
std::vector<std::string> cut_sources() {
    std::vector<std::string> srcs;
    for (int i = 0; i < 12; i++) srcs.push_back(wide_like(pick(10, 20000)));
    // NULs everywhere and one cutting byte at a word's edges.
    for (int at : {0, 63, 64, 127, 16385, 16386, -1}) {
        std::string s = wide_like(30000);
        for (char& c : s)
            if (scan_resets(static_cast<unsigned char>(c))) c = '\0';
        if (at >= 0) s[at] = '\n';
        srcs.push_back(s);
    }
    // UTF-16LE letters and a second NUL at a word's start, or at a call's:
    // in UTF-16LE the cut there rests on the byte before it, in the word
    // before; in UTF-16BE the cut is at the NUL before, by the byte after it.
    for (int at : {64, 4096, 4160}) {
        std::string s;
        for (int i = 0; i < 3000; i++) s += std::string{'a', '\0'};
        s[at] = '\0';
        srcs.push_back(s);
    }
    // Each byte value that cuts, alone among NULs past the first word.
    for (int v = 1; v < 256; v++)
        if (scan_resets(static_cast<unsigned char>(v))) {
            std::string s(300, '\0');
            s[100] = static_cast<char>(v);
            srcs.push_back(s);
        }
    return srcs;
}

struct cut_row {
    const char* name;
    unsigned seed;
    std::vector<std::string> (*make)();
    std::vector<uint8_t> wides;
    bool new_pass;  // the scan after the cut a pass of its own, from its offset
};

}  // namespace

class FirstCut : public testing::TestWithParam<cut_row> {};

// The parallel pass cuts a source just after a cutting byte (scan_cuts),
// which it finds with a kernel's masks: every kernel must find the first
// one, and scanning up to it and then on, in the same pass or in a new one
// from its offset, must list what one scan lists. Bytes alone cut after any
// resetting byte; under wide units a NUL cuts only beside another, before
// it in UTF-16LE and after it in UTF-16BE.
TEST_P(FirstCut, FoundAlike) {
    const cut_row& r = GetParam();
    rng.seed(r.seed);
    const std::vector<std::string> srcs = r.make();
    for (uint8_t wide : r.wides)
        for (scan_kernel k : available_kernels())
            for (const std::string& src : srcs) {
                int n = static_cast<int>(src.size());
                int want = 0;
                auto at = [&](int i) { return i >= 0 && i < n ? uint8_t(src[i]) : -1; };
                while (want < n && !scan_cuts(at(want - 1), uint8_t(src[want]), at(want + 1), wide))
                    want++;
                scan_modes m;
                if (wide != wide_none) m = {50, wide, 10};
                force_kernel(k);
                const auto* p = reinterpret_cast<const unsigned char*>(src.data());
                EXPECT_EQ(find_reset(p, n, -1, -1, wide), want)
                    << kernel_name(k) << ", wide " << int(wide);
                std::vector<std::string> got;
                static std::vector<std::string>* sink;
                sink = &got;
                auto keep = [](const char* e, int len) { sink->emplace_back(e, len); };
                scan_begin({5, 0x82, m}, keep);
                int took = scan_to_reset(p, n);
                EXPECT_EQ(took, want < n ? want + 1 : 0) << kernel_name(k) << ", cut at " << want;
                if (took > 0) {
                    if (r.new_pass) scan_begin({5, 0x82, m}, keep, took);
                    scan_block(p + took, n - took);
                }
                scan_end();
                unforce_kernel();
                std::vector<std::string> whole =
                    scan_with(scan_kernel::reference, src, 5, 0x82, {}, m);
                if (got != whole)
                    ADD_FAILURE() << kernel_name(k) << ", wide " << int(wide) << ", cut at " << want
                                  << ": " << first_difference(whole, got);
            }
}

INSTANTIATE_TEST_SUITE_P(Differential, FirstCut,
                         testing::Values(cut_row{"bytes", 4141, reset_sources, {wide_none}, false},
                                         cut_row{
                                             "units", 4142, cut_sources, {wide_le, wide_be}, true}),
                         [](const auto& info) { return std::string(info.param.name); });
