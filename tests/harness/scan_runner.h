// One runner for every kernel: scans a source through the chosen kernel in
// the given block sizes and returns the lines. Each block is copied so that
// it touches an unmapped page, before it or after it in turn, so a kernel
// that reads outside its block faults at once. Used by the tests and by the
// fuzz target alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan_dispatch.h"
#include "scanner.h"

struct scan_out {
    std::vector<std::string> lines;
    bool ran = false;  // k was forced and was the kernel of the pass
};

// Blocks of the sizes in cuts, then of block_size bytes for whatever is
// left, in a pass with the modes m whose first byte is at source offset
// from. Passes begun afterwards take the best kernel and the default modes
// again.
scan_out run_kernel(scan_kernel k, const std::string& src, int16_t min_len, uint8_t esc,
                    const std::vector<int>& cuts = {}, const scan_modes& m = {},
                    long long from = 0);

std::vector<scan_kernel> available_kernels();

// Where two lists first differ, for a message that says what broke.
std::string first_difference(const std::vector<std::string>& want,
                             const std::vector<std::string>& got);
