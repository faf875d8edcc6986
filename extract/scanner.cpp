// The scanner's entry points: each pass goes to one kernel, the fastest
// that this build has and this machine runs, unless a test forced another.
#include "scanner.h"

#include <initializer_list>

#include "scan_fast.h"
#include "scan_kernels.h"
#include "scan_reference.h"

scan_kernel kernel_ran = scan_kernel::reference;

static bool forced;
static scan_kernel forced_kernel;
static scan_kernel active;

const char* kernel_name(scan_kernel k) {
    switch (k) {
        case scan_kernel::reference: return "reference";
        case scan_kernel::scalar: return "scalar";
        case scan_kernel::sse2: return "sse2";
        case scan_kernel::avx2: return "avx2";
    }
    return "?";
}

bool kernel_available(scan_kernel k) {
    switch (k) {
        case scan_kernel::reference:
        case scan_kernel::scalar: return true;
#if KAVRO_SIMD
        case scan_kernel::sse2: return true;
        case scan_kernel::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
        default: return false;
#endif
    }
    return false;
}

scan_kernel best_kernel() {
    for (scan_kernel k : {scan_kernel::avx2, scan_kernel::sse2})
        if (kernel_available(k)) return k;
    return scan_kernel::scalar;
}

bool force_kernel(scan_kernel k) {
    if (!kernel_available(k)) return false;
    forced = true;
    forced_kernel = k;
    return true;
}

void scan_begin(int16_t min_len, uint8_t esc, line_fn put) {
    active = forced ? forced_kernel : best_kernel();
    if (active == scan_kernel::reference)
        ref_begin(min_len, esc, put);
    else
        fast_begin(min_len, esc, put);
}

void scan_block(const unsigned char* blk, int count) {
    switch (active) {
        case scan_kernel::reference:
            ref_block(blk, count);
            kernel_ran = active;
            break;
        case scan_kernel::scalar: block_scalar(blk, count); break;
#if KAVRO_SIMD
        case scan_kernel::sse2: block_sse2(blk, count); break;
        case scan_kernel::avx2: block_avx2(blk, count); break;
#else
        default: break;
#endif
    }
}

void scan_end() {
    if (active == scan_kernel::reference)
        ref_end();
    else
        fast_end();
}
