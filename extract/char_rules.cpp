// Characters beyond ASCII: their part in a run, from the Unicode table.
//
// Random bytes read as UTF-16 are mostly Han and Hangul, which would make
// runs of "letters" everywhere. So the characters beyond ASCII of one run
// share a script (Common and Inherited go with any; Han, Hiragana,
// Katakana, Bopomofo and Hangul are one group, as Japanese and Korean text
// mixes them), and of Han only the everyday characters of the national
// standards count as letters. docs/unicode.md has the figures.
#include "char_rules.h"

#include "unicode_props.h"

namespace {

constexpr uint8_t cjk_group = 1;
static_assert(2 + uc_sc_count <= 256, "a script's group must fit its byte");

uint8_t group_of(uc_sc s) {
    switch (s) {
        case sc_Zyyy:
        case sc_Zinh:
        case sc_Zzzz: return 0;
        case sc_Hani:
        case sc_Hira:
        case sc_Kana:
        case sc_Bopo:
        case sc_Hang: return cjk_group;
        default: return static_cast<uint8_t>(2 + s);
    }
}

}  // namespace

char_info char_of(uint32_t cp) {
    uc_props p = uc_lookup(cp);
    uint8_t kind = uc_joins(p.gc) ? char_joins : uc_format(p.gc) ? char_format : char_ends;
    bool letter = uc_letter(p.gc) && (p.sc != sc_Hani || uc_common(cp));
    return char_info{kind, letter, group_of(p.sc)};
}

int put_utf8(uint32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    for (int k = n - 1; k > 0; k--, cp >>= 6)
        out[k] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out[0] = static_cast<unsigned char>(lead[n] | cp);
    return n;
}

int utf8_length(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

void second_range(unsigned char lead, unsigned char* lo, unsigned char* hi) {
    *lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    *hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
}
