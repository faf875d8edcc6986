// List entry encoding: how one accepted run becomes the text of one list
// file line. Control bytes, DEL, 0xFF and the escape byte itself become the
// escape byte followed by two upper-case hex digits; every other byte is
// copied. The line end is the list stream's business, not ours.
#pragma once

#include <cstdint>

// A run holds at most 1023 bytes; escaping every one takes 3069 bytes and
// the NUL behind them.
constexpr int out_size = 3072;

// 0..15 as one upper-case hex digit. Anything above 15 is an internal error:
// it prints its own text and ends the program with status 255.
char hex2char(uint8_t v);

// Encodes the run of len bytes into out_buf, NUL-terminated, and returns
// out_buf; *out_len receives the entry's length without the NUL. The entry
// may itself hold NUL bytes when esc is 0x00, hence the length.
// Valid until the next call.
const char* esc_string(const unsigned char* run, int len, uint8_t esc, int* out_len);
