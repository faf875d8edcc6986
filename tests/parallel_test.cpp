// Show that the parallel pass writes the list file byte for byte as the
// reference scanner finds the lines, for tiny pieces and any number of
// workers, on sources built to put runs across the cuts; and that a read
// error part-way leaves exactly the lines of the runs that ended before the
// failing read, in the parallel and the sequential pass alike.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "capture.h"
#include "parallel_pass.h"
#include "platform.h"
#include "process.h"
#include "reference_list.h"
#include "scan_runner.h"
#include "settings.h"
#include "source_pass.h"
#include "test_hooks.h"

namespace {

const std::string Z(1, '\0');

struct pass_result {
    outcome run;
    std::string list;
};

// Sets up and runs one source pass in this process, with pieces of piece
// bytes and that many workers (0 and 0: the tool's own choice), failing
// reads from fail_at on when that is not negative; before, if given, runs
// last before the pass.
void pass_here(const std::string& list_name, const std::string& src_name, int16_t min, uint8_t esc,
               int piece, int workers, long long fail_at,
               const std::function<void()>& before = nullptr) {
    min_len = min;
    // As an /E would, so that characters beyond ASCII keep it too.
    esc_code = esc;
    esc_given = true;
    par_force(piece, workers);
    src_fail_at(fail_at);
    if (before) before();
    scan_file(list_name.c_str(), src_name.c_str(), run_settings());
}

// One source pass in a child, as pass_here, which a stop signal may reach
// first; before it, in_child runs in the child, if given, with the names
// of the source and the list.
pass_result run_pass(
    const std::string& src, int16_t min, uint8_t esc, int piece, int workers,
    long long fail_at = -1, int stop_signal = 0,
    const std::function<void(const std::string&, const std::string&)>& in_child = nullptr) {
    std::string dir = make_temp_dir();
    std::string src_name = dir + "/SRC", list_name = dir + "/LST";
    write_file(src_name, src);
    pass_result r;
    r.run = run_in_child([&] {
        pass_here(list_name, src_name, min, esc, piece, workers, fail_at, [&] {
            if (in_child) in_child(src_name, list_name);
            if (stop_signal) {
                // Arrives before the first piece is written: the pass must stop.
                catch_stop_signals();
                raise(stop_signal);
            }
        });
    });
    r.list = read_file(list_name);
    EXPECT_TRUE(remove_dir(dir));
    return r;
}

std::mt19937 rng(4243);

int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Mostly text, with allowed control codes and resetting bytes here and there.
std::string text_like(int n) {
    const char resets[] = {'\0', '\n', '\r', '\x1a', '\x7f', '\x82'};
    std::string s;
    while (static_cast<int>(s.size()) < n) {
        int r = pick(0, 99);
        s += r < 85   ? static_cast<char>(pick(0x20, 0x7E))
             : r < 93 ? static_cast<char>(pick(1, 9))
                      : resets[pick(0, 5)];
    }
    return s;
}

std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
    return s;
}

// Short lines between NULs, which take more bytes in the list than in the
// source: each piece of a quarter MiB fills a whole write of the list.
std::string words(int n) {
    std::string s;
    for (int i = 0; static_cast<int>(s.size()) < n; i++) s += "text line " + std::to_string(i) + Z;
    return s;
}

// UTF-16 text of both byte orders, NULs between every letter and few
// other resetting bytes, so that pieces with wide units can be cut only
// rarely; runs over 1023 units and control codes near the 60-unit limit.
std::string utf16_text() {
    auto units = [](const std::string& t, bool be) {
        std::string w;
        for (char c : t) w += be ? std::string{'\0', c} : std::string{c, '\0'};
        return w;
    };
    std::string s;
    for (int i = 0; i < 6; i++) {
        s += units(letters(1500 + 37 * i), i % 2) + Z;
        s += units(letters(58 + i) + "\t" + letters(9), i % 3 == 0) + Z + Z;
        s += units(text_like(700), i % 2 == 0);
        if (i % 3 == 2) s += "\x82";
    }
    return s;
}

struct source_row {
    const char* name;
    std::string src;
    std::vector<int> pieces;
};

// Stretches that begin just after a cut's resetting byte and end 12298
// bytes past the next range's end, then text up to the cut after, for
// pieces of 1000 bytes. The worker that reads on through one has read 4
// KiB past that end, then 8 more, without a resetting byte: its stretch
// has covered the ranges before and begun the one it ends in, which holds
// the piece after it.
std::string stretches_ending_mid_range() {
    std::string s;
    for (int i = 0; i < 3; i++) s += Z + letters(13297) + Z + text_like(701);
    return s + "the end";
}

