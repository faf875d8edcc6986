// The fast scan's character scanner: the byte runs with characters beyond
// ASCII, read as the reference's byte stream reads them, with the bytes as
// they come: a run's characters are its source bytes, since a well-formed
// sequence is its own UTF-8. Bytes alone, no units. The fast scanner
// (char_stretches.cpp) gives it the bytes from one that may begin a
// character on, up to a stop.
#pragma once

#include "scanner.h"

void runs_begin(const scan_settings& s, line_fn put);

// Takes over the open run of len ASCII bytes at run, with letters among
// them, which starts at source offset first; last and before are the last
// two bytes before at, the offset of the next byte.
void runs_take(const unsigned char* run, int len, int letters, long long first, unsigned char last,
               unsigned char before, long long at);

// Reads the n bytes at p up to a stop: a byte that ends every run and is
// neither printable, nor a control code that may stand in a string, nor in
// a character. Returns the bytes up to and with it, 0 when none is there.
int runs_to_stop(const unsigned char* p, int n);

// The run ends, with what it was reading: the bytes after go to the fast
// scanner.
void runs_close();
