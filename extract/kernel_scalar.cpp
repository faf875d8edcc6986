// The portable kernel, for machines without a vector kernel: eight bytes at
// a time in a 64-bit word, each test leaving its answer in the top bit of
// every byte.
#include "char_rules.h"
#include "load8.h"
#include "scan_fast.h"

constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t tops = 0x8080808080808080u;

// Top bit set in each byte of x that is at least v; x holds 7-bit bytes,
// so adding 0x80 - v never carries into the next byte.
static uint64_t at_least(uint64_t x, unsigned v) { return (x + ones * (0x80 - v)) & tops; }

// Top bit set in each byte of x that equals v.
static uint64_t equal(uint64_t x, unsigned v) {
    uint64_t t = x ^ (ones * v);
    return ~(((t & ~tops) + ~tops) | t) & tops;
}

// The top bits of the eight bytes as the low eight bits, first byte first.
static uint64_t gather(uint64_t m) { return (m >> 7) * 0x0102040810204080u >> 56; }

template <bool with_nul>
void classify_scalar(const unsigned char* p, int words, word_masks* out) {
    for (word_masks* m = out; m < out + words; m++, p += 64) {
        uint64_t print = 0, ctrl = 0, letter = 0, nul = 0;
        for (int j = 0; j < 8; j++) {
            uint64_t x = load8(p + 8 * j);
            uint64_t low = ~x & tops;  // bytes below 0x80
            uint64_t x7 = x & ~tops;
            uint64_t pr = at_least(x7, 0x20) & ~at_least(x7, 0x7F) & low;
            // 0x01..0x1F by two range tests, so NUL needs no test of its own.
            uint64_t ends = equal(x, 0x0A) | equal(x, 0x0D) | equal(x, 0x1A);
            uint64_t ct = at_least(x7, 0x01) & ~at_least(x7, 0x20) & low & ~ends;
            uint64_t le = (at_least(x7, 0x41) & ~at_least(x7, 0x7B) & low) | equal(x, 0x20);
            print |= gather(pr) << (8 * j);
            ctrl |= gather(ct) << (8 * j);
            letter |= gather(le) << (8 * j);
            if (with_nul) nul |= gather(equal(x, 0)) << (8 * j);
        }
        *m = word_masks{print, ctrl, letter, nul};
    }
}

template void classify_scalar<false>(const unsigned char*, int, word_masks*);
template void classify_scalar<true>(const unsigned char*, int, word_masks*);

// A byte at a time: the machines without a vector kernel are few.
void utf8_scalar(const unsigned char* p, int words, utf8_masks* out) {
    for (utf8_masks* m = out; m < out + words; m++, p += 64) {
        *m = utf8_masks{};
        for (int j = 0; j < 64; j++) {
            unsigned char b = p[j];
            uint64_t bit = uint64_t{1} << j;
            if (ascii_printable(b) || ctrl_ok(b)) m->ascii |= bit;
            // The three bytes after the word may be read.
            int k = sequence_length(p + j, 4);
            if (k) m->seq |= bit;
            if (k >= 3) m->long3 |= bit;
            if (k == 4) m->long4 |= bit;
        }
    }
}
