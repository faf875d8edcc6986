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
