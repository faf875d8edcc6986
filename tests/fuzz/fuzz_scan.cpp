// Fuzz target: every kernel against the reference on the fuzzer's input.
// The first three bytes pick the minimum length, the escape byte and how
// the source is cut into blocks; the fourth is the parallel target's, the
// fifth and sixth pick the modes and the pass's first offset (fuzz_modes.h),
// and the source follows. Built with libFuzzer, or with fuzz_replay.cpp to
// replay saved inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_modes.h"
#include "scan_runner.h"

static std::vector<int> cuts_for(unsigned seed, size_t size) {
    std::vector<int> cuts;
    if (seed == 0) return cuts;  // one block
    unsigned x = seed * 2654435761u;
    for (size_t at = 0; at < size;) {
        // seed 1: one-byte blocks; otherwise sizes up to seed * 64.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        int n = seed == 1 ? 1 : 1 + static_cast<int>(x % (seed * 64u));
        cuts.push_back(n);
        at += n;
    }
    return cuts;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    int16_t min_len = static_cast<int8_t>(data[0]);
    uint8_t esc = data[1];
    scan_modes m = fuzz_modes(data[4], data[5]);
    long long from = fuzz_from(data[4]);
    std::string src(reinterpret_cast<const char*>(data + 6), size - 6);
    std::vector<int> cuts = cuts_for(data[2], src.size());

    // The reference in one block: with characters beyond ASCII every kernel
    // takes their reference, so the blocks are what is tried there.
    scan_out want = run_kernel(scan_kernel::reference, src, min_len, esc, {}, m, from);
    for (scan_kernel k : available_kernels()) {
        scan_out got = run_kernel(k, src, min_len, esc, cuts, m, from);
        if (!got.ran || got.lines != want.lines) {
            std::fprintf(
                stderr,
                "%s differs (min %d, esc %d, cut seed %d, share %d, wide %d, radix %d, "
                "chars %d, from %lld, %zu bytes): %s\n",
                kernel_name(k), min_len, esc, data[2], m.share, m.wide, m.radix, m.chars, from,
                src.size(),
                got.ran ? first_difference(want.lines, got.lines).c_str() : "it did not run");
            std::abort();
        }
    }
    return 0;
}
