// The AVX2 kernel: 32 bytes a compare. This file alone is built with AVX2
// and POPCNT enabled, and it is only called once the processor has said it
// has both.
#include <immintrin.h>

#include "scan_fast.h"
#include "scan_kernels.h"

namespace {

inline uint64_t bits(__m256i m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }

// 0x20..0x7E: adding 0x60 maps them onto -128..-34, signed.
inline uint64_t print_bits(__m256i v) {
    __m256i x = _mm256_add_epi8(v, _mm256_set1_epi8(0x60));
    return bits(_mm256_cmpgt_epi8(_mm256_set1_epi8(-33), x));
}

inline uint64_t ctrl_bits_of(__m256i v) {
    // Unsigned v < 0x20, as a signed compare after flipping the top bit.
    __m256i low =
        _mm256_cmpgt_epi8(_mm256_set1_epi8(-96), _mm256_xor_si256(v, _mm256_set1_epi8(-128)));
    __m256i ends = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0A))),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0D)),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1A))));
    return bits(_mm256_andnot_si256(ends, low));
}

// 0x41..0x7A: adding 0x3F maps them onto -128..-71, signed; or a blank.
inline uint64_t letter_bits(__m256i v) {
    __m256i x = _mm256_add_epi8(v, _mm256_set1_epi8(0x3F));
    return bits(_mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(-70), x),
                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x20))));
}

struct avx2_kernel {
    static void classify(const unsigned char* p, uint64_t& print, uint64_t& ctrl,
                         uint64_t& letter) {
        // Two loads within the 64 bytes that the caller guarantees at p.
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        print = print_bits(lo) | print_bits(hi) << 32;
        ctrl = ctrl_bits_of(lo) | ctrl_bits_of(hi) << 32;
        letter = letter_bits(lo) | letter_bits(hi) << 32;
    }

    static int popcount(uint64_t x) { return __builtin_popcountll(x); }
};

}  // namespace

void block_avx2(const unsigned char* blk, int count) {
    kernel_ran = scan_kernel::avx2;
    fast_scan<avx2_kernel>(blk, count);
}
