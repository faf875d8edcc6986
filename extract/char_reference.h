// The reference with characters beyond ASCII, one character at a time;
// same contract as scan_begin, scan_block and scan_end, with state of its
// own.
#pragma once

#include "scanner.h"

void cref_begin(const scan_settings& s, line_fn put, long long from = 0);
void cref_block(const unsigned char* blk, int count);
void cref_end();

// For the fast scanner, which gives the bytes to this one from a byte that
// may begin a character on, up to a byte that ends every run and no
// character may hold (char_stretches.cpp). Bytes alone, no units.
// The byte stream takes over the open run of len ASCII bytes at run, with
// letters among them, which starts at source offset first; last and
// before are the last two bytes before at, the offset of the next byte.
void cref_take(const unsigned char* run, int len, int letters, long long first, unsigned char last,
               unsigned char before, long long at);
// The byte stream's run ends, with what it was reading: the bytes after
// go to the fast scanner.
void cref_close();
