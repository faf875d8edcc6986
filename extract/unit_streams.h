// The streams of 16-bit units that wide reading adds beside the bytes
// (scan_modes.wide): the units that a stretch of source bytes completes,
// and the one cut rule, which the scanner, the parallel pass's pieces and
// the tests all call. Their lines' order is unit_order.h's.
#pragma once

#include <cstdint>

#include "scanner.h"
#include "unit_order.h"

// The units of a stretch in the two streams, one byte each (a unit whose
// high byte is 0 is its low byte; any other is of the high class, 0x80).
using unit_pair = unsigned char[2][order_stretch / 2 + 1];

// The units that the n bytes at c (at most order_stretch) complete, in the
// two streams, to this thread's unit_pair, their counts to count: the one
// that the byte before them (last, the taken-th of the pass) begins, then
// those that lie in them. Stream 0 takes the units from even offsets of
// the pass.
const unit_pair& make_units(const unsigned char* c, int n, long long taken, unsigned char last,
                            uint8_t wide, int* count);

// Where a pass's streams may be cut: the bytes alone, with units of either
// byte order, and the same two with characters beyond ASCII.
enum cut_rule : uint8_t { cut_bytes, cut_le, cut_be, cut_chars, cut_char_units };

inline uint8_t cut_rule_of(const scan_modes& m) {
    if (!m.chars) return m.wide;
    return m.wide ? cut_char_units : cut_chars;
}

// A byte b after which every stream in use is in its start state: one that
// resets the bytes and, with wide units, both units it is a byte of. Any
// resetting byte but NUL is the high byte of one of them and makes both
// reset, in either byte order. A NUL is the high byte of one unit only:
// the one that ends with it in UTF-16LE, which is then the byte before's,
// and the one that starts with it in UTF-16BE, the byte after's; the other
// unit is NUL or of the high class. So a NUL cuts when that byte resets.
// With characters beyond ASCII, a byte from 0x80 up may be part of one,
// and a unit with any high byte may be one: only the ASCII resetting bytes
// cut, and with units only a NUL between two more. before and after are
// -1 where they are not known. A source cut just after b gives the same
// lines when its two parts are scanned as separate sources.
inline bool scan_cuts(int before, unsigned char b, int after, uint8_t rule) {
    if (!scan_resets(b)) return false;
    if (rule == cut_chars) return b < 0x80;
    if (rule == cut_char_units) return b == 0 && before == 0 && after == 0;
    if (rule == cut_bytes || b != 0) return true;
    int other = rule == cut_le ? before : after;
    return other >= 0 && scan_resets(static_cast<unsigned char>(other));
}

// Whether a cut under the rule may depend on the byte before it, or on the
// byte after it.
inline bool cut_needs_before(uint8_t rule) { return rule == cut_le || rule == cut_char_units; }
inline bool cut_needs_after(uint8_t rule) { return rule == cut_be || rule == cut_char_units; }

struct word_masks;

// Where the first cutting byte of the n bytes that the masks m are of is,
// as scan_cuts has it, n when none is; the bits of the last word past them
// are those of zeros. before and after are the bytes beside them, or -1.
// Not for the rules with characters beyond ASCII, which the masks cannot
// tell.
int first_cut(const word_masks* m, int n, int before, int after, uint8_t rule);
