// The fast scan's character scanner: the byte runs with characters beyond
// ASCII, read as the reference's byte stream reads them (char_reference.h
// has the contract of take and close), with the bytes as they come: a
// run's characters are its source bytes, since a well-formed sequence is
// its own UTF-8. Bytes alone, no units.
#pragma once

#include "scanner.h"

void runs_begin(const scan_settings& s, line_fn put);
void runs_take(const unsigned char* run, int len, int letters, long long first, unsigned char last,
               unsigned char before, long long at);
// Reads the n bytes at p up to a stop: a byte that ends every run and is
// neither printable, nor a control code that may stand in a string, nor in
// a character. Returns the bytes up to and with it, 0 when none is there.
int runs_to_stop(const unsigned char* p, int n);
void runs_close();
