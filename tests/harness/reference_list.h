// The list file that the reference scanner gives for a source, as the tool
// writes it: each line ended by CR LF, and an LF within a line written as
// CR LF. The tests and the parallel pass's fuzz target judge the tool's
// lists by it.
#pragma once

#include <cstdint>
#include <string>

#include "scanner.h"

// Without judge_end the run still open at the end is dropped, as after a
// failed read. The modes are those of the pass, which the default ones
// follow.
std::string reference_list(const std::string& src, int16_t min, uint8_t esc, bool judge_end = true,
                           const scan_modes& m = {});
