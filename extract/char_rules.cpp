// Characters beyond ASCII: their part in a run, from the Unicode table.
//
// Random bytes read as UTF-16 are mostly Han and Hangul, and as UTF-8 hold
// a character of two bytes in every thirty or so; so that they do not pass
// for text, a character beyond ASCII joins a run under narrower rules than
// its category alone (docs/unicode.md has the figures behind them):
// - of Han ideographs and Hangul syllables, only the first levels of the
//   national standards (table.h's common bit) join; the rarer ones end;
// - of the Common script, only the signs, punctuation and symbols that text
//   holds join: Latin-1's, the okina and the letter apostrophe, the general
//   punctuation, currency, letterlike, arrows, the CJK and fullwidth forms,
//   the emoji;
// - the characters beyond ASCII of one run share a script group: Common
//   and Inherited go with any, Han with Hiragana, Katakana and Bopomofo.
#include "char_rules.h"

#include "entry.h"
#include "scanner.h"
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
        case sc_Bopo: return cjk_group;
        default: return static_cast<uint8_t>(2 + s);
    }
}

// The Common characters beyond ASCII that join, first and last of each
// range.
constexpr uint32_t common_joins[][2] = {
    {0x00A0, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x02BB, 0x02BC},   {0x0600, 0x06FF},
    {0x0964, 0x0965}, {0x0E3F, 0x0E3F}, {0x10FB, 0x10FB}, {0x2000, 0x206F},   {0x20A0, 0x20CF},
    {0x2100, 0x214F}, {0x2190, 0x21FF}, {0x2E00, 0x2E7F}, {0x3000, 0x303F},   {0x309B, 0x309C},
    {0x30A0, 0x30A0}, {0x30FB, 0x30FC}, {0xFF00, 0xFFEF}, {0x1F000, 0x1FAFF},
};

// The ranges are in order, so the search stops at the first past cp.
bool common_joins_at(uint32_t cp) {
    for (const auto& r : common_joins) {
        if (cp < r[0]) return false;
        if (cp <= r[1]) return true;
    }
    return false;
}

// A Han ideograph or Hangul syllable beyond the everyday ones.
bool rare(uint32_t cp, const uc_props& p) {
    if (p.gc != gc_Lo) return false;
    bool large = p.sc == sc_Hani || (cp >= 0xAC00 && cp <= 0xD7A3);
    return large && !uc_common(cp);
}

// The letters beyond ASCII that Latin text is written in: Latin-1's,
// Extended-A, the Romanian and Vietnamese ones of Extended-B, Latin
// Extended Additional, and Azerbaijani's schwa. Of the IPA letters only the
// schwa pays: the rest add thirty lines of random bytes each.
bool latin_text(uint32_t cp) {
    if (cp >= 0xC0 && cp <= 0x17F) return cp != 0xD7 && cp != 0xF7;
    if (cp == 0x18F || cp == 0x259) return true;
    if (cp == 0x1A0 || cp == 0x1A1 || cp == 0x1AF || cp == 0x1B0) return true;
    return (cp >= 0x218 && cp <= 0x21B) || (cp >= 0x1E00 && cp <= 0x1EFF);
}

bool ascii_letter(uint32_t cp) { return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'; }

bool lower(uint32_t cp) { return cp < 0x80 ? cp >= 'a' && cp <= 'z' : uc_lookup(cp).gc == gc_Ll; }

// A Latin letter beyond ASCII at i, with the code points before and after
// it (0 at the run's ends).
bool latin_confirmed(uint32_t cp, uint32_t before, uint32_t after) {
    if (!latin_text(cp)) return false;
    const uint32_t sides[] = {before, after};
    for (uint32_t n : sides)
        if ((ascii_letter(n) || latin_text(n)) && (!lower(cp) || lower(n))) return true;
    auto blank = [](uint32_t n) { return n == 0 || n == 0x20; };
    return blank(before) && blank(after);
}

// What a character needs to pass: the Common characters and the format
// characters nothing.
uint8_t check_of(const uc_props& p) {
    if (p.sc == sc_Zyyy || p.gc == gc_Cf) return check_none;
    if (p.sc == sc_Zinh) return check_mark;
    return p.sc == sc_Latn ? check_latin : check_group;
}

}  // namespace