// For pieces of 4096 bytes: the margin's first read, from the second
// range's start, ends with a NUL that cuts in UTF-16BE by the next read's
// first byte, the range's own worker by the byte after its range. UTF-16LE
// letters before it, which do not cut in UTF-16BE.
std::string nul_cut_by_the_next_read() {
    std::string s = text_like(4096);
    for (int i = 0; i < 2048; i++) s += std::string{'a', '\0'};
    return s + "\x82" + text_like(3000);
}

// Words of several scripts in UTF-8 and in UTF-16 of both byte orders,
// broken sequences among them, between single NULs and runs of three, the
// only cuts with units beyond ASCII.
std::string world_text() {
    const char* const words[] = {"Gr\xC3\xB6\xC3\237e ",
                                 "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",
                                 "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                 "\xF0\x9F\x98\x80!",
                                 "\xE2\x80\xAE",
                                 "\xCE\xB1\xCE\xB2\xCE\xB3",
                                 "plain ",
                                 "\xE2\x82"};
    auto utf16 = [](const std::string& s, bool be) {
        std::string w;
        for (size_t i = 0; i < s.size();) {
            unsigned char b = static_cast<unsigned char>(s[i]);
            int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            uint32_t cp = n == 1 ? b : b & (0x7F >> n);
            for (int k = 1; k < n && i + k < s.size(); k++) cp = cp << 6 | (s[i + k] & 0x3F);
            i += n;
            std::vector<uint32_t> us = {cp};
            if (cp >= 0x10000) us = {0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + (cp & 0x3FF)};
            for (uint32_t u : us) {
                char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8 & 0xFF);
                w += be ? std::string{hi, lo} : std::string{lo, hi};
            }
        }
        return w;
    };
    std::string s;
    for (int i = 0; static_cast<int>(s.size()) < 60000; i++) {
        std::string t;
        for (int k = 0; k < 3 + pick(0, 40); k++) t += words[pick(0, 7)];
        int form = pick(0, 2);
        s += form == 0 ? t : utf16(t, form == 2);
        s += pick(0, 3) ? Z : Z + Z + Z;
    }
    return s;
}

std::vector<source_row> sources() {
    const std::vector<int> tiny = {1, 2, 3, 7, 16, 59, 60, 61, 64, 100};
    return {
        {"runs across every cut", text_like(2000), tiny},
        {"text with a resetting byte every few bytes", Z + "ab\ncd\tef\rgh" + Z, tiny},
        {"a run of 1023 bytes ending at a cut",
         letters(1023) + Z + letters(40) + Z,
         {1022, 1023, 1024, 1025, 512, 341}},
        {"a run of 1023 bytes right after a cut",
         Z + letters(1023) + Z + "tail words",
         {1, 1023, 1024, 1025}},
        {"no resetting byte at all", letters(5000), {1, 7, 64, 1000, 1023, 4096}},
        {"long stretches without a resetting byte",
         letters(3000) + Z + letters(2100) + "\x82" + text_like(500) + letters(2500),
         {5, 64, 999, 2048}},
        {"control codes at 59 and 60 across a cut",
         Z + letters(58) + "\t\t" + letters(8) + Z + letters(59) + "\t" + letters(5) + Z,
         {58, 59, 60, 61, 62, 67, 68}},
        {"stretches that end in a range they begin", stretches_ending_mid_range(), {1000}},
        {"a resetting byte at every cut",
         letters(63) + Z + letters(63) + Z + letters(63) + Z,
         {64, 32}},
        {"empty source", "", {1, 64}},
        {"long UTF-16 text with few cutting bytes", utf16_text(), {7, 64, 1000, 4096}},
        {"a NUL cut by the byte after a read", nul_cut_by_the_next_read(), {4096}},
        {"text beyond ASCII", world_text(), {7, 64, 1000, 4096}},
    };
}

// The thread that runs the pass, and whether it has read the source: the
// writer reads none of it unless two reads of a cut disagree.
std::thread::id writer;
bool writer_read;

int note_writer_read(int n, long long) {
    if (std::this_thread::get_id() == writer) writer_read = true;
    return n;
}

struct setting {
    int16_t min;
    uint8_t esc;
    scan_modes m = {};
};

