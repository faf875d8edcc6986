// Characters beyond ASCII, read with scan_modes.chars: what each one is to
// a run, the rule that keeps random bytes from passing for text, their
// UTF-8 (entry.h writes the entry of a run that holds them). ASCII stays
// the bytes' business, as without them.
#pragma once

#include <cstdint>

#include "scanner.h"

// What a character beyond ASCII is to a run: it joins as a printable byte
// does, joins as an allowed control code does (a format character, always
// written escaped), or ends the run.
enum char_kind : uint8_t { char_ends, char_joins, char_format };

struct char_info {
    uint8_t kind;
    // Counts toward the letter share.
    bool letter;
    // The script group that the run's characters beyond ASCII must share;
    // 0 for a character that goes with any.
    uint8_t group;
};

// What a character beyond ASCII needs to pass a byte run's confirmation
// (unconfirmed below): nothing, a letter beyond ASCII before it, the Latin
// rule, or a pair of its group side by side in the run.
enum char_check : uint8_t { check_none, check_mark, check_latin, check_group };

struct char_needs {
    uint8_t check;
    // For a Latin letter's confirmation: one of the letters Latin text is
    // written in; a lower-case letter.
    bool latin, lower;
};

// Of a code point from U+0080 up; surrogates and code points past
// U+10FFFF end a run.
char_info char_of(uint32_t cp);
char_needs needs_of(uint32_t cp);

// A unit from U+0100 up whose low byte is 0 is what ASCII text in UTF-16
// reads as at the other alignment (U+6500 for "e" and a NUL): in a unit
// run it counts as no letter, so that such shadows are never listed.
inline bool unit_shadow(uint32_t u) { return u >= 0x100 && (u & 0xFF) == 0; }

// Whether the format character cp may join a run of group past the limit
// of control codes, and beside another: the joiners that Indic scripts
// write inside words, and the zero-width space that parts Khmer's.
inline bool word_joiner(uint32_t cp, uint8_t group) {
    return group && (cp == 0x200B || cp == 0x200C || cp == 0x200D);
}

// Whether cp, from U+0080 up, is a format character: cheaper than char_of.
bool char_formats(uint32_t cp);

// The characters of a byte run, its code points cp[0 .. n), that fail its
// confirmation, marked in bad: beyond ASCII, UTF-8 two bytes at random
// make a letter as often as one byte in thirty, so such a letter must show
// that it stands in words of its script. A Latin one must be one of the
// letters that Latin text is written in and have a Latin letter beside
// it (a lower-case one a lower-case letter), or stand alone between
// blanks; a combining mark must follow a letter beyond ASCII; a letter of
// any other script must have one of its group beside it, or another of its
// group in the run must. The Common characters need nothing. Each one's
// letter for the share goes to letter.
void unconfirmed(const uint32_t* cp, int n, bool* bad, bool* letter);

// The pieces of the byte run of bytes bytes of UTF-8 at buf that its
// confirmation leaves: take gets each one's first byte, counted from buf,
// its bytes, its characters and its letters for the share.
using piece_fn = void (*)(int at, int bytes, int len, int letters);
void confirmed_pieces(const unsigned char* buf, int bytes, piece_fn take);

// A run of characters of len characters and bytes bytes at p, from source
// offset first, to put as its line, when it is long enough and has its
// letters: escaped as esc_chars has it (formats as there) and with its
// offset as the settings ask.
void put_chars(const scan_settings& set, line_fn put, const unsigned char* p, int bytes, int len,
               int letters, long long first, bool formats);

// An ASCII byte that is printable, and a control code that may stand
// inside a string: not NUL, LF, CR or Ctrl-Z.
inline bool ascii_printable(uint32_t c) { return c >= 0x20 && c < 0x7F; }
inline bool ctrl_ok(uint32_t c) { return c > 0 && c < 0x20 && c != 0x0A && c != 0x0D && c != 0x1A; }

// Whether a run of group may take a character of group g.
inline bool same_group(uint8_t group, uint8_t g) { return !group || !g || group == g; }

// The UTF-8 of cp (at most U+10FFFF), to out; returns its length.
int put_utf8(uint32_t cp, unsigned char* out);

// The bytes that the lead byte b of a well-formed UTF-8 sequence begins,
// 0 for a byte that begins none; and the range that the sequence's second
// byte must lie in, for the shortest form, no surrogates and no code point
// past U+10FFFF.
inline int utf8_length(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

inline void second_range(unsigned char lead, unsigned char* lo, unsigned char* hi) {
    *lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    *hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
}

// The length of the well-formed sequence at p, of whose bytes n may be
// read, 0 when none begins there; one that the n bytes cut counts when
// what they hold of it is well-formed.
inline int sequence_length(const unsigned char* p, int n) {
    int k = utf8_length(p[0]);
    unsigned char lo, hi;
    second_range(p[0], &lo, &hi);
    for (int j = 1; j < k && j < n; j++, lo = 0x80, hi = 0xBF)
        if (p[j] < lo || p[j] > hi) return 0;
    return k;
}
