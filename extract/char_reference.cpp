// The reference with characters beyond ASCII (scan_modes.chars): the run
// scanner one character at a time, as plain as the bytes' reference, whose
// rules it keeps for ASCII. The elements of the byte stream are ASCII
// bytes, well-formed UTF-8 sequences and the other bytes from 0x80 up,
// each of which ends a run; a sequence cut short is such bytes, and the
// byte that cut it is looked at afresh. The elements of a unit stream are
// ASCII units, the units from 0x00A0 up but the surrogates, and surrogate
// pairs; the rest end a run. An element that is no character and an
// ASCII byte that is not printable are not printable in the history.
//
// Runs are counted in characters (the minimum length, the share, the
// control-code limit) and held in UTF-8, units transcoded; one is cut
// before the character that would take it past run_max bytes. A character
// of another script group than the run's ends it and starts the next.
// A run ends where the scanner learns that it has: at the element that
// does not join, or at the byte that shows a sequence broken. The streams
// go in step as in the bytes' reference, the unit first.
#include "char_reference.h"

#include "char_rules.h"

namespace {

struct stream {
    unsigned char run_buf[run_size];  // the run's UTF-8
    int16_t run_bytes;
    int16_t run_len;  // in characters
    int16_t letters;
    uint8_t group;
    bool beyond;  // it holds a character beyond ASCII
    // Its units that are two printable ASCII bytes, as ASCII text read as
    // units is: a unit run of more than two thirds of them is not listed.
    // Of Han and kana in UTF-16 a quarter or so are.
    int16_t pairs;
    long long first;  // source offset of the run's first byte
    // Whether the last element and the one before it were printable.
    bool prev1, prev2;
    // The element being read: the bytes of a UTF-8 sequence still to come
    // and the range of the next, or a high surrogate; where it began.
    uint32_t cp;
    uint32_t last_unit;  // the unit before, of a unit stream
    int8_t need, have;
    unsigned char lo, hi;
    long long from;
};

// This thread's pass: cref_begin sets it up, and cref_block and cref_end
// move it on.
thread_local struct {
    // The bytes, then the units from even and from odd offsets of the pass.
    stream streams[3];
    long long at;        // source offset of the next byte
    long long base;      // of the pass's first byte
    unsigned char last;  // the byte before at
    scan_settings set;
    line_fn put;
} cref;

// The run of len characters in the bytes at p, from source offset first,
// when it is long enough and has its letters.
void put_run(const unsigned char* p, int bytes, int len, int letters, long long first) {
    put_chars(cref.set, cref.put, p, bytes, len, letters, first, true);
}

// A piece of the byte stream's run that its confirmation left.
void put_byte_piece(int at, int bytes, int len, int letters) {
    const stream& s = cref.streams[0];
    put_run(s.run_buf + at, bytes, len, letters, s.first + at);
}

void end_run(stream& s) {
    // A piece of a run too short to be listed is shorter still.
    if (s.run_len >= cref.set.min_len && s.run_len > 0 && 3 * s.pairs <= 2 * s.run_len) {
        // A byte run with characters beyond ASCII: those that fail its
        // confirmation cut it, and each piece is judged on its own.
        if (&s == &cref.streams[0] && s.beyond)
            confirmed_pieces(s.run_buf, s.run_bytes, put_byte_piece);
        else
            put_run(s.run_buf, s.run_bytes, s.run_len, s.letters, s.first);
    }
    s.run_len = s.run_bytes = s.letters = s.pairs = 0;
    s.group = 0;
    s.beyond = false;
}

void append(stream& s, uint32_t cp, bool letter, uint8_t group, long long from) {
    unsigned char u[4];
    int n = put_utf8(cp, u);
    if (s.run_bytes + n > run_max) end_run(s);
    if (s.run_len == 0) s.first = from;
    for (int k = 0; k < n; k++) s.run_buf[s.run_bytes++] = u[k];
    s.run_len++;
    s.beyond |= cp >= 0x80;
    s.letters = static_cast<int16_t>(s.letters + letter);
    if (group) s.group = group;
}

void shift(stream& s, bool printable) {
    s.prev2 = s.prev1;
    s.prev1 = printable;
}

// An element that is no character: it ends the run.
void no_char(stream& s) {
    shift(s, false);
    end_run(s);
}

// The character cp, whose first byte is at source offset from; a letter
// counts as one only when may_letter; pair when it is a unit of two
// printable ASCII bytes.
void feed(stream& s, uint32_t cp, long long from, bool may_letter = true, bool pair = false) {
    bool prints_before = s.prev1 && s.prev2;
    if (cp < 0x80) {
        shift(s, ascii_printable(cp));
        bool is_letter = (cp >= 0x41 && cp <= 0x7A) || cp == 0x20;
        if (ascii_printable(cp) || (ctrl_ok(cp) && s.run_len < ctrl_run_limit && prints_before))
            append(s, cp, is_letter, 0, from);
        else
            end_run(s);
        return;
    }
    char_info c = char_of(cp);
    bool joins =
        c.kind == char_joins ||
        (c.kind == char_format && (s.run_len < ctrl_run_limit || word_joiner(cp, s.group)) &&
         prints_before && same_group(s.group, c.group));
    shift(s, c.kind == char_joins || (joins && word_joiner(cp, s.group)));
    if (!joins) return end_run(s);
    if (!same_group(s.group, c.group)) end_run(s);
    append(s, cp, c.letter && may_letter, c.group, from);
    s.pairs = static_cast<int16_t>(s.pairs + pair);
}

// Each byte of a sequence cut short is an element that is no character.
void drop_partial(stream& s) {
    for (; s.have > 0; s.have--) no_char(s);
    s.need = 0;
}

void feed_byte(stream& s, unsigned char b, long long at) {
    if (s.need > 0) {
        if (b >= s.lo && b <= s.hi) {
            s.cp = s.cp << 6 | (b & 0x3F);
            s.have++;
            s.lo = 0x80, s.hi = 0xBF;
            if (--s.need == 0) {
                s.have = 0;
                feed(s, s.cp, s.from);
            }
            return;
        }
        drop_partial(s);
    }
    if (b < 0x80) return feed(s, b, at);
    int n = utf8_length(b);
    if (n == 0) return no_char(s);
    s.cp = b & (0x7F >> n);
    s.need = static_cast<int8_t>(n - 1);
    s.have = 1;
    s.from = at;
    second_range(b, &s.lo, &s.hi);
}

void feed_unit(stream& s, uint32_t u, long long at) {
    if (s.need > 0) {
        s.need = s.have = 0;
        if (u >= 0xDC00 && u <= 0xDFFF)
            return feed(s, 0x10000 + (s.cp - 0xD800) * 0x400 + (u - 0xDC00), s.from);
        no_char(s);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
        s.cp = u;
        s.need = s.have = 1;
        s.from = at;
        return;
    }
    // The C1 controls and a lone low surrogate are of categories that end
    // a run, as every other code point is that no character may take.
    auto prints = [](uint32_t b) { return b >= 0x20 && b < 0x7F; };
    // A unit that repeats the one before it counts as no letter: binaries
    // are full of repeated bytes and words, which units read as one
    // character again and again (U+9090 for x86 code's padding).
    bool again = u == s.last_unit;
    s.last_unit = u;
    feed(s, u, at, !unit_shadow(u) && !again, prints(u & 0xFF) && prints(u >> 8));
}

// The unit of the bytes a (first) and b in the byte order of the pass.
uint32_t unit(unsigned char a, unsigned char b) {
    return cref.set.modes.wide == wide_le ? uint32_t{b} << 8 | a : uint32_t{a} << 8 | b;
}

stream& units_from(long long from) { return cref.streams[1 + ((from - cref.base) & 1)]; }

// A stream whose source has ended: what it was reading is no character.
void close_stream(stream& s) {
    if (s.need > 0) drop_partial(s);
    end_run(s);
}

}  // namespace

void cref_begin(const scan_settings& set, line_fn put, long long from) {
    for (stream& s : cref.streams) {
        s.run_len = s.run_bytes = s.letters = 0;
        s.group = 0;
        s.beyond = false;
        s.pairs = 0;
        s.last_unit = 0;
        s.prev1 = s.prev2 = false;
        s.need = s.have = 0;
    }
    cref.at = cref.base = from;
    cref.last = 0;
    cref.set = set;
    cref.put = put;
}

void cref_block(const unsigned char* blk, int count) {
    for (int i = 0; i < count; i++, cref.at++) {
        if (cref.set.modes.wide != wide_none && cref.at > cref.base)
            feed_unit(units_from(cref.at - 1), unit(cref.last, blk[i]), cref.at - 1);
        feed_byte(cref.streams[0], blk[i], cref.at);
        cref.last = blk[i];
    }
}

void cref_end() {
    bool wide = cref.set.modes.wide != wide_none && cref.at > cref.base;
    if (wide) close_stream(units_from(cref.at - 1));
    close_stream(cref.streams[0]);
    if (wide) close_stream(units_from(cref.at));
}
