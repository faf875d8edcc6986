// The AVX2 kernel: 32 bytes a compare. This file alone is built with AVX2
// enabled, and it is only called once the processor has said it has it.
#include <immintrin.h>

#include "scan_fast.h"

static uint64_t bits(__m256i m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }

static __m256i eq(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

static __m256i below(__m256i v, char c) { return _mm256_cmpgt_epi8(_mm256_set1_epi8(c), v); }

void classify_avx2(const unsigned char* p, int words, word_masks* out) {
    for (word_masks* m = out; m < out + words; m++, p += 64) {
        uint64_t print = 0, ctrl = 0, letter = 0;
        // Two loads within the word, which the caller guarantees.
        for (int j = 0; j < 2; j++) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
            // 0x20..0x7E: adding 0x60 maps them onto -128..-34, signed.
            __m256i pr = below(_mm256_add_epi8(v, _mm256_set1_epi8(0x60)), -33);
            // 0x01..0x1F: adding 0x7F maps them onto -128..-98, signed, so
            // NUL needs no test of its own.
            __m256i low = below(_mm256_add_epi8(v, _mm256_set1_epi8(0x7F)), -97);
            __m256i ends = _mm256_or_si256(_mm256_or_si256(eq(v, 0x0A), eq(v, 0x0D)), eq(v, 0x1A));
            // 0x41..0x7A: adding 0x3F maps them onto -128..-71, signed.
            __m256i le = below(_mm256_add_epi8(v, _mm256_set1_epi8(0x3F)), -70);
            print |= bits(pr) << (32 * j);
            ctrl |= bits(_mm256_andnot_si256(ends, low)) << (32 * j);
            letter |= bits(_mm256_or_si256(le, eq(v, 0x20))) << (32 * j);
        }
        *m = word_masks{print, ctrl, letter};
    }
}
