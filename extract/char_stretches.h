// The fast scan of bytes with characters beyond ASCII (scan_modes.chars,
// no units): the walker takes the stretches that hold no UTF-8 character
// of two bytes or more, where ASCII's rules alone apply, and the
// character scanner the rest. Same contract as scan_block and scan_end,
// once the walker's byte walk and the character scanner have begun.
#pragma once

#include "scan_fast.h"

void stretches_begin(const walker* walk, utf8_fn utf8, const scan_settings& set, line_fn put,
                     long long from);
void stretches_block(const unsigned char* blk, int count);
void stretches_end();
