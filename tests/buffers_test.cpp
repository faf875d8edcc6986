// Show that every fixed buffer of the pass and the list holds its worst
// case: the list's buffer, the read buffer, the parallel pass's parts, the
// unit walks' held lines, the entry and the offset head, each filled with
// the longest entries, every byte escaped, the widest heads or the densest
// lines, in the sequential and the parallel pass, the list byte for byte
// the reference's. The sources are sized from the buffers' own constants,
// so that they stay at the worst case when a size changes. Also: names that
// only begin with "-" are files, and a stop still ends a quiet read when no
// descriptor is left for the stop's own pipe.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "entry.h"
#include "expected.h"
#include "kavro_emulator.h"
#include "list_file.h"
#include "parallel_pass.h"
#include "reference_list.h"
#include "row_name.h"
#include "scanner.h"
#include "settings.h"
#include "source_pass.h"
#include "test_hooks.h"
#include "unit_order.h"

namespace {

const std::string Z(1, '\0');

// The escape byte of most rows: a letter, so that a run of it is listed and
// each of its bytes takes three in the entry.
constexpr uint8_t esc_letter = 'A';

// The longest entry: every byte of a run of run_max escaped.
constexpr int longest_entry = 3 * run_max;

// A hex offset head below 4 GiB: eight digits and a TAB.
constexpr int hex_head = 9;

// With units, a block is scanned in stretches from its first byte: the
// sequential pass's from the source's start, as every read but the last
// fills the read buffer, and the first piece's from the start of its range,
// read in one block. The held lines' worst case is laid out on them.
static_assert(read_size % order_stretch == 0, "a read must end on a stretch's end");

// A run of n bytes (5 to run_max) whose entry is e bytes longer than the
// run: e / 2 of them are the escape byte, the rest other letters.
std::string run_of(int n, int e) {
    std::string r(static_cast<size_t>(e / 2), static_cast<char>(esc_letter));
    for (int i = static_cast<int>(r.size()); i < n; i++) r += static_cast<char>('b' + i % 25);
    return r;
}

// A run whose entry is len bytes, 5 to longest_entry but one: a run of
// run_max bytes gives the entries of an even length past it, one of
// run_max - 1 the odd ones but longest_entry - 1.
std::string run_for_entry(int len) {
    int n = len <= run_max ? len : run_max - (len - run_max) % 2;
    return run_of(n, len - n);
}

// Runs of the longest entry between NULs, enough for lines of list_bytes.
std::string longest_runs(long long list_bytes) {
    std::string run(run_max, static_cast<char>(esc_letter)), s = Z;
    for (long long got = 0; got < list_bytes; got += longest_entry + 2) s += run + Z;
    return s;
}

// Runs of run_max bytes, all but one in eight the escape byte, and no two
// alike: entries that the workers of a pass encode at once, each into a
// buffer of its own.
std::string escaped_runs_each_its_own(long long list_bytes) {
    std::string s = Z;
    for (int i = 0; static_cast<long long>(s.size()) * 3 < list_bytes; i++) {
        std::string run(run_max, static_cast<char>(esc_letter));
        for (int k = 7; k < run_max; k += 8) run[k] = static_cast<char>('b' + (i + k / 8) % 24);
        s += run + Z;
    }
    return s;
}

// The longest entry that an LF escape byte allows: control codes join only
// the first ctrl_run_limit bytes of a run, each after two printable ones.
std::string lf_escaped_runs(long long list_bytes) {
    std::string run;
    while (static_cast<int>(run.size()) + 3 <= ctrl_run_limit) run += "ab\x01";
    run += std::string(run_max - run.size(), 'c');
    std::string s = Z;
    for (long long got = 0; got < list_bytes; got += run_max + 2 * ctrl_run_limit / 3 + 2)
        s += run + Z;
    return s;
}

// Each character as a UTF-16 unit of the byte order.
std::string units(const std::string& t, bool be) {
    std::string w;
    for (char c : t) w += be ? std::string{'\0', c} : std::string{c, '\0'};
    return w;
}

// The most text that a unit walk holds in one stretch: units of the escape
// byte, each three bytes of entry, begin run_max units before the second
// stretch, so that the first run is cut by that stretch's first unit and
// four more are cut within it: five runs of run_max units, all escaped,
// held at once.
std::string most_held_text(bool be) {
    constexpr int stretch_units = order_stretch / 2;
    static_assert(4 * run_max < stretch_units, "five cuts must fit in a stretch");
    std::string s(2 * (stretch_units - run_max), '\0');
    s += units(std::string(5 * run_max + 1, static_cast<char>(esc_letter)), be);
    s += std::string(4 * order_stretch - s.size(), '\0');
    return s + units("the end of the text", be) + Z + Z;
}

// A line of one unit, the escape byte, every four bytes: the most lines a
// stretch holds, each three bytes of text.
std::string one_unit_lines() {
    std::string s;
    for (int i = 0; i < 3 * order_stretch / 4; i++)
        s += units(std::string(1, esc_letter), false) + Z + Z;
    return s;
}

// Runs of run_max - 1 bytes and a NUL, so that the longest runs straddle
// every read's end at another place; each listed with the escape byte in
// it, and the bytes of the next read at its place differ.
std::string runs_across_reads(bool wide) {
    std::string s;
    for (int i = 0; static_cast<int>(s.size()) < 2 * read_size + run_max; i++) {
        std::string r;
        for (int k = 0; k < run_max - 1; k++) r += static_cast<char>('A' + (i + k) % 26);
        s += (wide ? units(r, i % 2) : r) + Z;
    }
    return s;
}

// The densest lines: one byte, the escape byte, between NULs, each with
// its offset head; source bytes for so many pieces of piece bytes.
std::string one_byte_lines(int pieces, int piece) {
    std::string s;
    while (static_cast<int>(s.size()) < pieces * piece) s += std::string(1, esc_letter) + Z;
    return s;
}

// The source of one range of a parallel pass whose lines bring each part of
// its out buffer to its end: lines that leave a part one byte less than the
// longest line needs (or just that, when exact), then the longest line,
// which must go to the next part (or fill this one to its last byte). head
// is each line's offset head, 0 for none. The range begins with a NUL,
// which ends the range before it, so that its piece's lines fill its parts
// from the first.
std::string range_filling_its_parts(int head, bool exact) {
    const int line_end = 2 + head;
    const int longest = longest_entry + line_end, shortest = 5 + line_end;
    std::vector<int> lines;
    // Lines of lengths that add up to n, at least shortest each.
    auto fill = [&](int n) {
        for (; n > 2 * longest; n -= longest) lines.push_back(longest);
        int a = n / 2;
        while (a == longest - 1 || n - a == longest - 1) a--;
        lines.push_back(a);
        lines.push_back(n - a);
    };
    int carried = 0;
    for (int p = 0; p < parts; p++) {
        fill(part_out - carried - longest + (exact ? 0 : 1));
        lines.push_back(longest);
        carried = exact ? 0 : longest;
    }
    lines.push_back(shortest);
    std::string s = Z;
    for (int len : lines) s += run_for_entry(len - line_end) + Z;
    return s;
}

// So many ranges of piece_size bytes, each filling its parts.
std::string ranges_filling_their_parts(int ranges, int head, bool exact) {
    std::string s;
    for (int i = 0; i < ranges; i++) {
        std::string r = range_filling_its_parts(head, exact);
        if (static_cast<int>(r.size()) > piece_size) return "";
        s += r + std::string(piece_size - r.size(), '\0');
    }
    return s;
}

struct pass_way {
    int piece, workers;  // 0 and 0: the sequential pass
};

const pass_way sequential = {0, 0};

struct worst_case {
    std::string name;
    std::function<std::string()> src;
    int16_t min;
    uint8_t esc;
    scan_modes m;
    std::vector<pass_way> ways;
};

void PrintTo(const worst_case& c, std::ostream* os) { *os << c.name; }

// The writes of the list, by the bytes each asked to write.
std::vector<int> write_sizes;

int note_write(int n) {
    write_sizes.push_back(n);
    return n;
}

struct pass_result {
    outcome run;
    std::string list;
};

// One source pass in a child, as the tool's, with pieces and workers forced
// for the parallel pass. The child prints each write of the list but the
// last that is not a whole buffer: a line written past the buffer's end
// makes one.
pass_result run_pass(const std::string& src, const worst_case& c, pass_way w) {
    std::string dir = make_temp_dir();
    std::string src_name = dir + "/SRC", list_name = dir + "/LST";
    write_file(src_name, src);
    pass_result r;
    r.run = run_in_child([&] {
        min_len = c.min;
        esc_code = c.esc;
        letter_share = c.m.share;
        wide_units = c.m.wide;
        offset_radix = c.m.radix;
        par_force(w.piece, w.workers);
        set_write_hook(note_write);
        scan_file(list_name.c_str(), src_name.c_str(), run_settings());
        for (size_t i = 0; i + 1 < write_sizes.size(); i++)
            if (write_sizes[i] != list_buf_size)
                std::printf("write %zu of %zu: %d bytes\n", i + 1, write_sizes.size(),
                            write_sizes[i]);
    });
    r.list = read_file(list_name);
    EXPECT_TRUE(remove_dir(dir));
    return r;
}

const scan_modes no_modes = {};

scan_modes radix(uint8_t r) { return {default_share, wide_none, r}; }

scan_modes wide(uint8_t order, uint8_t r = 0) { return {default_share, order, r}; }

std::vector<worst_case> worst_cases() {
    // A few list buffers' worth of lines.
    constexpr long long lists = 3LL * list_buf_size;
    const std::vector<pass_way> small_pieces = {sequential, {1 << 16, 3}, {4096, 2}};
    const std::vector<pass_way> whole_pieces = {sequential, {piece_size, 1}, {piece_size, 3}};
    const std::vector<pass_way> four_workers = {sequential, {4096, 4}, {1 << 16, 4}};
    // The densest lines, some seven list bytes a source byte with a head:
    // each piece's lines outgrow its out buffer, or one part of it, and the
    // ring fills with such pieces.
    constexpr int dense_piece = piece_out / 4;
    static_assert(dense_piece <= piece_size, "a forced piece is no longer than a piece");
    const std::vector<pass_way> dense_pieces = {sequential, {dense_piece, 4}, {dense_piece / 2, 2}};
    std::vector<worst_case> v;
    // The list buffer and the entry buffer: the longest entries, in every
    // radix, whose lines end at many places of the buffer's end.
    for (uint8_t r : {0, 16, 10, 8})
        v.push_back({"longest entries, radix " + std::to_string(r),
                     [] { return longest_runs(lists); }, 5, esc_letter, radix(r), small_pieces});
    v.push_back({"escaped entries each its own", [] { return escaped_runs_each_its_own(lists); }, 5,
                 esc_letter, radix(16), four_workers});
    // The line buffer behind an offset, which only an LF escape byte uses.
    for (uint8_t r : {16, 8})
        v.push_back({"longest LF-escaped entries, radix " + std::to_string(r),
                     [] { return lf_escaped_runs(lists); }, 5, '\n', radix(r), small_pieces});
    // The read buffer: the longest runs across every read's end.
    v.push_back({"runs across the reads", [] { return runs_across_reads(false); }, 5, 'Q',
                 radix(16), small_pieces});
    v.push_back({"unit runs across the reads", [] { return runs_across_reads(true); }, 5, 'Q',
                 wide(wide_le, 10), small_pieces});
    // The held lines of the unit walks.
    v.push_back({"most held text UTF-16LE", [] { return most_held_text(false); }, 5, esc_letter,
                 wide(wide_le), whole_pieces});
    v.push_back({"most held text UTF-16BE with offsets", [] { return most_held_text(true); }, 5,
                 esc_letter, wide(wide_be, 8), whole_pieces});
    v.push_back(
        {"most held lines", one_unit_lines, 1, esc_letter, wide(wide_le, 16), whole_pieces});
    // The parallel pass's parts.
    v.push_back({"parts filled exactly", [] { return ranges_filling_their_parts(3, 0, true); }, 5,
                 esc_letter, no_modes, whole_pieces});
    v.push_back({"parts one byte short", [] { return ranges_filling_their_parts(3, 0, false); }, 5,
                 esc_letter, no_modes, whole_pieces});
    v.push_back({"parts one byte short with hex offsets",
                 [] { return ranges_filling_their_parts(3, hex_head, false); }, 5, esc_letter,
                 radix(16), whole_pieces});
    for (uint8_t r : {16, 10, 8})
        v.push_back({"densest lines, radix " + std::to_string(r),
                     [] { return one_byte_lines(6, dense_piece); }, 1, esc_letter, radix(r),
                     dense_pieces});
    return v;
}

class WorstCase : public testing::TestWithParam<worst_case> {};

}  // namespace

