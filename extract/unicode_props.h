// The Unicode properties of a code point that the scanner's rules for text
// beyond ASCII need: its general category, the class the scanner takes it
// in, its script, and whether a Han or Hangul syllable is an everyday one.
// The data are in the generated table (unicode/unicode_table.h and .cpp,
// from make_table.py beside them); here is only the walk through its
// stages, a few loads and no branch but the range check. A code point past
// U+10FFFF is taken as unassigned; a surrogate is Cs, of no script, for
// the caller to treat as it will.
#pragma once

#include <cstdint>

#include "unicode/unicode_table.h"

struct uc_props {
    uc_gc gc;
    uc_sc sc;
};

inline uc_props uc_lookup(uint32_t cp) {
    if (cp > 0x10FFFF) return uc_props{gc_Cn, sc_Zzzz};
    constexpr int shift1 = uc_value_bits0 + uc_value_bits1;
    constexpr int shift2 = shift1 + uc_value_bits2;
    // Each stage holds offsets into the next, so each step is an add.
    uint32_t i = uc_value_top[cp >> shift2];
    i = uc_value_mid2[i + ((cp >> shift1) & ((1u << uc_value_bits2) - 1))];
    i = uc_value_mid1[i + ((cp >> uc_value_bits0) & ((1u << uc_value_bits1) - 1))];
    uint32_t v = uc_value_leaf[i + (cp & ((1u << uc_value_bits0) - 1))];
    return uc_props{static_cast<uc_gc>(v & ((1u << uc_gc_bits) - 1)),
                    static_cast<uc_sc>(v >> uc_gc_bits)};
}

// Set for the Han of the first levels of the national standards and for
// KS X 1001's Hangul syllables; clear for all else, so it says nothing
// about other scripts.
inline bool uc_common(uint32_t cp) {
    if (cp > 0x10FFFF) return false;
    uint32_t w = cp >> 6;
    uint32_t i = uc_common_top[w >> (uc_common_bits0 + uc_common_bits1)];
    i = uc_common_mid[i + ((w >> uc_common_bits0) & ((1u << uc_common_bits1) - 1))];
    return (uc_common_leaf[i + (w & ((1u << uc_common_bits0) - 1))] >> (cp & 63)) & 1;
}

constexpr uint32_t uc_gc_bit(uc_gc g) { return uint32_t{1} << g; }

// The classes partition the categories: a joining character may stand in a
// string, a format character is kept but counts for nothing, and any other
// ends the string.
constexpr uint32_t uc_joins_set =
    uc_gc_bit(gc_Lu) | uc_gc_bit(gc_Ll) | uc_gc_bit(gc_Lt) | uc_gc_bit(gc_Lm) | uc_gc_bit(gc_Lo) |
    uc_gc_bit(gc_Mn) | uc_gc_bit(gc_Mc) | uc_gc_bit(gc_Me) | uc_gc_bit(gc_Nd) | uc_gc_bit(gc_Nl) |
    uc_gc_bit(gc_No) | uc_gc_bit(gc_Pc) | uc_gc_bit(gc_Pd) | uc_gc_bit(gc_Ps) | uc_gc_bit(gc_Pe) |
    uc_gc_bit(gc_Pi) | uc_gc_bit(gc_Pf) | uc_gc_bit(gc_Po) | uc_gc_bit(gc_Sm) | uc_gc_bit(gc_Sc) |
    uc_gc_bit(gc_Sk) | uc_gc_bit(gc_So) | uc_gc_bit(gc_Zs);
constexpr uint32_t uc_format_set = uc_gc_bit(gc_Cf);
constexpr uint32_t uc_ends_set = uc_gc_bit(gc_Cc) | uc_gc_bit(gc_Cs) | uc_gc_bit(gc_Co) |
                                 uc_gc_bit(gc_Cn) | uc_gc_bit(gc_Zl) | uc_gc_bit(gc_Zp);
// What the share of letters counts: letters, marks and spaces.
constexpr uint32_t uc_letter_set = uc_gc_bit(gc_Lu) | uc_gc_bit(gc_Ll) | uc_gc_bit(gc_Lt) |
                                   uc_gc_bit(gc_Lm) | uc_gc_bit(gc_Lo) | uc_gc_bit(gc_Mn) |
                                   uc_gc_bit(gc_Mc) | uc_gc_bit(gc_Me) | uc_gc_bit(gc_Zs);

constexpr bool uc_joins(uc_gc g) { return (uc_joins_set >> g) & 1; }
constexpr bool uc_format(uc_gc g) { return (uc_format_set >> g) & 1; }
constexpr bool uc_ends(uc_gc g) { return (uc_ends_set >> g) & 1; }
constexpr bool uc_letter(uc_gc g) { return (uc_letter_set >> g) & 1; }

// The ISO 15924 code, as "Latn".
inline const char* uc_sc_code(uc_sc s) { return uc_sc_codes[s]; }
