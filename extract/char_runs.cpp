// One byte run at a time, as the reference's byte stream, faster: printable
// ASCII is taken a stretch at a time, a sequence whole where the block
// holds it, and what a character is to a run is looked up once while it
// recurs. A run is confirmed as it grows; one where a character failed, or
// may have, goes through the reference's confirmation, whose pieces then
// decide. The entry is the reference's own.
#include "char_runs.h"

#include "char_rules.h"

namespace {

// What a character is to the confirmation of those beside it (as
// unconfirmed in char_rules.h has it): a letter of Latin text, ASCII's or
// beyond; a lower-case one; a blank; a letter beyond ASCII, which a mark
// may follow. A run's ends are blanks. Bits, which stay in registers.
using side = uint8_t;
constexpr side side_wordy = 1, side_lower = 2, side_blank = 4, side_beyond_letter = 8;
constexpr side run_end = side_blank;

side ascii_side(unsigned char b) {
    bool az = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
    return static_cast<side>(az * side_wordy | (b >= 'a' && b <= 'z') * side_lower |
                             (b == 0x20) * side_blank);
}

// A character's part in a run, by the low bits of its code point: text
// holds few characters, again and again.
struct cached {
    uint32_t cp;  // 0 for none: a character beyond ASCII is never 0
    char_info info;
    char_needs needs;
};
constexpr int cache_size = 1024;

// This thread's run: runs_begin sets it up, runs_take hands it a run.
thread_local struct {
    unsigned char buf[run_size];  // the run's bytes
    int16_t bytes, len, letters;  // len in characters
    uint8_t group;
    bool beyond;   // it holds a character beyond ASCII
    bool formats;  // and a format character
    // Its confirmation as it grows, so that a run that passes it needs no
    // other: the last character's side; a Latin letter that waits for the
    // one after it, and what it needs of it; a character that failed, or
    // may have; characters of a group, and two of them side by side.
    side last;
    bool waiting, wait_lower, wait_blank;
    bool unsure, grouped, paired, last_grouped;
    long long first;  // source offset of its first byte
    bool prev1, prev2;
    // A sequence that a block's end cut: its code point so far, its bytes,
    // how many more it needs, the range of the next, where it began.
    uint32_t part;
    unsigned char part_bytes[4];
    int8_t have, need;
    unsigned char lo, hi;
    long long from;
    long long at;  // source offset of the next byte
    scan_settings set;
    line_fn put;
    cached cache[cache_size];
} rs;

const cached& info_of(uint32_t cp) {
    cached& c = rs.cache[cp % cache_size];
    if (c.cp != cp) c = cached{cp, char_of(cp), needs_of(cp)};
    return c;
}

// Counts toward the letter share: 0x41..0x7A, or the blank.
bool share_letter(unsigned char b) { return (b >= 0x41 && b <= 0x7A) || b == 0x20; }

void put_piece(const unsigned char* p, int bytes, int len, int letters, long long first) {
    put_chars(rs.set, rs.put, p, bytes, len, letters, first, rs.formats);
}

// A piece of the run that the whole confirmation left.
void put_confirmed_piece(int at, int bytes, int len, int letters) {
    put_piece(rs.buf + at, bytes, len, letters, rs.first + at);
}

// The character after a waiting Latin letter, x, confirms it or not.
void meet(side x) {
    if (!rs.waiting) return;
    rs.waiting = false;
    bool next_to = (x & side_wordy) && (!rs.wait_lower || (x & side_lower));
    rs.unsure |= !(next_to || (rs.wait_blank && (x & side_blank)));
}

void clear_run() {
    rs.len = rs.bytes = rs.letters = 0;
    rs.group = 0;
    rs.beyond = rs.formats = false;
    rs.last = run_end;
    rs.waiting = rs.unsure = rs.grouped = rs.paired = rs.last_grouped = false;
}

void end_run() {
    meet(run_end);
    if (rs.len >= rs.set.min_len && rs.len > 0) {
        if (rs.beyond && (rs.unsure || (rs.grouped && !rs.paired)))
            confirmed_pieces(rs.buf, rs.bytes, put_confirmed_piece);
        else
            put_piece(rs.buf, rs.bytes, rs.len, rs.letters, rs.first);
    }
    clear_run();
}

void shift(bool printable) {
    rs.prev2 = rs.prev1;
    rs.prev1 = printable;
}

void no_char() {
    shift(false);
    end_run();
}

// The k bytes at p, one character, from source offset from; the run has
// room for them.
void append(const unsigned char* p, int k, bool letter, long long from) {
    if (rs.len == 0) rs.first = from;
    for (int j = 0; j < k; j++) rs.buf[rs.bytes + j] = p[j];
    rs.bytes = static_cast<int16_t>(rs.bytes + k);
    rs.len++;
    rs.letters = static_cast<int16_t>(rs.letters + letter);
}

// A byte below 0x80 that is not printable.
void control(const unsigned char* p, long long at) {
    bool prints_before = rs.prev1 && rs.prev2;
    shift(false);
    if (ctrl_ok(*p) && rs.len < ctrl_run_limit && prints_before) {
        if (rs.bytes + 1 > run_max) end_run();
        meet(rs.last = ascii_side(*p));
        append(p, 1, false, at);
        rs.last_grouped = false;
    } else {
        end_run();
    }
}

// The printable bytes from p[i] on, as many as follow: the run takes each,
// cut where it would pass run_max bytes. Returns where they end.
int printables(const unsigned char* p, int i, int n, long long base) {
    int j = i;
    while (j < n && ascii_printable(p[j])) j++;
    rs.prev2 = j - i > 1 || rs.prev1;
    rs.prev1 = true;
    rs.last_grouped = false;
    for (int at = i; at < j;) {
        if (rs.bytes == run_max) end_run();
        if (rs.len == 0) rs.first = base + at;
        int take = j - at < run_max - rs.bytes ? j - at : run_max - rs.bytes;
        meet(ascii_side(p[at]));
        rs.last = ascii_side(p[at + take - 1]);
        int letters = 0;
        for (int t = 0; t < take; t++) {
            rs.buf[rs.bytes + t] = p[at + t];
            letters += share_letter(p[at + t]);
        }
        rs.bytes = static_cast<int16_t>(rs.bytes + take);
        rs.len = static_cast<int16_t>(rs.len + take);
        rs.letters = static_cast<int16_t>(rs.letters + letters);
        at += take;
    }
    return j;
}

// What the character c beyond ASCII does to the run's confirmation, as
// the one after the last and as one that needs the last or the next.
void confirm(const char_info& c, const char_needs& n) {
    side me = static_cast<side>(n.latin * side_wordy | n.lower * side_lower |
                                c.letter * side_beyond_letter);
    meet(me);
    bool grouped = n.check == check_group && c.group;
    if (n.check == check_mark) {
        rs.unsure |= !(rs.last & side_beyond_letter);
    } else if (n.check == check_latin) {
        rs.unsure |= !n.latin;
        rs.waiting = n.latin && !((rs.last & side_wordy) && (!n.lower || (rs.last & side_lower)));
        rs.wait_lower = n.lower;
        rs.wait_blank = rs.last & side_blank;
    } else if (n.check == check_group) {
        // The run's characters of a group are all of one, its own.
        rs.unsure |= !grouped;
        rs.paired |= grouped && rs.last_grouped;
    }
    rs.grouped |= grouped;
    rs.last_grouped = grouped;
    rs.last = me;
}

// A character beyond ASCII, its k bytes at p.
void character(uint32_t cp, const unsigned char* p, int k, long long from) {
    bool prints_before = rs.prev1 && rs.prev2;
    const cached& e = info_of(cp);
    const char_info& c = e.info;
    bool joins = c.kind == char_joins ||
                 (c.kind == char_format && (rs.len < ctrl_run_limit || word_joiner(cp, rs.group)) &&
                  prints_before && same_group(rs.group, c.group));
    shift(c.kind == char_joins || (joins && word_joiner(cp, rs.group)));
    if (!joins) return end_run();
    if (!same_group(rs.group, c.group) || rs.bytes + k > run_max) end_run();
    confirm(c, e.needs);
    append(p, k, c.letter, from);
    rs.beyond = true;
    rs.formats |= c.kind == char_format;
    if (c.group) rs.group = c.group;
}

// A cut sequence's bytes so far are each no character.
void drop_part() {
    for (; rs.have > 0; rs.have--) no_char();
    rs.need = 0;
}

// The sequence that the last block cut goes on at p; returns the bytes of
// the block that it took.
int go_on(const unsigned char* p, int n) {
    int i = 0;
    for (; rs.need > 0 && i < n; i++, rs.need--) {
        if (p[i] < rs.lo || p[i] > rs.hi) {
            drop_part();
            return i;
        }
        rs.part = rs.part << 6 | (p[i] & 0x3F);
        rs.part_bytes[rs.have++] = p[i];
        rs.lo = 0x80, rs.hi = 0xBF;
    }
    if (rs.need == 0) {
        character(rs.part, rs.part_bytes, rs.have, rs.from);
        rs.have = 0;
    }
    return i;
}

// The sequence whose lead byte is p[i], of k bytes: a character, or cut by
// the block's end, or broken: its lead then a stop, which is no
// character, and the bytes after it the fast scanner's. Returns where the
// bytes after it begin.
int sequence(const unsigned char* p, int i, int n, int k, long long base, int* stop) {
    unsigned char lo, hi;
    second_range(p[i], &lo, &hi);
    uint32_t cp = p[i] & (0x7F >> k);
    int j = 1;
    for (; j < k && i + j < n; j++, lo = 0x80, hi = 0xBF) {
        if (p[i + j] < lo || p[i + j] > hi) break;
        cp = cp << 6 | (p[i + j] & 0x3F);
    }
    if (j == k) {
        character(cp, p + i, k, base + i);
    } else if (i + j == n) {
        rs.part = cp;
        for (int t = 0; t < j; t++) rs.part_bytes[t] = p[i + t];
        rs.have = static_cast<int8_t>(j);
        rs.need = static_cast<int8_t>(k - j);
        rs.lo = lo, rs.hi = hi;
        rs.from = base + i;
    } else {
        no_char();
        *stop = i;
        return i + 1;
    }
    return i + j;
}

}  // namespace

