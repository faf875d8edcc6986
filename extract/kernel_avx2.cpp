// The AVX2 kernel: 32 bytes a compare. This file alone is built with AVX2
// enabled, and it is only called once the processor has said it has it.
#include <immintrin.h>

#include "kernel_x86.h"

namespace {

struct avx2 {
    static constexpr int lanes = 32;
    static __m256i load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static __m256i add(__m256i v, char c) { return _mm256_add_epi8(v, _mm256_set1_epi8(c)); }
    static __m256i eq(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }
    static __m256i below(__m256i v, char c) { return _mm256_cmpgt_epi8(_mm256_set1_epi8(c), v); }
    static __m256i both(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
    static __m256i either(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
    static __m256i and_not(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
    static uint64_t bits(__m256i m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }
};

}  // namespace

template <bool nul>
void classify_avx2(const unsigned char* p, int words, word_masks* out) {
    classify_words<avx2, nul>(p, words, out);
}

template void classify_avx2<false>(const unsigned char*, int, word_masks*);
template void classify_avx2<true>(const unsigned char*, int, word_masks*);

void utf8_avx2(const unsigned char* p, int words, utf8_masks* out) {
    utf8_words<avx2>(p, words, out);
}
