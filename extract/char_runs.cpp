// One byte run at a time, as the reference's byte stream, faster: printable
// ASCII is taken a stretch at a time, a sequence whole where the block
// holds it, and what a character is to a run is looked up once while it
// recurs. The confirmation and the entry are the reference's own.
#include "char_runs.h"

#include "char_rules.h"
#include "entry.h"

namespace {

// A character's part in a run, by the low bits of its code point: text
// holds few characters, again and again.
struct cached {
    uint32_t cp;  // 0 for none: a character beyond ASCII is never 0
    char_info info;
};
constexpr int cache_size = 1024;

// This thread's run: runs_begin sets it up, runs_take hands it a run.
thread_local struct {
    unsigned char buf[run_size];  // the run's bytes
    int16_t bytes, len, letters;  // len in characters
    uint8_t group;
    bool beyond;   // it holds a character beyond ASCII
    bool formats;  // and a format character
    // Whether its confirmation may cut it: it holds a character that needs
    // more than a pair of its group, or one of a group and no pair yet.
    bool unsure, paired, last_grouped;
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
    // A run's code points, where each begins and what its confirmation
    // says of each.
    uint32_t cp[run_size];
    int16_t starts[run_size + 1];
    bool bad[run_size], letter[run_size];
    cached cache[cache_size];
} rs;

char_info info_of(uint32_t cp) {
    cached& c = rs.cache[cp % cache_size];
    if (c.cp != cp) c = cached{cp, char_of(cp)};
    return c.info;
}

bool printable(unsigned char b) { return b >= 0x20 && b < 0x7F; }

bool ascii_letter(unsigned char b) { return (b >= 0x41 && b <= 0x7A) || b == 0x20; }

bool ctrl_ok(unsigned char b) { return b > 0 && b < 0x20 && b != 0x0A && b != 0x0D && b != 0x1A; }

void put_piece(const unsigned char* p, int bytes, int len, int letters, long long first) {
    if (len < rs.set.min_len || len == 0) return;
    if (rs.set.modes.share && letters * 100 <= len * rs.set.modes.share) return;
    int n;
    const char* e = esc_chars(p, bytes, rs.set.esc, &n, rs.formats);
    if (rs.set.modes.radix)
        e = with_offset(static_cast<unsigned long long>(first), rs.set.modes.radix, e, n, &n);
    rs.put(e, n);
}

// The characters that fail the run's confirmation cut it.
void put_confirmed() {
    int n = 0;
    for (int i = 0; i < rs.bytes; n++) {
        rs.starts[n] = static_cast<int16_t>(i);
        unsigned char b = rs.buf[i];
        int k = b < 0x80 ? 1 : utf8_length(b);
        uint32_t c = b < 0x80 ? b : b & (0x7F >> k);
        for (int j = 1; j < k; j++) c = c << 6 | (rs.buf[i + j] & 0x3F);
        rs.cp[n] = c;
        i += k;
    }
    rs.starts[n] = rs.bytes;
    unconfirmed(rs.cp, n, rs.bad, rs.letter);
    for (int from = 0; from < n;) {
        int to = from, letters = 0;
        for (; to < n && !rs.bad[to]; to++) letters += rs.letter[to];
        put_piece(rs.buf + rs.starts[from], rs.starts[to] - rs.starts[from], to - from, letters,
                  rs.first + rs.starts[from]);
        from = to + 1;
    }
}

void end_run() {
    if (rs.len >= rs.set.min_len && rs.len > 0) {
        if (rs.beyond && (rs.unsure || (rs.group && !rs.paired)))
            put_confirmed();
        else
            put_piece(rs.buf, rs.bytes, rs.len, rs.letters, rs.first);
    }
    rs.len = rs.bytes = rs.letters = 0;
    rs.group = 0;
    rs.beyond = rs.formats = rs.unsure = rs.paired = rs.last_grouped = false;
}

void shift(bool printable) {
    rs.prev2 = rs.prev1;
    rs.prev1 = printable;
}

void no_char() {
    shift(false);
    end_run();
}

// The k bytes at p, one character, from source offset from.
void append(const unsigned char* p, int k, bool letter, long long from) {
    if (rs.bytes + k > run_max) end_run();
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
    while (j < n && printable(p[j])) j++;
    rs.prev2 = j - i > 1 || rs.prev1;
    rs.prev1 = true;
    rs.last_grouped = false;
    for (int at = i; at < j;) {
        if (rs.bytes == run_max) end_run();
        if (rs.len == 0) rs.first = base + at;
        int take = j - at < run_max - rs.bytes ? j - at : run_max - rs.bytes;
        int letters = 0;
        for (int t = 0; t < take; t++) {
            rs.buf[rs.bytes + t] = p[at + t];
            letters += ascii_letter(p[at + t]);
        }
        rs.bytes = static_cast<int16_t>(rs.bytes + take);
        rs.len = static_cast<int16_t>(rs.len + take);
        rs.letters = static_cast<int16_t>(rs.letters + letters);
        at += take;
    }
    return j;
}

// A character beyond ASCII, its k bytes at p.
void character(uint32_t cp, const unsigned char* p, int k, long long from) {
    bool prints_before = rs.prev1 && rs.prev2;
    char_info c = info_of(cp);
    bool joins = c.kind == char_joins ||
                 (c.kind == char_format && (rs.len < ctrl_run_limit || word_joiner(cp, rs.group)) &&
                  prints_before && same_group(rs.group, c.group));
    shift(c.kind == char_joins || (joins && word_joiner(cp, rs.group)));
    if (!joins) return end_run();
    if (!same_group(rs.group, c.group)) end_run();
    append(p, k, c.letter, from);
    rs.beyond = true;
    rs.formats |= c.kind == char_format;
    // The run's characters of a group are all of one, its own.
    bool grouped = c.check == check_group && c.group;
    rs.unsure |= c.check != check_none && !grouped;
    rs.paired |= grouped && rs.last_grouped;
    rs.last_grouped = grouped;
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
    rs.len = rs.bytes = rs.letters = 0;
    rs.have = rs.need = 0;
}

void runs_take(const unsigned char* run, int len, int letters, long long first, unsigned char last,
               unsigned char before, long long at) {
    for (int i = 0; i < len; i++) rs.buf[i] = run[i];
    rs.bytes = rs.len = static_cast<int16_t>(len);
    rs.letters = static_cast<int16_t>(letters);
    rs.group = 0;
    rs.beyond = rs.formats = rs.unsure = rs.paired = rs.last_grouped = false;
    rs.first = first;
    rs.prev1 = printable(last);
    rs.prev2 = printable(before);
    rs.have = rs.need = 0;
    rs.at = at;
}

int runs_to_stop(const unsigned char* p, int n) {
    long long base = rs.at;
    int i = rs.need > 0 ? go_on(p, n) : 0;
    int stop = -1;
    while (i < n && stop < 0) {
        unsigned char b = p[i];
        if (printable(b)) {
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
