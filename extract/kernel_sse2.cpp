// The SSE2 kernel, for every x86-64 machine: 16 bytes a compare.
#include <emmintrin.h>

#include "scan_fast.h"

static uint64_t bits(__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }

static __m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

static __m128i below(__m128i v, char c) { return _mm_cmplt_epi8(v, _mm_set1_epi8(c)); }

void classify_sse2(const unsigned char* p, int words, word_masks* out) {
    for (word_masks* m = out; m < out + words; m++, p += 64) {
        uint64_t print = 0, ctrl = 0, letter = 0;
        // Four loads within the word, which the caller guarantees.
        for (int j = 0; j < 4; j++) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
            // 0x20..0x7E: adding 0x60 maps them onto -128..-34, signed.
            __m128i pr = below(_mm_add_epi8(v, _mm_set1_epi8(0x60)), -33);
            // 0x01..0x1F: adding 0x7F maps them onto -128..-98, signed, so
            // NUL needs no test of its own.
            __m128i low = below(_mm_add_epi8(v, _mm_set1_epi8(0x7F)), -97);
            __m128i ends = _mm_or_si128(_mm_or_si128(eq(v, 0x0A), eq(v, 0x0D)), eq(v, 0x1A));
            // 0x41..0x7A: adding 0x3F maps them onto -128..-71, signed.
            __m128i le = below(_mm_add_epi8(v, _mm_set1_epi8(0x3F)), -70);
            print |= bits(pr) << (16 * j);
            ctrl |= bits(_mm_andnot_si128(ends, low)) << (16 * j);
            letter |= bits(_mm_or_si128(le, eq(v, 0x20))) << (16 * j);
        }
        *m = word_masks{print, ctrl, letter};
    }
}
