// The NEON kernel, for every AArch64 machine: 16 bytes a compare. NEON is
// part of the AArch64 baseline, so this file needs no option of its own.
#include <arm_neon.h>

#include "scan_fast.h"

// NEON has no byte movemask: each lane's all-ones answer is weighed by its
// bit within its group of eight, then three rounds of pairwise sums fold
// each eight lanes into one byte, byte 0 of the word landing in bit 0.
static uint64_t bits(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) {
    const uint8x16_t weight = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t a = vpaddq_u8(vandq_u8(m0, weight), vandq_u8(m1, weight));
    uint8x16_t b = vpaddq_u8(vandq_u8(m2, weight), vandq_u8(m3, weight));
    uint8x16_t c = vpaddq_u8(a, b);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(c, c)), 0);
}

static uint8x16_t eq(uint8x16_t v, uint8_t c) { return vceqq_u8(v, vdupq_n_u8(c)); }

// Unsigned compares: 0x80..0xFF fall outside every range below.
static uint8x16_t within(uint8x16_t v, uint8_t lo, uint8_t hi) {
    return vandq_u8(vcgeq_u8(v, vdupq_n_u8(lo)), vcleq_u8(v, vdupq_n_u8(hi)));
}

static uint8x16_t print_of(uint8x16_t v) { return within(v, 0x20, 0x7E); }

static uint8x16_t ctrl_of(uint8x16_t v) {
    uint8x16_t ends =
        vorrq_u8(vorrq_u8(eq(v, 0x00), eq(v, 0x0A)), vorrq_u8(eq(v, 0x0D), eq(v, 0x1A)));
    return vbicq_u8(vcltq_u8(v, vdupq_n_u8(0x20)), ends);
}

static uint8x16_t letter_of(uint8x16_t v) { return vorrq_u8(within(v, 0x41, 0x7A), eq(v, 0x20)); }

template <bool with_nul>
void classify_neon(const unsigned char* p, int words, word_masks* out) {
    for (word_masks* m = out; m < out + words; m++, p += 64) {
        // Four loads within the word, which the caller guarantees.
        uint8x16_t v0 = vld1q_u8(p), v1 = vld1q_u8(p + 16), v2 = vld1q_u8(p + 32),
                   v3 = vld1q_u8(p + 48);
        *m = word_masks{bits(print_of(v0), print_of(v1), print_of(v2), print_of(v3)),
                        bits(ctrl_of(v0), ctrl_of(v1), ctrl_of(v2), ctrl_of(v3)),
                        bits(letter_of(v0), letter_of(v1), letter_of(v2), letter_of(v3)),
                        with_nul ? bits(eq(v0, 0), eq(v1, 0), eq(v2, 0), eq(v3, 0)) : 0};
    }
}

template void classify_neon<false>(const unsigned char*, int, word_masks*);
template void classify_neon<true>(const unsigned char*, int, word_masks*);

namespace {

// The masks of 16 bytes at q, and of the three after them.
struct utf8_lanes {
    uint8x16_t ascii, seq, long3, long4;
};

utf8_lanes utf8_of(const unsigned char* q) {
    uint8x16_t v = vld1q_u8(q), v1 = vld1q_u8(q + 1);
    uint8x16_t c1 = within(v1, 0x80, 0xBF), c2 = within(vld1q_u8(q + 2), 0x80, 0xBF),
               c3 = within(vld1q_u8(q + 3), 0x80, 0xBF);
    uint8x16_t two = vandq_u8(within(v, 0xC2, 0xDF), c1);
    // The shortest form, no surrogates, no code point past U+10FFFF: the
    // second byte below 0xA0 or 0x90, or not.
    uint8x16_t below_a0 = vcltq_u8(v1, vdupq_n_u8(0xA0)), below_90 = vcltq_u8(v1, vdupq_n_u8(0x90));
    uint8x16_t bad3 = vorrq_u8(vandq_u8(eq(v, 0xE0), below_a0), vbicq_u8(eq(v, 0xED), below_a0));
    uint8x16_t bad4 = vorrq_u8(vandq_u8(eq(v, 0xF0), below_90), vbicq_u8(eq(v, 0xF4), below_90));
    uint8x16_t three = vbicq_u8(vandq_u8(within(v, 0xE0, 0xEF), vandq_u8(c1, c2)), bad3);
    uint8x16_t four =
        vbicq_u8(vandq_u8(within(v, 0xF0, 0xF4), vandq_u8(vandq_u8(c1, c2), c3)), bad4);
    uint8x16_t long3 = vorrq_u8(three, four);
    return {vorrq_u8(print_of(v), ctrl_of(v)), vorrq_u8(two, long3), long3, four};
}

}  // namespace

void utf8_neon(const unsigned char* p, int words, utf8_masks* out) {
    for (utf8_masks* m = out; m < out + words; m++, p += 64) {
        utf8_lanes a = utf8_of(p), b = utf8_of(p + 16), c = utf8_of(p + 32), d = utf8_of(p + 48);
        *m = utf8_masks{bits(a.ascii, b.ascii, c.ascii, d.ascii), bits(a.seq, b.seq, c.seq, d.seq),
                        bits(a.long3, b.long3, c.long3, d.long3),
                        bits(a.long4, b.long4, c.long4, d.long4)};
    }
}
