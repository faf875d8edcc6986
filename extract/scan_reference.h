// The reference scanner, one byte at a time; same contract as scan_begin,
// scan_block and scan_end, with state of its own.
#pragma once

#include "scanner.h"

void ref_begin(const scan_settings& s, line_fn put, long long from = 0);
void ref_block(const unsigned char* blk, int count);
void ref_end();
