// The fast scanner, shared by every kernel. It gives the same lines as the
// reference machine, which it still runs wherever a line can come from:
//
// Call a byte tentatively joining when it is printable, or an allowed
// control code whose two source predecessors are printable; that is the
// joining test without the run length. A written run has at least
// win = max(min_len, 1) bytes, all tentatively joining and consecutive. So
// with no run open, nothing before the next window of win tentatively
// joining bytes can write a line, and the byte before such a window cannot
// have joined a run: the exact machine may start at the window with an
// empty run and the history set to the source bytes before it. Inside a
// run, printable stretches are copied in bulk.
//
// A kernel supplies two primitives, as static members of a struct K:
//   classify(p, print, ctrl): for the 64 bytes at p, bit j of print is set
//     when p[j] is 0x20..0x7E, bit j of ctrl when p[j] is a control code
//     that may stand inside a string;
//   span(p, n): how many of the n bytes at p, from the first, are printable;
//   letters(p, n): how many of the n bytes at p are letters or blanks, the
//     bytes that the acceptance rule counts (0x41..0x7A and 0x20).
// Each kernel's file instantiates fast_scan<K> on its own; everything here
// has internal linkage so that code built for one instruction set is never
// shared with another's.
#pragma once

#include <cstdint>
#include <cstring>

#include "scanner.h"

struct fast_state {
    unsigned char run_buf[run_size];
    int16_t run_len;
    int16_t letters;  // letters and blanks in the current run
    bool run_ctrl;    // a control code joined the current run
    int16_t cur_byte, prev1, prev2;
    int16_t min_len;
    int win;  // shortest stretch that can give a line
    uint8_t esc;
    line_fn put;
};

extern fast_state fast;

// Allowed control codes as bits: all of 0x00..0x1F but NUL, LF, CR, Ctrl-Z.
constexpr uint32_t ctrl_bits = 0xFBFFDBFEu;

void fast_begin(int16_t min_len, uint8_t esc, line_fn put);
void fast_end_run();
void fast_end();

namespace {

inline bool printable(int16_t c) { return c >= 0x20 && c < 0x7F; }

inline int16_t widen(unsigned char b) { return static_cast<signed char>(b); }

// A block with the three source bytes before it, which the history held
// when the block began.
struct block_view {
    const unsigned char* p;
    int16_t before[3];
    int16_t at(int k) const { return k >= 0 ? widen(p[k]) : before[-1 - k]; }
};

// The history as the exact machine has it just before byte k.
inline void set_history(const block_view& b, int k) {
    fast.cur_byte = b.at(k - 1);
    fast.prev1 = b.at(k - 2);
    fast.prev2 = b.at(k - 3);
}

inline bool is_letter(unsigned char c) { return (c >= 0x41 && c <= 0x7A) || c == 0x20; }

inline void append(unsigned char c) {
    if (fast.run_len == run_max) fast_end_run();
    fast.run_buf[fast.run_len++] = c;
    fast.letters = static_cast<int16_t>(fast.letters + is_letter(c));
}

// The exact machine's step for one byte.
inline void step(int16_t c) {
    fast.prev2 = fast.prev1;
    fast.prev1 = fast.cur_byte;
    fast.cur_byte = c;
    if (printable(c)) {
        append(static_cast<unsigned char>(c));
    } else if (c >= 0 && c < 0x20 && (ctrl_bits >> c & 1) && fast.run_len < ctrl_run_limit &&
               printable(fast.prev1) && printable(fast.prev2)) {
        append(static_cast<unsigned char>(c));
        fast.run_ctrl = true;
    } else {
        fast_end_run();
    }
}

// Appends n printable bytes, ending the run wherever it reaches run_max.
template <class K>
void append_bulk(const unsigned char* p, int n) {
    while (n > 0) {
        if (fast.run_len == run_max) fast_end_run();
        int k = run_max - fast.run_len;
        if (k > n) k = n;
        std::memcpy(fast.run_buf + fast.run_len, p, k);
        fast.run_len = static_cast<int16_t>(fast.run_len + k);
        fast.letters = static_cast<int16_t>(fast.letters + K::letters(p, k));
        p += k;
        n -= k;
    }
}

// Bit j set when bits j..j+len-1 of t are all set, within the word.
inline uint64_t windows(uint64_t t, int len) {
    if (len > 64) return 0;
    for (int have = 1; have < len;) {
        int s = have < len - have ? have : len - have;
        t &= t >> s;
        have += s;
    }
    return t;
}

inline int low_ones(uint64_t t) { return ~t ? __builtin_ctzll(~t) : 64; }

// Consecutive set bits ending at bit n-1.
inline int high_ones(uint64_t t, int n) {
    uint64_t x = t << (64 - n);
    return ~x ? __builtin_clzll(~x) : 64;
}

// The first window of fast.win tentatively joining bytes that starts at
// from or later, or -1 when none lies wholly in the block; then *tail is
// where the stretch that touches the block's end begins (count if none).
template <class K>
int find_window(const block_view& b, int count, int from, int* tail) {
    const int len = fast.win;
    int base = from & ~63;
    uint64_t prev_print = uint64_t{printable(b.at(base - 1))} << 63 |
                          uint64_t{printable(b.at(base - 2))} << 62;
    int carry = 0;  // tentatively joining bytes just before base
    for (; base < count; base += 64) {
        int n = count - base < 64 ? count - base : 64;
        uint64_t print, ctrl;
        if (n == 64) {
            K::classify(b.p + base, print, ctrl);
        } else {
            // Zeros are neither printable nor allowed: the pad adds nothing.
            unsigned char pad[64] = {};
            std::memcpy(pad, b.p + base, n);
            K::classify(pad, print, ctrl);
        }
        uint64_t after1 = print << 1 | prev_print >> 63;
        uint64_t after2 = print << 2 | prev_print >> 62;
        uint64_t t = print | (ctrl & after1 & after2);
        prev_print = print;
        if (base < from) t &= ~uint64_t{0} << (from - base);

        if (carry > 0 && carry + low_ones(t) >= len) return base - carry;
        if (uint64_t w = windows(t, len)) return base + __builtin_ctzll(w);
        int high = high_ones(t, n);
        carry = high == n ? carry + n : high;
    }
    *tail = count - carry;
    return -1;
}

template <class K>
void fast_scan(const unsigned char* p, int count) {
    const block_view b{p, {fast.cur_byte, fast.prev1, fast.prev2}};
    int i = 0;
    while (i < count) {
        if (fast.run_len == 0) {
            int tail = count;
            int q = find_window<K>(b, count, i, &tail);
            if (q < 0) {
                // The last stretch may go on in the next block.
                set_history(b, tail);
                for (int k = tail; k < count; k++) step(b.at(k));
                return;
            }
            set_history(b, q);
            i = q;
        }
        int16_t c = widen(p[i]);
        if (printable(c)) {
            int n = K::span(p + i, count - i);
            append_bulk<K>(p + i, n);
            i += n;
            set_history(b, i);
        } else {
            step(c);
            i++;
        }
    }
}

}  // namespace
