// Fuzz target: every kernel against the reference on the fuzzer's input.
// The first three bytes pick the minimum length, the escape byte and how
// the rest is cut into blocks. Built with libFuzzer, or with fuzz_replay.cpp
// to replay saved inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    if (size < 3) return 0;
    int16_t min_len = static_cast<int8_t>(data[0]);
    uint8_t esc = data[1];
    std::string src(reinterpret_cast<const char*>(data + 3), size - 3);
    std::vector<int> cuts = cuts_for(data[2], src.size());

    scan_out want = run_kernel(scan_kernel::reference, src, min_len, esc, cuts);
    for (scan_kernel k : available_kernels()) {
        scan_out got = run_kernel(k, src, min_len, esc, cuts);
        if (!got.ran || got.lines != want.lines) {
            std::fprintf(
                stderr, "%s differs (min %d, esc %d, cut seed %d, %zu bytes): %s\n", kernel_name(k),
                min_len, esc, data[2], src.size(),
                got.ran ? first_difference(want.lines, got.lines).c_str() : "it did not run");
            std::abort();
        }
    }
    return 0;
}
