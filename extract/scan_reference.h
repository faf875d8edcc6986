// The reference scanner, one byte at a time; same contract as scan_begin,
// scan_block and scan_end, with state of its own, and the modes of
// scan_get_modes as they were when the pass began.
#pragma once

#include "scanner.h"

void ref_begin(int16_t min_len, uint8_t esc, line_fn put, long long from = 0);
void ref_block(const unsigned char* blk, int count);
void ref_end();
