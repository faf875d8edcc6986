// One runner for every kernel: scans a source through the chosen kernel in
// the given block sizes and returns the lines. Each block is copied so that
// it touches an unmapped page, before it or after it in turn, so a kernel
// that reads outside its block faults at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan_kernels.h"

// Blocks of the sizes in cuts, then of 16386 bytes for whatever is left.
std::vector<std::string> scan_with(scan_kernel k, const std::string& src, int16_t min_len,
                                   uint8_t esc, const std::vector<int>& cuts = {});

std::vector<scan_kernel> available_kernels();