// Passes every row under each of the settings, in each of its piece sizes
// and with each of the worker counts, and compares the list with the
// reference's; the workers alone read the source, which does not change.
// Prints the first fault, with the kernel's name, and returns false there.
bool rows_pass(const std::string& dir, const char* kernel, const std::vector<setting>& settings,
               const std::vector<int>& worker_counts) {
    std::string src_name = dir + "/SRC", list_name = dir + "/LST";
    writer = std::this_thread::get_id();
    for (const source_row& s : sources())
        for (const setting& st : settings) {
            // Not a structured binding: clang 14 lets no lambda capture one.
            const int16_t min = st.min;
            const uint8_t esc = st.esc;
            const scan_modes m = st.m;
            std::string want = reference_list(s.src, min, esc, true, m);
            write_file(src_name, s.src);
            for (int piece : s.pieces)
                for (int workers : worker_counts) {
                    pass_here(list_name, src_name, min, esc, piece, workers, -1, [m] {
                        letter_share = m.share;
                        wide_units = m.wide;
                        offset_radix = m.radix;
                        text_chars = m.chars;
                        set_read_hook(note_writer_read);
                    });
                    const char* fault = read_file(list_name) != want ? "the list differs"
                                        : writer_read                ? "the writer read the source"
                                                                     : nullptr;
                    if (!fault) continue;
                    std::printf(
                        "%s, kernel %s, min %d esc %d share %d wide %d radix %d, pieces of "
                        "%d bytes, %d workers: %s\n",
                        s.name, kernel, min, esc, m.share, m.wide, m.radix, piece, workers, fault);
                    return false;
                }
        }
    return true;
}

// A setting and the worker counts that pass every row under it.
struct pass_case {
    setting st;
    std::vector<int> workers;
};

// The settings' own fields as a GoogleTest name, the escape byte in hex.
std::string case_name(const pass_case& c) {
    const setting& st = c.st;
    char esc[3];
    std::snprintf(esc, sizeof esc, "%02X", st.esc);
    std::string n = "min_" + std::string(st.min < 0 ? "minus" : "") +
                    std::to_string(std::abs(st.min)) + "_esc_" + esc;
    if (st.m.share != 50 || st.m.wide || st.m.radix || st.m.chars)
        n += "_share_" + std::to_string(st.m.share) + "_wide_" + std::to_string(st.m.wide) +
             "_radix_" + std::to_string(st.m.radix);
    if (st.m.chars) n += "_chars";
    return n;
}

void PrintTo(const pass_case& c, std::ostream* os) { *os << case_name(c); }

class PassCase : public testing::TestWithParam<pass_case> {};

}  // namespace

