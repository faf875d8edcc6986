// The reference with characters beyond ASCII, one character at a time;
// same contract as scan_begin, scan_block and scan_end, with state of its
// own.
#pragma once

#include "scanner.h"

void cref_begin(const scan_settings& s, line_fn put, long long from = 0);
void cref_block(const unsigned char* blk, int count);
void cref_end();
