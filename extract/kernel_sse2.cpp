// The SSE2 kernel, for every x86-64 machine: 16 bytes a compare.
#include <emmintrin.h>

#include "scan_fast.h"
#include "scan_kernels.h"

namespace {

// 0x20..0x7E: adding 0x60 maps them onto -128..-34, signed.
inline uint32_t print_bits(__m128i v) {
    __m128i x = _mm_add_epi8(v, _mm_set1_epi8(0x60));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-33))));
}

inline uint32_t ctrl_bits_of(__m128i v) {
    // Unsigned v < 0x20, as a signed compare after flipping the top bit.
    __m128i low = _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(-128)), _mm_set1_epi8(-96));
    __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A))));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(ends, low)));
}

// 0x41..0x7A: adding 0x3F maps them onto -128..-71, signed; or a blank.
inline __m128i letter_bytes(__m128i v) {
    __m128i x = _mm_add_epi8(v, _mm_set1_epi8(0x3F));
    return _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(-70)),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)));
}

inline int byte_sum(__m128i acc) {
    __m128i s = _mm_sad_epu8(acc, _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
}

struct sse2_kernel {
    static void classify(const unsigned char* p, uint64_t& print, uint64_t& ctrl) {
        uint64_t pm = 0, cm = 0;
        for (int j = 0; j < 4; j++) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
            pm |= uint64_t{print_bits(v)} << (16 * j);
            cm |= uint64_t{ctrl_bits_of(v)} << (16 * j);
        }
        print = pm;
        ctrl = cm;
    }

    static int span(const unsigned char* p, int n) {
        int i = 0;
        // Whole 16-byte loads only: nothing past p + n is read.
        for (; i + 16 <= n; i += 16) {
            uint32_t m = print_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
            if (m != 0xFFFF) return i + __builtin_ctz(~m);
        }
        while (i < n && p[i] - 0x20u < 0x5Fu) i++;
        return i;
    }

    static int letters(const unsigned char* p, int n) {
        int count = 0, i = 0;
        while (i + 16 <= n) {
            // Each lane counts up by one a load: empty it before 255.
            __m128i acc = _mm_setzero_si128();
            for (int k = 0; k < 255 && i + 16 <= n; k++, i += 16)
                acc = _mm_sub_epi8(acc, letter_bytes(_mm_loadu_si128(
                                            reinterpret_cast<const __m128i*>(p + i))));
            count += byte_sum(acc);
        }
        for (; i < n; i++) count += (p[i] - 0x41u <= 0x39u) | (p[i] == 0x20u);
        return count;
    }
};

}  // namespace

void block_sse2(const unsigned char* blk, int count) {
    kernel_ran = scan_kernel::sse2;
    fast_scan<sse2_kernel>(blk, count);
}
