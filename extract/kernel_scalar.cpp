// The portable kernel: plain loops, for machines without a vector kernel
// and as the fast path's own check in tests.
#include "scan_fast.h"
#include "scan_kernels.h"

namespace {

struct scalar_kernel {
    static void classify(const unsigned char* p, uint64_t& print, uint64_t& ctrl) {
        uint64_t pm = 0, cm = 0;
        for (int j = 0; j < 64; j++) {
            unsigned b = p[j];
            pm |= uint64_t{b - 0x20u < 0x5Fu} << j;
            cm |= uint64_t{(b < 0x20u) & (ctrl_bits >> (b & 31) & 1u)} << j;
        }
        print = pm;
        ctrl = cm;
    }

    static int span(const unsigned char* p, int n) {
        int i = 0;
        while (i < n && p[i] - 0x20u < 0x5Fu) i++;
        return i;
    }

    static int letters(const unsigned char* p, int n) {
        int count = 0;
        for (int i = 0; i < n; i++) count += (p[i] - 0x41u <= 0x39u) | (p[i] == 0x20u);
        return count;
    }
};

}  // namespace

void block_scalar(const unsigned char* blk, int count) {
    kernel_ran = scan_kernel::scalar;
    fast_scan<scalar_kernel>(blk, count);
}
