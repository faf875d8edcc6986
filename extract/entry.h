// List entry encoding: how one accepted run becomes the text of one list
// file line. Control bytes, DEL, 0xFF and the escape byte itself become the
// escape byte followed by two upper-case hex digits; every other byte is
// copied. The line end is the list stream's business, not ours.
#pragma once

#include <cstdint>
#include <cstring>

#include "scanner.h"

// Escaping every byte of the longest run triples it; the NUL goes behind.
constexpr int out_size = 3072;
static_assert(out_size >= 3 * run_max + 1, "out_buf must hold the longest run, all escaped");

// Reports an internal error and must not return. The program sets its own
// report; until then an internal error aborts. The library itself never
// prints and never ends the program.
using internal_error_fn = void (*)();
extern internal_error_fn on_internal_error;

// 0..15 as one upper-case hex digit. Anything above 15 is an internal error.
char hex2char(uint8_t v);

// Encodes the run of len bytes into out_buf, NUL-terminated, and returns
// out_buf; *out_len receives the entry's length without the NUL. The entry
// may itself hold NUL bytes when esc is 0x00, hence the length.
// Valid until the next call.
const char* esc_string(const unsigned char* run, int len, uint8_t esc, int* out_len);

// The same for a run of len bytes of well-formed UTF-8, as the scanner
// holds it with characters beyond ASCII: ASCII as esc_string has it, the
// bytes of a format character each escaped, every other character as it
// is, so that no line can reorder or hide its own text when shown. A
// caller that knows the run to hold no format character says so in
// formats, and its characters are not looked up.
const char* esc_chars(const unsigned char* run, int len, uint8_t esc, int* out_len,
                      bool formats = true);

// The longest offset and its TAB: 64 bits in octal.
constexpr int offset_size = 23;

// Writes the offset at in radix 16 (upper case, at least 8 digits), 8, or
// else 10, then a TAB, to out; returns how many bytes that took.
int offset2str_any(unsigned long long at, uint8_t radix, char* out);

// The eight hex digits of x, the highest first: each nibble spread to a
// byte of its own, then made a digit, all at once.
inline void hex8(uint32_t x, char* out) {
    uint64_t v = (uint64_t{x} & 0xFFFF0000u) << 16 | (x & 0xFFFFu);
    v = (v & 0x0000FF000000FF00u) << 8 | (v & 0x000000FF000000FFu);
    v = (v & 0x00F000F000F000F0u) << 4 | (v & 0x000F000F000F000Fu);
    // 1 in each byte whose nibble is 10 or more, which the letters follow.
    uint64_t letter = (v + 0x0606060606060606u) >> 4 & 0x0101010101010101u;
    v += 0x3030303030303030u + letter * 7;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(out, &v, 8);
}

// As offset2str_any. Inline for hex below 4 GiB, which nearly every line
// with an offset takes: a call costs more than the digits.
inline int offset2str(unsigned long long at, uint8_t radix, char* out) {
    if (radix != 16 || at > 0xFFFFFFFFu) return offset2str_any(at, radix, out);
    hex8(static_cast<uint32_t>(at), out);
    out[8] = '\t';
    return 9;
}

// The entry of len bytes behind its run's offset at, in the radix, as one
// line's text in a buffer of this thread's; *out_len receives its length.
// Valid until the next call.
const char* with_offset(unsigned long long at, uint8_t radix, const char* entry, int len,
                        int* out_len);