void unconfirmed(const uint32_t* cp, int n, bool* bad, bool* letter) {
    // Each character's properties and group, looked up once; the group is 0
    // for ASCII. Then the groups with two letters side by side somewhere.
    uc_props props[run_size];
    uint8_t group[run_size];
    for (int i = 0; i < n; i++) {
        props[i] = cp[i] >= 0x80 ? uc_lookup(cp[i]) : uc_props{gc_Cn, sc_Zyyy};
        group[i] = cp[i] >= 0x80 ? group_of(props[i].sc) : 0;
        letter[i] = cp[i] >= 0x80 ? uc_letter(props[i].gc)
                                  : (cp[i] >= 0x41 && cp[i] <= 0x7A) || cp[i] == 0x20;
    }
    uint64_t seen[4] = {};  // a bit a group
    for (int i = 0; i + 1 < n; i++)
        if (group[i] && group[i + 1] == group[i])
            seen[group[i] / 64] |= uint64_t{1} << group[i] % 64;
    for (int i = 0; i < n; i++) {
        bad[i] = false;
        if (cp[i] < 0x80) continue;
        const uc_props& p = props[i];
        uint32_t before = i > 0 ? cp[i - 1] : 0, after = i + 1 < n ? cp[i + 1] : 0;
        uint8_t check = check_of(p);
        if (check == check_mark)
            bad[i] = !(before >= 0x80 && letter[i - 1]);
        else if (check == check_latin)
            bad[i] = !latin_confirmed(cp[i], before, after);
        else if (check == check_group)
            bad[i] = !(seen[group[i] / 64] >> group[i] % 64 & 1);
    }
}

// This thread's run under confirmation: its code points, where each
// begins, and what the confirmation says of each.
thread_local struct {
    uint32_t cp[run_size];
    int16_t starts[run_size + 1];
    bool bad[run_size], letter[run_size];
} conf;

void confirmed_pieces(const unsigned char* buf, int bytes, piece_fn take) {
    int n = 0;
    for (int i = 0; i < bytes; n++) {
        conf.starts[n] = static_cast<int16_t>(i);
        unsigned char b = buf[i];
        int k = b < 0x80 ? 1 : utf8_length(b);
        uint32_t c = b < 0x80 ? b : b & (0x7F >> k);
        for (int j = 1; j < k; j++) c = c << 6 | (buf[i + j] & 0x3F);
        conf.cp[n] = c;
        i += k;
    }
    conf.starts[n] = static_cast<int16_t>(bytes);
    unconfirmed(conf.cp, n, conf.bad, conf.letter);
    for (int from = 0; from < n;) {
        int to = from, letters = 0;
        for (; to < n && !conf.bad[to]; to++) letters += conf.letter[to];
        take(conf.starts[from], conf.starts[to] - conf.starts[from], to - from, letters);
        from = to + 1;
    }
}

void put_chars(const scan_settings& set, line_fn put, const unsigned char* p, int bytes, int len,
               int letters, long long first, bool formats) {
    if (len < set.min_len || len == 0) return;
    if (set.modes.share && letters * 100 <= len * set.modes.share) return;
    int n;
    const char* e = esc_chars(p, bytes, set.esc, &n, formats);
    if (set.modes.radix)
        e = with_offset(static_cast<unsigned long long>(first), set.modes.radix, e, n, &n);
    put(e, n);
}

char_info char_of(uint32_t cp) {
    uc_props p = uc_lookup(cp);
    uint8_t kind = uc_joins(p.gc) ? char_joins : uc_format(p.gc) ? char_format : char_ends;
    if (kind == char_joins && (rare(cp, p) || (p.sc == sc_Zyyy && !common_joins_at(cp))))
        kind = char_ends;
    return char_info{kind, uc_letter(p.gc), group_of(p.sc)};
}

char_needs needs_of(uint32_t cp) {
    uc_props p = uc_lookup(cp);
    return char_needs{check_of(p), latin_text(cp), p.gc == gc_Ll};
}

bool char_formats(uint32_t cp) { return uc_format(uc_lookup(cp).gc); }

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