void runs_begin(const scan_settings& s, line_fn put) {
    rs.set = s;
    rs.put = put;
    clear_run();
    rs.have = rs.need = 0;
}

void runs_take(const unsigned char* run, int len, int letters, long long first, unsigned char last,
               unsigned char before, long long at) {
    for (int i = 0; i < len; i++) rs.buf[i] = run[i];
    rs.bytes = rs.len = static_cast<int16_t>(len);
    rs.letters = static_cast<int16_t>(letters);
    rs.group = 0;
    rs.beyond = rs.formats = false;
    rs.last = len ? ascii_side(run[len - 1]) : run_end;
    rs.waiting = rs.unsure = rs.grouped = rs.paired = rs.last_grouped = false;
    rs.first = first;
    rs.prev1 = ascii_printable(last);
    rs.prev2 = ascii_printable(before);
    rs.have = rs.need = 0;
    rs.at = at;
}

int runs_to_stop(const unsigned char* p, int n) {
    long long base = rs.at;
    int i = rs.need > 0 ? go_on(p, n) : 0;
    int stop = -1;
    while (i < n && stop < 0) {
        unsigned char b = p[i];
        if (ascii_printable(b)) {
            i = printables(p, i, n, base);
            continue;
        }
        int k = b < 0x80 ? 0 : utf8_length(b);
        if (k) {
            i = sequence(p, i, n, k, base, &stop);
            continue;
        }
        if (b < 0x80) {
            control(p + i, base + i);
            if (!ctrl_ok(b)) stop = i;
        } else {
            no_char();
            stop = i;
        }
        i++;
    }
    rs.at = base + i;
    return stop < 0 ? 0 : stop + 1;
}

void runs_close() {
    if (rs.need > 0) drop_part();
    end_run();
}
