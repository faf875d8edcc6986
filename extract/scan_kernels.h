// Which implementation scans the blocks. The tool always takes the fastest
// that the machine runs; tests force each one in turn and check that the
// forced one is what ran.
#pragma once

enum class scan_kernel { reference, scalar, sse2, avx2 };

const char* kernel_name(scan_kernel k);

// Whether this build has k and this machine can run it.
bool kernel_available(scan_kernel k);

// The best available kernel.
scan_kernel best_kernel();

// Used by every pass begun from now on; false, and nothing changes, when
// k is not available.
bool force_kernel(scan_kernel k);

// The kernel that scanned the latest block; each one records itself.
extern scan_kernel kernel_ran;

// Each kernel's block function.
void block_scalar(const unsigned char* blk, int count);
void block_sse2(const unsigned char* blk, int count);
void block_avx2(const unsigned char* blk, int count);
