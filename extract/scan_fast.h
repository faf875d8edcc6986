// The fast scanner, shared by every kernel. It gives the same lines as the
// reference machine, and follows its rules exactly wherever a line can come
// from:
//
// Call a byte tentatively joining when it is printable, or an allowed
// control code whose two source predecessors are printable; that is the
// joining test without the run length. A written run has at least
// win = max(min_len, 1) bytes, all tentatively joining and consecutive. So
// with no run open, nothing before the next window of win tentatively
// joining bytes can write a line, and the byte before such a window cannot
// have joined a run: the rules may be applied from the window on, with an
// empty run. Inside a run, printable stretches are taken in bulk, their
// letters counted from bit masks, and a byte that is not printable joins
// when its join bit says so (it reads the two source bytes before it) and
// the run is short enough. The history words only carry the last source
// bytes from one piece to the next.
//
// A run is always a stretch of consecutive source bytes, so it is read in
// place in the block; only the part of a run that is still open when a
// piece ends is copied, into run_buf, to be joined by the rest later.
//
// Each block is first classified into bit masks, one bit a byte, 64 bytes
// a word. A kernel supplies that step as a static member of a struct K:
//   classify(p, print, ctrl, letter): for the 64 bytes at p, bit j of print
//     is set when p[j] is 0x20..0x7E, of ctrl when p[j] is a control code
//     that may stand inside a string, of letter when p[j] counts as a
//     letter (0x41..0x7A, or the blank 0x20);
//   popcount(x): the set bits of a word.
// Each kernel's file instantiates fast_scan<K> on its own; everything here
// has internal linkage so that code built for one instruction set is never
// shared with another's.
#pragma once

#include <cstdint>
#include <cstring>

#include "scanner.h"

// Blocks are at most this long; longer ones are taken in pieces.
constexpr int piece_max = 16386;
constexpr int mask_words = (piece_max + 63) / 64;

struct fast_state {
    unsigned char run_buf[run_size];  // the first held bytes of the run
    const unsigned char* seg;         // the rest, in the current piece
    int16_t held;
    int16_t run_len;
    int16_t letters;  // letters and blanks in the current run
    bool run_ctrl;    // a control code joined the current run
    // The last two source bytes, which the next piece's first two bytes
    // look back at; no decision reads further back.
    int16_t cur_byte, prev1;
    int16_t min_len;
    int win;  // shortest stretch that can give a line
    // The shifts that turn a mask of joining bytes into a mask of window
    // starts: each t &= t >> s doubles the span that a bit covers, until it
    // covers win bits. Empty when win is over 64: no window fits a word.
    int shifts[7];
    int nshifts;
    uint8_t esc;
    line_fn put;
    // The masks of the piece being scanned. Bits past its end are clear in
    // its last word; words after that still hold an earlier piece's.
    uint64_t print[mask_words], join[mask_words], letter[mask_words];
    uint64_t starts[mask_words];  // windows(join) of each word
};

extern fast_state fast;

// Allowed control codes as bits: all of 0x00..0x1F but NUL, LF, CR, Ctrl-Z.
constexpr uint32_t ctrl_bits = 0xFBFFDBFEu;

void fast_begin(int16_t min_len, uint8_t esc, line_fn put);
// Writes the run, which the rules have accepted.
void fast_write_run();
void fast_end();

