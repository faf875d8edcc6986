// The kernel table and the choice made from it once a run, which each pass
// takes. A new kernel is one row here, where its build has it.
#include "scan_dispatch.h"

namespace {

bool always() { return true; }

#if KAVRO_SIMD && (defined(__x86_64__) || defined(__i386__))
#define KAVRO_X86 1
// Every x86-64 processor has SSE2; a 32-bit one may not.
bool has_sse2() { return sizeof(void*) == 8 || __builtin_cpu_supports("sse2"); }
// Every processor with AVX2 has the popcount instruction too, which the
// walker of its kernel uses; asked all the same.
bool has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }
#endif

struct kernel_row {
    scan_kernel kernel;
    const char* name;
    classify_fn classify;
    classify_fn with_nul;  // the same, with the NUL masks
    utf8_fn utf8;
    const walker* walk;
    bool (*runs)();  // this machine runs it
};

// From the slowest to the fastest.
const kernel_row rows[] = {
    {scan_kernel::reference, "reference", nullptr, nullptr, nullptr, nullptr, always},
    {scan_kernel::scalar, "scalar", classify_scalar<false>, classify_scalar<true>, utf8_scalar,
     &base_walker, always},
#if KAVRO_X86
    {scan_kernel::sse2, "sse2", classify_sse2<false>, classify_sse2<true>, utf8_sse2, &base_walker,
     has_sse2},
    {scan_kernel::avx2, "avx2", classify_avx2<false>, classify_avx2<true>, utf8_avx2,
     &popcnt_walker, has_avx2},
#endif
#if KAVRO_SIMD && defined(__aarch64__)
    // Every AArch64 processor has NEON.
    {scan_kernel::neon, "neon", classify_neon<false>, classify_neon<true>, utf8_neon, &base_walker,
     always},
#endif
};

const kernel_row* row_of(scan_kernel k) {
    for (const kernel_row& r : rows)
        if (r.kernel == k) return &r;
    return nullptr;
}

#if KAVRO_TEST_HOOKS
const kernel_row* forced;
#else
constexpr const kernel_row* forced = nullptr;
#endif

// The kernel of each thread's pass.
thread_local const kernel_row* current = &rows[0];

const kernel_row* find_best() {
    // The portable kernel runs everywhere.
    const kernel_row* best = &rows[1];
    for (const kernel_row& r : rows)
        if (r.classify && r.runs()) best = &r;
    return best;
}

// The processor is asked once a run, not once a pass.
const kernel_row* best_row() {
    static const kernel_row* const best = find_best();
    return best;
}

}  // namespace

const char* kernel_name(scan_kernel k) {
    const kernel_row* r = row_of(k);
    return r ? r->name : "not in this build";
}

bool kernel_available(scan_kernel k) {
    const kernel_row* r = row_of(k);
    return r && r->runs();
}

scan_kernel best_kernel() { return best_row()->kernel; }

#if KAVRO_TEST_HOOKS
bool force_kernel(scan_kernel k) {
    if (!kernel_available(k)) return false;
    forced = row_of(k);
    return true;
}

void unforce_kernel() { forced = nullptr; }
#endif

classify_fn begin_kernel(const walker** walk, classify_fn* with_nul) {
    current = forced ? forced : best_row();
    *walk = current->walk;
    *with_nul = current->with_nul;
    return current->classify;
}

utf8_fn pass_utf8() { return current->utf8; }

classify_fn next_kernel(bool nul) {
    const kernel_row* r = forced ? forced : best_row();
    return nul ? r->with_nul : r->classify;
}

#if KAVRO_TEST_HOOKS
scan_kernel pass_kernel() { return current->kernel; }
#endif
