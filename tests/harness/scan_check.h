// The runner for GoogleTest: a kernel that could not be forced, or that
// was not the kernel of the pass, fails the test.
#pragma once

#include <gtest/gtest.h>

#include "scan_runner.h"

inline std::vector<std::string> scan_with(scan_kernel k, const std::string& src, int16_t min_len,
                                          uint8_t esc, const std::vector<int>& cuts = {},
                                          const scan_modes& m = {}, long long from = 0) {
    scan_out o = run_kernel(k, src, min_len, esc, cuts, m, from);
    EXPECT_TRUE(o.ran) << kernel_name(k) << " was not the kernel of the pass";
    return o.lines;
}
