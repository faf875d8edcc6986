// The AVX2 kernel: 32 bytes a compare. This file alone is built with AVX2
// enabled, and it is only called once the processor has said it has AVX2.
#include <immintrin.h>

#include "scan_fast.h"
#include "scan_kernels.h"

namespace {

// 0x20..0x7E: adding 0x60 maps them onto -128..-34, signed.
inline uint32_t print_bits(__m256i v) {
    __m256i x = _mm256_add_epi8(v, _mm256_set1_epi8(0x60));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-33), x)));
}

inline uint32_t ctrl_bits_of(__m256i v) {
    // Unsigned v < 0x20, as a signed compare after flipping the top bit.
    __m256i low = _mm256_cmpgt_epi8(_mm256_set1_epi8(-96),
                                    _mm256_xor_si256(v, _mm256_set1_epi8(-128)));
    __m256i ends = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0A))),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0D)),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1A))));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(ends, low)));
}

// 0x41..0x7A: adding 0x3F maps them onto -128..-71, signed; or a blank.
inline __m256i letter_bytes(__m256i v) {
    __m256i x = _mm256_add_epi8(v, _mm256_set1_epi8(0x3F));
    return _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(-70), x),
                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x20)));
}

inline int byte_sum(__m256i acc) {
    __m256i s = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return _mm_cvtsi128_si32(t) + _mm_extract_epi16(t, 4);
}

struct avx2_kernel {
    static void classify(const unsigned char* p, uint64_t& print, uint64_t& ctrl) {
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        print = uint64_t{print_bits(lo)} | uint64_t{print_bits(hi)} << 32;
        ctrl = uint64_t{ctrl_bits_of(lo)} | uint64_t{ctrl_bits_of(hi)} << 32;
    }

    static int span(const unsigned char* p, int n) {
        int i = 0;
        // Whole 32-byte loads only: nothing past p + n is read.
        for (; i + 32 <= n; i += 32) {
            uint32_t m = print_bits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
            if (m != 0xFFFFFFFFu) return i + __builtin_ctz(~m);
        }
        while (i < n && p[i] - 0x20u < 0x5Fu) i++;
        return i;
    }

    static int letters(const unsigned char* p, int n) {
        int count = 0, i = 0;
        while (i + 32 <= n) {
            // Each lane counts up by one a load: empty it before 255.
            __m256i acc = _mm256_setzero_si256();
            for (int k = 0; k < 255 && i + 32 <= n; k++, i += 32)
                acc = _mm256_sub_epi8(acc, letter_bytes(_mm256_loadu_si256(
                                               reinterpret_cast<const __m256i*>(p + i))));
            count += byte_sum(acc);
        }
        for (; i < n; i++) count += (p[i] - 0x41u <= 0x39u) | (p[i] == 0x20u);
        return count;
    }
};

}  // namespace

void block_avx2(const unsigned char* blk, int count) {
    kernel_ran = scan_kernel::avx2;
    fast_scan<avx2_kernel>(blk, count);
}
