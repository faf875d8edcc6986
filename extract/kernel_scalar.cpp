// The portable kernel: plain loops, for machines without a vector kernel
// and as the fast path's own check in tests.
#include "scan_fast.h"
#include "scan_kernels.h"

namespace {

struct scalar_kernel {
    static void classify(const unsigned char* p, uint64_t& print, uint64_t& ctrl,
                         uint64_t& letter) {
        uint64_t pm = 0, cm = 0, lm = 0;
        for (int j = 0; j < 64; j++) {
            unsigned b = p[j];
            pm |= uint64_t{b - 0x20u < 0x5Fu} << j;
            cm |= uint64_t{(b < 0x20u) & (ctrl_bits >> (b & 31) & 1u)} << j;
            lm |= uint64_t{(b - 0x41u <= 0x39u) || b == 0x20u} << j;
        }
        print = pm;
        ctrl = cm;
        letter = lm;
    }

    static int popcount(uint64_t x) { return swar_popcount(x); }
};

}  // namespace

void block_scalar(const unsigned char* blk, int count) {
    kernel_ran = scan_kernel::scalar;
    fast_scan<scalar_kernel>(blk, count);
}