namespace {

inline bool printable(int16_t c) { return c >= 0x20 && c < 0x7F; }

inline int16_t widen(unsigned char b) { return static_cast<signed char>(b); }

// A piece with the two source bytes before it, which the history held when
// the piece began.
struct piece {
    const unsigned char* p;
    int count;
    int16_t before[2];
    int16_t at(int k) const { return k >= 0 ? widen(p[k]) : before[-1 - k]; }
};

// The history as the exact machine has it just before byte k.
inline void set_history(const piece& b, int k) {
    fast.cur_byte = b.at(k - 1);
    fast.prev1 = b.at(k - 2);
}

// The n bytes at p join the run; they follow its bytes in the source.
inline void join(const unsigned char* p, int n) {
    if (fast.run_len == 0) {
        fast.seg = p;
        fast.held = 0;
    }
    fast.run_len = static_cast<int16_t>(fast.run_len + n);
}

// The acceptance rule: long enough, and more than half letters or blanks.
inline bool run_accepted() {
    return fast.run_len >= fast.min_len && fast.run_len / 2 < fast.letters;
}

inline void clear_run() {
    fast.run_len = 0;
    fast.held = 0;
    fast.letters = 0;
    fast.run_ctrl = false;
}

// Ends the run; most runs are rejected, which takes no call.
inline void end_run() {
    if (run_accepted()) fast_write_run();
    clear_run();
}

// Copies what the current piece holds of the run into run_buf, behind the
// part an earlier piece left there.
inline void hold_run() {
    if (fast.run_len > fast.held) {
        std::memcpy(fast.run_buf + fast.held, fast.seg, fast.run_len - fast.held);
        fast.held = fast.run_len;
    }
}

inline bool bit(const uint64_t* m, int i) { return m[i >> 6] >> (i & 63) & 1; }

// The baseline instruction set has no popcount; this is the usual bit trick.
inline int swar_popcount(uint64_t x) {
    x -= x >> 1 & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>(x * 0x0101010101010101u >> 56);
}

inline int low_ones(uint64_t t) { return ~t ? __builtin_ctzll(~t) : 64; }

// Consecutive set bits ending at bit n-1.
inline int high_ones(uint64_t t, int n) {
    uint64_t x = t << (64 - n);
    return ~x ? __builtin_clzll(~x) : 64;
}

// Bit j set when bits j..j+win-1 of t are all set, within the word.
inline uint64_t windows(uint64_t t) {
    if (fast.win > 64) return 0;
    for (int i = 0; i < fast.nshifts; i++) t &= t >> fast.shifts[i];
    return t;
}

// Set bits of m in [i, i + n).
template <class K>
int count_bits(const uint64_t* m, int i, int n) {
    int total = 0;
    while (n > 0) {
        int off = i & 63;
        int k = 64 - off < n ? 64 - off : n;
        uint64_t w = m[i >> 6] >> off;
        if (k < 64) w &= (uint64_t{1} << k) - 1;
        total += K::popcount(w);
        i += k;
        n -= k;
    }
    return total;
}

// How many bytes from i (below count) on are printable; the clear bits past
// the end of the piece stop it there.
inline int span(int i, int count) {
    int w = i >> 6;
    int n = low_ones(fast.print[w] >> (i & 63));
    if (n < 64 - (i & 63)) return n;
    n = 64 - (i & 63);
    for (w++; w * 64 < count; w++) {
        int k = low_ones(fast.print[w]);
        n += k;
        if (k < 64) break;
    }
    return n;
}

// Appends the n printable bytes at i, ending the run wherever it reaches
// run_max.
template <class K>
void append_bulk(const piece& b, int i, int n) {
    while (n > 0) {
        if (fast.run_len == run_max) end_run();
        int k = run_max - fast.run_len;
        if (k > n) k = n;
        join(b.p + i, k);
        fast.letters = static_cast<int16_t>(fast.letters + count_bits<K>(fast.letter, i, k));
        i += k;
        n -= k;
    }
}

template <class K>
void classify_piece(const piece& b) {
    uint64_t prev_print = uint64_t{printable(b.at(-1))} << 63 | uint64_t{printable(b.at(-2))} << 62;
    for (int w = 0; w * 64 < b.count; w++) {
        int n = b.count - w * 64 < 64 ? b.count - w * 64 : 64;
        uint64_t print, ctrl, letter;
        if (n == 64) {
            K::classify(b.p + w * 64, print, ctrl, letter);
        } else {
            // Zeros are neither printable, allowed nor letters: the pad adds
            // nothing, and no byte past the piece is read.
            unsigned char pad[64] = {};
            std::memcpy(pad, b.p + w * 64, n);
            K::classify(pad, print, ctrl, letter);
        }
        uint64_t after1 = print << 1 | prev_print >> 63;
        uint64_t after2 = print << 2 | prev_print >> 62;
        fast.print[w] = print;
        fast.join[w] = print | (ctrl & after1 & after2);
        fast.starts[w] = windows(fast.join[w]);
        fast.letter[w] = letter;
        prev_print = print;
    }
}

// Where the rules must take over again, from byte from on with no run
// open: the first window of fast.win tentatively joining bytes; without
// one in the piece, the stretch that touches its end, which may go on in
// the next block; count if there is neither.
inline int find_window(int count, int from) {
    const int len = fast.win;
    int carry = 0;  // tentatively joining bytes just before word w
    for (int w = from >> 6; w * 64 < count; w++) {
        int n = count - w * 64 < 64 ? count - w * 64 : 64;
        uint64_t t = fast.join[w];
        uint64_t starts = fast.starts[w];
        // A window that starts at or after from lies wholly at or after it.
        if (w == from >> 6) {
            t &= ~uint64_t{0} << (from & 63);
            starts &= ~uint64_t{0} << (from & 63);
        }
        if (carry > 0 && carry + low_ones(t) >= len) return w * 64 - carry;
        if (starts) return w * 64 + __builtin_ctzll(starts);
        int high = high_ones(t, n);
        carry = high == n ? carry + n : high;
    }
    return count - carry;
}

// The exact machine from byte i until its run ends or the piece does;
// returns where it stopped. The history it needs is read from the masks: a
// byte that is not printable joins when its join bit is set (an allowed
// control code after two printable source bytes) and the run is short.
template <class K>
int run_from(const piece& b, int i) {
    while (i < b.count) {
        int n = span(i, b.count);
        append_bulk<K>(b, i, n);
        i += n;
        if (i == b.count) break;
        if (!bit(fast.join, i) || fast.run_len >= ctrl_run_limit) {
            end_run();
            return i + 1;
        }
        join(b.p + i, 1);
        fast.run_ctrl = true;
        i++;
    }
    return i;
}

template <class K>
void scan_piece(const piece& b) {
    classify_piece<K>(b);
    int i = 0;
    while (i < b.count) {
        if (fast.run_len == 0) {
            i = find_window(b.count, i);
            if (i == b.count) break;
        }
        i = run_from<K>(b, i);
    }
    // The block is about to be overwritten: keep what is open of the run.
    hold_run();
    set_history(b, b.count);
}

template <class K>
void fast_scan(const unsigned char* p, int count) {
    for (int at = 0; at < count; at += piece_max) {
        int n = count - at < piece_max ? count - at : piece_max;
        // An open run goes on, if at all, with the piece's first byte.
        fast.seg = p + at;
        scan_piece<K>(piece{p + at, n, {fast.cur_byte, fast.prev1}});
    }
}

}  // namespace