TEST_P(WorstCase, ListIsTheReferences) {
    const worst_case& c = GetParam();
    std::string src = c.src();
    ASSERT_FALSE(src.empty()) << "the source outgrows its ranges";
    std::string want = reference_list(src, c.min, c.esc, true, c.m);
    for (pass_way w : c.ways) {
        std::string how = w.workers ? "pieces of " + std::to_string(w.piece) + ", " +
                                          std::to_string(w.workers) + " workers"
                                    : "the sequential pass";
        pass_result r = run_pass(src, c, w);
        EXPECT_EQ(r.run.status, 0) << how << ": signal " << r.run.signal;
        EXPECT_EQ(r.run.out, "") << how;
        EXPECT_TRUE(r.list == want)
            << how << ": " << r.list.size() << " bytes listed, " << want.size() << " wanted";
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, WorstCase, testing::ValuesIn(worst_cases()),
                         [](const auto& info) { return row_name(info.param.name); });

namespace {

// The widest head of each radix, 64 bits of ones, and the offset it is.
constexpr unsigned long long widest_offset = ~0ULL;

struct edge_case {
    std::string name;
    uint8_t radix;  // 0: a plain line
    std::string head;
    int spare;  // bytes of room past the last line: -1 is one short
};

void PrintTo(const edge_case& c, std::ostream* os) { *os << c.name; }

std::vector<edge_case> edge_cases() {
    const struct {
        uint8_t radix;
        const char* head;
    } heads[] = {
        {0, ""},
        {16, "FFFFFFFFFFFFFFFF\t"},
        {10, "18446744073709551615\t"},
        {8, "1777777777777777777777\t"},
    };
    std::vector<edge_case> v;
    for (auto h : heads)
        for (int spare : {-1, 0, 1}) {
            std::string room = spare < 0 ? "one byte short" : spare == 0 ? "exact" : "one spare";
            v.push_back({"radix " + std::to_string(h.radix) + " " + room, h.radix, h.head, spare});
        }
    return v;
}

class ListEdge : public testing::TestWithParam<edge_case> {};

}  // namespace

// The list buffer's room checks with the worst line: the longest entry,
// every byte escaped, behind the widest head of its radix, which the
// sources of a test cannot reach. Lines of that kind fill the buffer, then
// one shorter line leaves the last one a byte short of room, just enough,
// or a byte more. A line without room fills the buffer and sends it whole;
// one that fits sends nothing yet: the bytes on disk before the close show
// a line written past the buffer's end, whose bytes could still reach the
// file intact.
TEST_P(ListEdge, WidestLineAtTheBufferEnd) {
    const edge_case& c = GetParam();
    const std::string entry = []() {
        std::string e;
        for (int i = 0; i < run_max; i++) e += "A41";
        return e;
    }();
    const std::string worst = c.head + entry + "\r\n";
    const int size = static_cast<int>(worst.size());
    const int fill = list_buf_size - size - c.spare;
    const int whole = (fill - 2) / size;
    const std::string filler(static_cast<size_t>(fill - whole * size - 2), '=');
    std::string want;
    for (int i = 0; i < whole; i++) want += worst;
    want += filler + "\r\n" + worst;
    std::string dir = make_temp_dir();
    std::string path = dir + "/L.LST";
    outcome o = run_in_child([&] {
        offset_radix = c.radix;
        if (!list_open(path.c_str(), nullptr) || !list_empty()) std::exit(99);
        auto put = [&] {
            if (c.radix)
                list_offset_line(widest_offset, offset_radix, entry.data(),
                                 static_cast<int>(entry.size()));
            else
                list_plain_line(entry.data(), static_cast<int>(entry.size()));
        };
        for (int i = 0; i < whole; i++) put();
        list_plain_line(filler.data(), static_cast<int>(filler.size()));
        put();
        std::printf("%zu", read_file(path).size());
        list_close();
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, std::to_string(c.spare < 0 ? list_buf_size : 0))
        << "bytes sent before the close";
    EXPECT_TRUE(read_file(path) == want) << "the file differs";
    EXPECT_TRUE(remove_dir(dir));
}

INSTANTIATE_TEST_SUITE_P(Buffers, ListEdge, testing::ValuesIn(edge_cases()),
                         [](const auto& info) { return row_name(info.param.name); });

namespace {

struct dash_case {
    const char* name;
    std::string list, src;
};

void PrintTo(const dash_case& c, std::ostream* os) { *os << c.name; }

class DashName : public testing::TestWithParam<dash_case> {};

}  // namespace

// A name that only begins with "-" is a file, as the list and as the
// source: neither standard stream is touched, and no switch is read from
// it. Standard input holds other strings, which a source read from it
// would show.
TEST_P(DashName, IsAFile) {
    const dash_case& c = GetParam();
    std::string dir = make_temp_dir();
    write_file(dir + "/" + c.src, Z + "from the file" + Z);
    write_file(dir + "/IN", Z + "from standard input" + Z);
    outcome o = run_tool({c.list, c.src}, dir, "IN");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, console_text(banner(c.src, c.list) + done));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read_file(dir + "/" + c.list), "from the file\r\n");
    EXPECT_FALSE(file_exists(dir + "/-")) << "a file named - was made";
    EXPECT_EQ(read_file(dir + "/" + c.src), Z + "from the file" + Z);
    EXPECT_TRUE(remove_dir(dir));
}

INSTANTIATE_TEST_SUITE_P(Names, DashName,
                         testing::Values(dash_case{"list -x.lst, source --", "-x.lst", "--"},
                                         dash_case{"list --, source -x.bin", "--", "-x.bin"},
                                         dash_case{"list --version, source -h", "--version", "-h"}),
                         [](const auto& info) { return row_name(info.param.name); });
