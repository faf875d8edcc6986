// Show that a pass takes the kernel that a test forced, and otherwise the
// best one that this machine runs, never the reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "scan_dispatch.h"
#include "scan_runner.h"
#include "scanner.h"

// The kernel that a pass begun now takes.
static scan_kernel kernel_of_a_pass() {
    scan_begin({}, [](const char*, int) {});
    scan_end();
    return pass_kernel();
}

// Worked out apart from the dispatcher, from what the processor says.
static scan_kernel best_on_this_machine() {
#if KAVRO_SIMD && (defined(__x86_64__) || defined(__i386__))
    if (__builtin_cpu_supports("avx2")) return scan_kernel::avx2;
    return __builtin_cpu_supports("sse2") ? scan_kernel::sse2 : scan_kernel::scalar;
#elif KAVRO_SIMD && defined(__aarch64__)
    return scan_kernel::neon;
#else
    return scan_kernel::scalar;
#endif
}

TEST(Dispatch, EachKernelRunsWhenForced) {
    std::vector<scan_kernel> ks = available_kernels();
    for (scan_kernel k : ks) {
        EXPECT_TRUE(force_kernel(k)) << kernel_name(k);
        EXPECT_EQ(kernel_of_a_pass(), k) << kernel_name(k);
    }
    unforce_kernel();
    std::printf("kernels in this build on this machine:");
    for (scan_kernel k : ks) std::printf(" %s", kernel_name(k));
    std::printf("\n");
}

TEST(Dispatch, UnforcedPassTakesTheBestKernel) {
    unforce_kernel();
    scan_kernel want = best_on_this_machine();
    EXPECT_EQ(best_kernel(), want) << kernel_name(best_kernel());
    EXPECT_EQ(kernel_of_a_pass(), want) << kernel_name(pass_kernel());
}

TEST(Dispatch, UndoingAForceRestoresTheChoice) {
    scan_kernel want = best_on_this_machine();
    for (scan_kernel k : every_kernel) {
        // A kernel that the build or the machine lacks cannot be forced.
        EXPECT_EQ(force_kernel(k), kernel_available(k)) << kernel_name(k);
        EXPECT_EQ(kernel_of_a_pass(), kernel_available(k) ? k : want) << kernel_name(k);
        unforce_kernel();
        EXPECT_EQ(kernel_of_a_pass(), want) << kernel_name(k);
    }
}
