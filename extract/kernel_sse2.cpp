// The SSE2 kernel, for every x86-64 machine: 16 bytes a compare.
#include <emmintrin.h>

#include "kernel_x86.h"

namespace {

// Supplies the shared x86 loops with 16-byte operations, four loads to a 64-bit mask; a compare
// leaves 0xFF or 0 in each byte, which bits packs, first byte lowest.
struct sse2 {
    static constexpr int lanes = 16;
    static __m128i load(const unsigned char* p) {
        // Unaligned, as utf8_words also loads at offsets 1 to 3.
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static __m128i add(__m128i v, char c) { return _mm_add_epi8(v, _mm_set1_epi8(c)); }
    static __m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
    // Signed: 0x80 counts as -128, hence the callers' shifting adds.
    static __m128i below(__m128i v, char c) { return _mm_cmplt_epi8(v, _mm_set1_epi8(c)); }
    static __m128i both(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
    static __m128i either(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
    // Inverts a, not b: the order matters.
    static __m128i and_not(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
    static uint64_t bits(__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }
};

}  // namespace

template <bool nul>
void classify_sse2(const unsigned char* p, int words, word_masks* out) {
    classify_words<sse2, nul>(p, words, out);
}

// The body is visible only here, so other files link to these two instantiations.
template void classify_sse2<false>(const unsigned char*, int, word_masks*);
template void classify_sse2<true>(const unsigned char*, int, word_masks*);

// Reads three bytes past the last word, which must be readable.
void utf8_sse2(const unsigned char* p, int words, utf8_masks* out) {
    utf8_words<sse2>(p, words, out);
}