// Every row in one child, passing after pass, which prints the first
// difference and stops there; a pass that fails ends it with its status.
// Under wide units a piece is cut after a NUL only where the unit that
// holds it as its high byte resets, and each worker's offsets count from
// its piece's first byte in the source.
TEST_P(PassCase, PiecesAndWorkersChangeNoByte) {
    const pass_case& c = GetParam();
    std::string dir = make_temp_dir();
    outcome r =
        run_in_child([&] { rows_pass(dir, kernel_name(best_kernel()), {c.st}, c.workers); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(remove_dir(dir));
}

// The bytes alone under minimum lengths and escape bytes, then wide units,
// offsets and other shares.
INSTANTIATE_TEST_SUITE_P(Parallel, PassCase,
                         testing::Values(pass_case{{5, 0x82}, {1, 2, 3, 5}},
                                         pass_case{{1, 0x82}, {1, 2, 3, 5}},
                                         pass_case{{-128, 0x0A}, {1, 2, 3, 5}},
                                         pass_case{{60, 0x61}, {1, 2, 3, 5}},
                                         pass_case{{127, 0x00}, {1, 2, 3, 5}},
                                         pass_case{{5, 0x82, {50, wide_le, 16}}, {1, 3}},
                                         pass_case{{5, 0x82, {0, wide_be, 0}}, {1, 3}},
                                         pass_case{{5, 0x82, {50, wide_none, 10}}, {1, 3}},
                                         pass_case{{1, 0x0A, {99, wide_le, 8}}, {1, 3}},
                                         pass_case{{-128, 0x00, {1, wide_be, 10}}, {1, 3}},
                                         pass_case{{5, 0x7F, {50, wide_none, 0, 1}}, {1, 3}},
                                         pass_case{{5, 0x7F, {50, wide_le, 16, 1}}, {1, 3}},
                                         pass_case{{1, 0x82, {0, wide_be, 8, 1}}, {1, 3}}),
                         [](const auto& info) { return case_name(info.param); });

// The cuts are found with a kernel's masks: every kernel must cut alike,
// on long stretches without a resetting byte above all.
TEST(Parallel, EveryKernelCutsAlike) {
    std::string dir = make_temp_dir();
    outcome r = run_in_child([&] {
        for (scan_kernel k : available_kernels()) {
            if (!force_kernel(k)) {
                std::printf("kernel %s cannot be forced\n", kernel_name(k));
                return;
            }
            if (!rows_pass(dir, kernel_name(k), {{5, 0x82}}, {1, 3})) return;
        }
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(remove_dir(dir));
}

// Stretches without a resetting byte whose lines outgrow a piece's out
// buffer: its worker hands a full part to the writer and waits for it to
// be written, again and again. Stretches of 3 MiB, one after another,
// outgrow the workers' input buffers too, and several are read at once:
// each worker waits on a full out buffer, and the writer that empties the
// head's must wake that one. The writer looks for a stop signal once an
// hour, not ten times a second, so that a wake-up that never comes hangs
// the pass, which the alarm ends.
TEST(Parallel, StretchesLargerThanTheirBuffers) {
    std::string stretches;
    for (int i = 0; i < 8; i++) stretches += letters(3 << 20) + Z;
    stretches += text_like(1000);
    struct row {
        const char* name;
        std::string src;
        int piece;
        std::vector<int> workers;
    };
    const row rows[] = {
        {"one stretch of two out buffers",
         letters(2 * piece_out) + Z + text_like(20000) + letters(300000),
         4096,
         {3}},
        {"eight stretches of 3 MiB", stretches, piece_size, {2, 4}},
    };
    for (const row& w : rows)
        for (uint8_t esc : {0x82, 0x61}) {
            std::string want = reference_list(w.src, 5, esc);
            for (int workers : w.workers) {
                pass_result r = run_pass(w.src, 5, esc, w.piece, workers, -1, 0,
                                         [](const std::string&, const std::string&) {
#ifndef _WIN32
                                             alarm(20);
                                             par_poll(3600 * 1000);
#endif
                                         });
                EXPECT_EQ(r.run.status, 0) << w.name << ", " << workers << " workers, esc "
                                           << int(esc) << ": signal " << r.run.signal;
                EXPECT_TRUE(r.list == want)
                    << w.name << ", " << workers << " workers, esc " << int(esc) << ": "
                    << r.list.size() << " bytes, " << want.size() << " wanted";
                // One hang or crash is enough: the others would each cost
                // an alarm.
                if (r.run.signal != 0) return;
            }
        }
}

// The offset of the failing read: a test each.
class ReadFailsAt : public testing::TestWithParam<long long> {};

// The list holds every line of the runs that ended before the failing read,
// then nothing more; the status is 4. Offsets fall inside runs, just after
// resetting bytes and at piece ends; the source is small enough for the
// sequential pass unless pieces are forced.
TEST_P(ReadFailsAt, KeepsTheLinesBeforeIt) {
    rng.seed(4243);
    std::string src = text_like(6000) + letters(2000) + Z + text_like(3000);
    long long fail = GetParam();
    std::string want = reference_list(src.substr(0, fail), 5, 0x82, false);
    for (auto [piece, workers] :
         std::vector<std::pair<int, int>>{{0, 0}, {7, 1}, {64, 3}, {1000, 5}}) {
        pass_result r = run_pass(src, 5, 0x82, piece, workers, fail);
        EXPECT_EQ(r.run.status, 4) << "pieces of " << piece;
        EXPECT_NE(r.run.out.find("*** Can't read file : "), std::string::npos);
        EXPECT_TRUE(r.list == want)
            << "pieces of " << piece << ", " << workers << " workers: " << r.list.size()
            << " bytes listed, " << want.size() << " wanted";
    }
}

INSTANTIATE_TEST_SUITE_P(Parallel, ReadFailsAt,
                         testing::Values(0, 1, 63, 64, 65, 1000, 5999, 6500, 8001, 10999),
                         [](const auto& info) { return "byte_" + std::to_string(info.param); });

// A stop signal: the pieces scanned whole go to the list, whole lines of
// it from its start, and the pass ends as the signal does, printing nothing.
// Where the writer stops depends on the workers' timing, so many rounds:
// a slot that kept a written piece's lines once made one in two fail.
TEST(Parallel, StopSignalKeepsWholeLinesFromTheStart) {
    if (on_windows) GTEST_SKIP() << "Windows stops a program by console events, not signals";
    for (int round = 0; round < 100; round++) {
        std::string src = text_like(20000);
        std::string want = reference_list(src, 5, 0x82);
        for (int workers : {1, 4}) {
            pass_result r = run_pass(src, 5, 0x82, 64, workers, -1, SIGTERM);
            EXPECT_EQ(r.run.signal, SIGTERM);
            EXPECT_EQ(r.run.out, "");
            EXPECT_EQ(want.compare(0, r.list.size(), r.list), 0)
                << "round " << round << ", " << workers << " workers: not the start of the list";
            EXPECT_TRUE(r.list.empty() || r.list.substr(r.list.size() - 2) == "\r\n");
        }
    }
}

// Threads that cannot start, memory that cannot be had, or a memory limit
// that leaves little room: the pass runs with the workers it got or that
// fit in a quarter of the room, or the sequential pass takes the source,
// and the list is as ever, with nothing on the console.
TEST(Parallel, RefusedThreadsOrMemoryChangeNoByte) {
    std::string src = text_like(30000) + letters(3000) + Z + text_like(3000);
    std::string want = reference_list(src, 5, 0x82);
    constexpr long long MiB = 1 << 20;
    struct refusal {
        int threads;
        bool memory;
        long long room;  // -1: no limit; -2: the system's, and not checked
        bool mapped;     // whether the parallel pass maps its memory
    };
    const refusal refusals[] = {
        {0, false, -2, true},        {1, false, -2, true},        {2, false, -2, true},
        {-1, true, -2, false},       {-1, false, -1, true},       {-1, false, 16 * MiB, true},
        {-1, false, 12 * MiB, true}, {-1, false, 1 * MiB, false}, {-1, false, 0, false},
    };
    for (refusal f : refusals) {
        std::string dir = make_temp_dir();
        std::string src_name = dir + "/SRC", list_name = dir + "/LST";
        write_file(src_name, src);
        outcome r = run_in_child([&] {
            par_refuse(f.threads, f.memory);
            par_room(f.room);
            pass_here(list_name, src_name, 5, 0x82, 64, 4, -1);
            if (f.room == -2) return;
            if (f.room >= 0 && par_mapped() > f.room / 4) std::_Exit(3);
            if ((par_mapped() > 0) != f.mapped) std::_Exit(4);
        });
        std::string row = std::to_string(f.threads) + " threads, memory " +
                          std::to_string(f.memory) + ", room " + std::to_string(f.room);
        EXPECT_EQ(r.status, 0) << row
                               << " (3: mapped past a quarter of the room, 4: mapped or not)";
        EXPECT_EQ(r.out + r.err, "") << row;
        EXPECT_TRUE(read_file(list_name) == want) << row;
        EXPECT_TRUE(remove_dir(dir));
    }
}

// Each worker reads through a handle of its own where one handle would
// make the reads wait for each other (Windows): the same file, read alike,
// and the first handle keeps working beside it.
TEST(Parallel, EachWorkersHandleIsTheSameFile) {
    std::string dir = make_temp_dir();
    std::string name = dir + "/SRC";
    write_file(name, "0123456789abcdef");
    os_file f = src_open(name.c_str());
    ASSERT_NE(f, no_file);
    os_file twin = src_twin(f);
    if (on_windows) {
        EXPECT_NE(twin, f) << "the workers would share one handle";
    }
    file_key a{}, b{};
    EXPECT_TRUE(key_of_file(f, &a) && key_of_file(twin, &b) && same_key(a, b));
    unsigned char buf[4] = {};
    EXPECT_EQ(src_pread(twin, buf, 4, 10), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
    if (twin != f) src_close(twin);
    EXPECT_EQ(src_pread(f, buf, 4, 2), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "2345");
    src_close(f);
    EXPECT_TRUE(remove_dir(dir));
}
namespace {

std::string growing_name;
const std::string appended = Z + "appended one" + Z + "appended two" + Z + "and three";

// Appends to the source at its first read, once the pass has taken its
// size; every other read waits until the bytes are there.
int grow_at_first_read(int n, long long) {
    static std::once_flag grown;
    std::call_once(
        grown, [] { std::ofstream(growing_name, std::ios::app | std::ios::binary) << appended; });
    return n;
}

}  // namespace

// A source that grows while it is read is read to its new end, past the
// size it had when the pass began: the strings appended are listed, in
// either pass.
TEST(Parallel, GrowingSourceIsReadToItsEnd) {
    if (on_windows) GTEST_SKIP() << "Windows denies other writers of the source while it is read";
    std::string src = text_like(3000) + Z;
    std::string want = reference_list(src + appended, 5, 0x82);
    for (auto [piece, workers] : std::vector<std::pair<int, int>>{{0, 0}, {64, 3}, {1000, 2}}) {
        pass_result r = run_pass(src, 5, 0x82, piece, workers, -1, 0,
                                 [](const std::string& src_name, const std::string&) {
                                     growing_name = src_name;
                                     set_read_hook(grow_at_first_read);
                                 });
        EXPECT_EQ(r.run.status, 0);
        EXPECT_TRUE(r.list == want) << "pieces of " << piece << ": " << r.list.size()
                                    << " bytes listed, " << want.size() << " wanted";
    }
}

namespace {

// Two reads of the byte at plan.at, the one of its own range and the one
// by the margin that scans it, which begins at the cut plan.cut: the first
// goes up to the byte, which changes as it reads on, once the other is
// under way; the other waits for the change. Range reads are the ones of
// plan.range bytes from a multiple of it; the margins of earlier pieces,
// which may read the byte without scanning it, are let be.
struct flip_plan {
    std::string name;
    long long cut;
    long long at;
    char to;
    int range;
    bool margin_first;
    // Once the byte has changed, the first read waits until a later range
    // is read: by the only other worker, which has then scanned the piece
    // past the cut.
    bool hold;
    long long fail_from;      // reads from here on fail; -1: none
    std::thread::id stopper;  // this thread's first read raises SIGTERM
};
flip_plan plan;
std::mutex plan_mu;
std::condition_variable plan_cv;
bool first_came, second_came, flipped, later_read, stop_raised;
thread_local bool flips_next;

void wait_for_plan(std::unique_lock<std::mutex>& lk, const bool& flag, const char* what) {
    if (!plan_cv.wait_for(lk, std::chrono::seconds(10), [&flag] { return flag; }))
        std::fprintf(stderr, "no %s in 10 s\n", what);
}

void flip_now() {
    {
        std::fstream f(plan.name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(plan.at);
        f.put(plan.to);
    }
    std::unique_lock<std::mutex> lk(plan_mu);
    flipped = true;
    plan_cv.notify_all();
    if (plan.hold) wait_for_plan(lk, later_read, "later range read");
}

int flip_room(int n, long long at) {
    if (flips_next) {
        flips_next = false;
        flip_now();
        return n;
    }
    bool range_read = n == plan.range && at % plan.range == 0;
    if (range_read && at > plan.at) {
        std::lock_guard<std::mutex> lk(plan_mu);
        later_read = true;
        plan_cv.notify_all();
    }
    if (at > plan.at || at + n <= plan.at || (!range_read && at != plan.cut)) return n;
    std::unique_lock<std::mutex> lk(plan_mu);
    if (range_read != plan.margin_first && !first_came) {
        first_came = true;
        // A worker whose range the margin reads through could skip it.
        wait_for_plan(lk, second_came, "second read");
        flips_next = true;
        return static_cast<int>(plan.at + 1 - at);
    }
    if (range_read == plan.margin_first && !second_came) {
        second_came = true;
        plan_cv.notify_all();
        wait_for_plan(lk, flipped, "change");
    }
    return n;
}

int flip_between_reads(int n, long long at) {
    if (std::this_thread::get_id() == plan.stopper && !stop_raised) {
        stop_raised = true;
        raise(SIGTERM);
    }
    n = flip_room(n, at);
    if (plan.fail_from < 0 || at + n <= plan.fail_from) return n;
    return at < plan.fail_from ? static_cast<int>(plan.fail_from - at) : 0;
}

int stop_at_first_write(int n) {
    if (!stop_raised) stop_raised = raise(SIGTERM) == 0;
    return n;
}

}  // namespace

// A byte near a cut changes between its two reads: LF added or removed,
// just past the cut or where a stretch without a resetting byte spans
// ranges, with either read first. The list is that of the old source or
// of the new one, never lines twice or a line lost; a read error or a stop
// after the change ends the run as in either pass: while the writer scans
// the rest itself, or while the piece past the cut waits, scanned.
TEST(Parallel, ByteChangedBetweenTheReadsOfACutIsScannedOnce) {
    if (on_windows) GTEST_SKIP() << "Windows denies other writers of the source while it is read";
    struct fixture {
        const char* name;
        std::string src;
        long long cut, at;
        int range;
    };
    // Letters from 10 bytes before the cut on, up to the first resetting
    // byte, 100 bytes past the cut or past the next one; the byte that
    // changes is just past one of the two.
    const std::vector<fixture> fixtures = {
        {"just past a cut", text_like(2990) + letters(110) + Z + text_like(4900), 3000, 3010, 1000},
        {"a stretch across two ranges", text_like(2990) + letters(2110) + Z + text_like(2900), 3000,
         4005, 1000},
        {"past a piece of many lines",
         words(300000).substr(0, 299990) + letters(110) + Z + text_like(650000), 300000, 300010,
         300000},
    };
    enum class end { none, fails, stops_in_rest, stops_at_write };
    struct row {
        const fixture& f;
        bool lf_added;
        bool margin_first;
        end how;
        scan_modes m = {};
    };
    std::vector<row> rows;
    for (int i = 0; i < 2; i++)
        for (bool lf_added : {true, false})
            for (bool margin_first : {true, false})
                rows.push_back({fixtures[i], lf_added, margin_first, end::none});
    rows.push_back({fixtures[0], true, false, end::fails});
    // The rest is a few reads long, so that a stop seen only at the end,
    // which ends by the signal too, shows in the list's length.
    rows.push_back({fixtures[2], false, true, end::stops_in_rest});
    rows.push_back({fixtures[2], true, true, end::stops_at_write});
    // The lines that the writer scans itself have offsets from the source's start.
    rows.push_back({fixtures[0], true, true, end::none, {50, wide_none, 10}});
    rows.push_back({fixtures[1], false, false, end::none, {50, wide_none, 16}});
    const long long fail_from = 6500;
    for (const row& w : rows) {
        std::string old_src = w.f.src, new_src = w.f.src;
        (w.lf_added ? new_src : old_src)[w.f.at] = '\n';
        bool fails = w.how == end::fails;
        std::string old_list =
            reference_list(fails ? old_src.substr(0, fail_from) : old_src, 5, 0x82, !fails, w.m);
        std::string new_list =
            reference_list(fails ? new_src.substr(0, fail_from) : new_src, 5, 0x82, !fails, w.m);
        std::string what = std::string(w.f.name) + (w.lf_added ? ", LF added" : ", LF removed") +
                           (w.margin_first ? ", margin read first" : ", range read first") +
                           (w.m.radix ? ", offsets" : "");
        ASSERT_NE(old_list, new_list) << what;
        bool hold = w.how == end::stops_at_write;
        pass_result r =
            run_pass(old_src, 5, 0x82, w.f.range, hold ? 2 : 3, -1, 0,
                     [&](const std::string& src_name, const std::string&) {
                         plan = {src_name,
                                 w.f.cut,
                                 w.f.at,
                                 new_src[w.f.at],
                                 w.f.range,
                                 w.margin_first,
                                 hold,
                                 fails ? fail_from : -1,
                                 w.how == end::stops_in_rest ? std::this_thread::get_id()
                                                             : std::thread::id()};
                         offset_radix = w.m.radix;
                         set_read_hook(flip_between_reads);
                         if (hold) set_write_hook(stop_at_first_write);
                     });
        EXPECT_EQ(r.run.err, "") << what;
        if (w.how == end::stops_in_rest || w.how == end::stops_at_write) {
            EXPECT_EQ(r.run.signal, SIGTERM) << what;
            EXPECT_TRUE(old_list.compare(0, r.list.size(), r.list) == 0 ||
                        new_list.compare(0, r.list.size(), r.list) == 0)
                << what << ": not the start of either list";
            EXPECT_TRUE(r.list.empty() || r.list.substr(r.list.size() - 2) == "\r\n") << what;
            if (w.how == end::stops_in_rest) {
                EXPECT_LT(r.list.size(), std::min(old_list.size(), new_list.size()))
                    << what << ": the stop came late";
            }
            continue;
        }
        EXPECT_EQ(r.run.status, fails ? 4 : 0) << what;
        EXPECT_TRUE(r.list == old_list || r.list == new_list)
            << what << ": " << r.list.size() << " bytes listed, " << old_list.size() << " or "
            << new_list.size() << " wanted";
    }
}

#ifndef _WIN32
// Windows stops a program by console events, not signals.
namespace {

// The write of the list on which a stop signal arrives; every write waits
// a while, as to a slow disk, so that the writer lags behind the workers.
int stop_at_write, write_wait_us;

int slow_write(int n) {
    static int writes = 0;
    if (++writes == stop_at_write) raise(SIGTERM);
    usleep(write_wait_us);
    return n;
}

}  // namespace

// A stop signal while the writer lags behind: the pieces ahead of it are
// all scanned, so the writer must look for the stop between pieces, not
// only while it waits for one. The source is three times the ring, so
// that a stop seen only at the end shows in the list's length; and with a
// worker that looks for a free slot for longer than a write takes, the
// slots that the stop's writes free must not be claimed, or the workers
// keep the writer busy to the end.
TEST(Parallel, StopWithASlowWriter) {
    std::string src = words(12 << 20);
    std::string want = reference_list(src, 5, 0x82);
    for (int round = 0; round < 4; round++) {
        for (auto [piece, workers, look] : std::vector<std::tuple<int, int, int>>{
                 {0, 0, -1}, {1 << 18, 4, -1}, {1 << 18, 4, 20000}}) {
            // A copy: clang before 16 lets no lambda capture a structured binding.
            int look_us = look;
            pass_result r = run_pass(src, 5, 0x82, piece, workers, -1, 0,
                                     [round, look_us](const std::string&, const std::string&) {
                                         catch_stop_signals();
                                         par_look(look_us);
                                         stop_at_write = 1 + round;
                                         write_wait_us = 5000;
                                         set_write_hook(slow_write);
                                     });
            EXPECT_EQ(r.run.signal, SIGTERM) << "round " << round << ", pieces of " << piece;
            EXPECT_EQ(r.run.out, "");
            EXPECT_EQ(want.compare(0, r.list.size(), r.list), 0)
                << "round " << round << ": not the start of the list";
            EXPECT_TRUE(r.list.empty() || r.list.substr(r.list.size() - 2) == "\r\n");
            // A stop seen only at the end would still end by the signal.
            EXPECT_LT(r.list.size(), want.size()) << "round " << round << ": the stop came late";
        }
    }
}

namespace {

// A disk with one bad spot: a read that reaches it stops short of it, one
// from it fails, and the bytes past it read as ever.
long long bad_at;

int bad_spot(int n, long long at) {
    if (at > bad_at || at + n <= bad_at) return n;
    return static_cast<int>(bad_at - at);
}

}  // namespace

// A stop signal near a bad spot of the source, with pieces of a quarter
// MiB: it lands while the writer writes the piece that holds the spot, or
// the piece before, and the writer then waits, so that the workers scan
// the pieces past the spot meanwhile. The pass ends as the signal does,
// with no read error, and the list holds whole lines of the runs before
// the spot and nothing past it.
TEST(Parallel, StopNearAReadError) {
    std::string src = words(2 << 20);
    const long long spots[] = {(1 << 18) - 1000, (1 << 18) + 100000};
    for (long long spot : spots) {
        std::string want = reference_list(src.substr(0, spot), 5, 0x82, false);
        pass_result r = run_pass(src, 5, 0x82, 1 << 18, 4, -1, 0,
                                 [spot](const std::string&, const std::string&) {
                                     catch_stop_signals();
                                     bad_at = spot;
                                     set_read_hook(bad_spot);
                                     stop_at_write = 1;
                                     write_wait_us = 200000;
                                     set_write_hook(slow_write);
                                 });
        EXPECT_EQ(r.run.signal, SIGTERM) << "bad spot at " << spot << ": status " << r.run.status;
        EXPECT_EQ(r.run.out, "") << "bad spot at " << spot;
        EXPECT_EQ(want.compare(0, r.list.size(), r.list), 0)
            << "bad spot at " << spot << ": " << r.list.size() << " bytes, not the start of the "
            << want.size() << " before the spot";
        EXPECT_TRUE(r.list.empty() || r.list.substr(r.list.size() - 2) == "\r\n");
    }
}

// A writer slower than the workers: the ring fills, and the workers wait
// for free slots, the first to find none looking for one a while before
// it sleeps. Each slot that the writer frees must reach a worker, whether
// one is looking or all sleep (with no look at all), or the pass never
// ends; the alarm ends a child that hangs.
TEST(Parallel, SlowWriterFreesSlotsToWaitingWorkers) {
    std::string src = words(4 << 20);
    std::string want = reference_list(src, 5, 0x82);
    for (int look_us : {0, -1}) {
        pass_result r = run_pass(src, 5, 0x82, 1 << 16, 4, -1, 0,
                                 [look_us](const std::string&, const std::string&) {
                                     alarm(20);
                                     par_look(look_us);
                                     write_wait_us = 2000;
                                     set_write_hook(slow_write);
                                 });
        EXPECT_EQ(r.run.status, 0) << "look " << look_us << " us: signal " << r.run.signal;
        EXPECT_TRUE(r.list == want) << "look " << look_us << " us: " << r.list.size() << " bytes, "
                                    << want.size() << " wanted";
        // One hang is enough: the other would cost an alarm too.
        if (r.run.signal != 0) return;
    }
}

// A stop signal while workers wait for the writer to empty their full out
// buffers: the writer is slow on the first piece, and each later stretch's
// lines fill more than a buffer, which only the head's worker may have
// emptied. The stop must wake them all, or the pass never ends; the alarm
// ends a child that hangs.
TEST(Parallel, StopWakesWorkersOnFullBuffers) {
    std::string src = words(300000);
    for (int i = 0; i < 3; i++) src += letters(2 * piece_out) + Z;
    std::string want = reference_list(src, 5, 0x82);
    for (int round = 0; round < 3; round++) {
        pass_result r =
            run_pass(src, 5, 0x82, 1 << 18, 4, -1, 0, [](const std::string&, const std::string&) {
                alarm(20);
                catch_stop_signals();
                stop_at_write = 1;
                write_wait_us = 50000;
                set_write_hook(slow_write);
            });
        EXPECT_EQ(r.run.signal, SIGTERM) << "round " << round;
        EXPECT_EQ(want.compare(0, r.list.size(), r.list), 0) << "round " << round;
    }
}
#endif
