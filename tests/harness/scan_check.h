// The runner for GoogleTest: a kernel that could not be forced, or that
// was not the kernel of the pass, fails the test.
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "scan_runner.h"

inline std::vector<std::string> scan_with(scan_kernel k, const std::string& src, int16_t min_len,
                                          uint8_t esc, const std::vector<int>& cuts = {},
                                          const scan_modes& m = {}, long long from = 0) {
    scan_out o = run_kernel(k, src, min_len, esc, cuts, m, from);
    EXPECT_TRUE(o.ran) << kernel_name(k) << " was not the kernel of the pass";
    return o.lines;
}

// The block cuts that a hand-worked row is scanned in: one block, one-byte
// blocks, and four sets of random blocks of up to 37 bytes, which cut
// between the bytes of a unit or a sequence.
inline std::vector<std::vector<int>> hand_cut_sets(std::mt19937& rng, size_t size) {
    std::vector<std::vector<int>> sets = {{}, std::vector<int>(size, 1)};
    for (int round = 0; round < 4; round++) {
        std::vector<int> cuts;
        for (size_t at = 0; at < size;) {
            int n = 1 + static_cast<int>(rng() % 37);
            cuts.push_back(n);
            at += n;
        }
        sets.push_back(cuts);
    }
    return sets;
}

// A hand-worked row through every kernel, in each of its block cuts.
inline void expect_in_every_cut(std::mt19937& rng, const std::string& src, int16_t min, uint8_t esc,
                                const scan_modes& m, long long from,
                                const std::vector<std::string>& want) {
    for (scan_kernel k : available_kernels()) {
        std::vector<std::vector<int>> cut_sets = hand_cut_sets(rng, src.size());
        for (size_t s = 0; s < cut_sets.size(); s++)
            EXPECT_EQ(scan_with(k, src, min, esc, cut_sets[s], m, from), want)
                << kernel_name(k) << ", cut set " << s;
    }
}
