// The SSE2 kernel, for every x86-64 machine: 16 bytes a compare.
#include <emmintrin.h>

#include "scan_fast.h"
#include "scan_kernels.h"

namespace {

// 0x20..0x7E: adding 0x60 maps them onto -128..-34, signed.
inline uint64_t print_bits(__m128i v) {
    __m128i x = _mm_add_epi8(v, _mm_set1_epi8(0x60));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-33))));
}

inline uint64_t ctrl_bits_of(__m128i v) {
    // Unsigned v < 0x20, as a signed compare after flipping the top bit.
    __m128i low = _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(-128)), _mm_set1_epi8(-96));
    __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A))),
                                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D)),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A))));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(ends, low)));
}

// 0x41..0x7A: adding 0x3F maps them onto -128..-71, signed; or a blank.
inline uint64_t letter_bits(__m128i v) {
    __m128i x = _mm_add_epi8(v, _mm_set1_epi8(0x3F));
    __m128i m =
        _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(-70)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)));
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

struct sse2_kernel {
    static void classify(const unsigned char* p, uint64_t& print, uint64_t& ctrl,
                         uint64_t& letter) {
        uint64_t pm = 0, cm = 0, lm = 0;
        // Four loads within the 64 bytes that the caller guarantees at p.
        for (int j = 0; j < 4; j++) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
            pm |= print_bits(v) << (16 * j);
            cm |= ctrl_bits_of(v) << (16 * j);
            lm |= letter_bits(v) << (16 * j);
        }
        print = pm;
        ctrl = cm;
        letter = lm;
    }

    static int popcount(uint64_t x) { return swar_popcount(x); }
};

}  // namespace

void block_sse2(const unsigned char* blk, int count) {
    kernel_ran = scan_kernel::sse2;
    fast_scan<sse2_kernel>(blk, count);
}
