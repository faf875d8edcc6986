// Which kernel scans a pass. The tool always takes the best one that this
// build has and this machine runs; in a build for tests (KAVRO_TEST_HOOKS),
// tests force each one in turn, undo the force, and ask which kernel the
// current pass uses.
#pragma once

#include "scan_fast.h"

// From the slowest to the fastest; the reference is the judge, not a kernel
// that a pass picks by itself.
enum class scan_kernel { reference, scalar, sse2, avx2, neon };

// Every kernel, whether this build has it or not, in the same order.
inline constexpr scan_kernel every_kernel[] = {scan_kernel::reference, scan_kernel::scalar,
                                               scan_kernel::sse2, scan_kernel::avx2,
                                               scan_kernel::neon};

const char* kernel_name(scan_kernel k);

// Whether this build has k and this machine can run it.
bool kernel_available(scan_kernel k);

// The fastest available kernel.
scan_kernel best_kernel();

// Called by scan_begin: the kernel of the pass that begins, the forced one
// or else the best, its form with the NUL masks in *with_nul, and the
// walker that goes with it in *walk; null for the reference.
classify_fn begin_kernel(const walker** walk, classify_fn* with_nul);

// The UTF-8 masks of the kernel that begin_kernel gave this thread's pass.
utf8_fn pass_utf8();

// The kernel that a pass begun now would take, with the NUL masks when nul,
// without beginning one; null for the reference.
classify_fn next_kernel(bool nul);

#if KAVRO_TEST_HOOKS
// The kernel of every pass begun from now on is k; false, and nothing
// changes, when k is not available.
bool force_kernel(scan_kernel k);

// Passes begun from now on take the best kernel again.
void unforce_kernel();

// The kernel that the current pass uses.
scan_kernel pass_kernel();
#endif
