// Bytes with characters beyond ASCII, fast: where no well-formed UTF-8
// sequence stands, each byte from 0x80 up ends a run as it does for ASCII
// alone (a sequence cut short is bytes that end it, and the one that cut
// it is looked at afresh either way), so the walker's lines are the
// character scanner's. At the first sequence that may stand in a listed
// run (found in bulk a chunk at a time, then judged one by one) the walker
// hands its open run to the character scanner, which goes on up to a
// stop: a byte that is not printable, no control code that may stand in a
// string, and in no sequence. A stop ends every run, and after it a
// control code cannot join until two printable bytes follow, so the walker
// takes over there with no run open. A run holds only its own characters, so the lines come in the
// order their runs end, as one scanner would give them.
#include "char_stretches.h"

#include "char_places.h"
#include "char_rules.h"
#include "char_runs.h"
#include "load8.h"

namespace {

// This thread's pass: stretches_begin sets it up.
thread_local struct {
    const walker* walk;
    int min_len;
    bool in_chars;               // the character scanner has the bytes
    long long at;                // source offset of the next byte
    long long taken;             // bytes the character scanner took since it began
    unsigned char last, before;  // the last two bytes scanned
    utf8_fn utf8;
    int reach;                     // the least stretch in bytes that may hold a listed run
    uint64_t places[chunk_words];  // of the chunk, when it has a high byte
} st;

// The length of the well-formed sequence at p[i], 0 when none is; one that
// the block's end cuts counts, as the character scanner must see it, and
// its length may then reach past n.
int sequence_at(const unsigned char* p, int i, int n) { return sequence_length(p + i, n - i); }

constexpr uint64_t tops = 0x8080808080808080u;

// Whether any of the n bytes at p is from 0x80 up: text is mostly ASCII,
// and a chunk of it needs no places.
bool any_high(const unsigned char* p, int n) {
    int i = 0;
    for (; i + 32 <= n; i += 32)
        if ((load8(p + i) | load8(p + i + 8) | load8(p + i + 16) | load8(p + i + 24)) & tops)
            return true;
    for (; i < n; i++)
        if (p[i] & 0x80) return true;
    return false;
}

// The first place of the chunk at or after i, n when none is.
int next_place(int i, int n) {
    for (int w = i / 64; 64 * w < n; w++) {
        uint64_t m = st.places[w];
        if (w == i / 64) m &= ~uint64_t{0} << (i % 64);
        if (m) return 64 * w + __builtin_ctzll(m);
    }
    return n;
}

bool joins_as_ascii(unsigned char b) { return ascii_printable(b) || ctrl_ok(b); }

// The bytes of the element at p[i] that a character may hold: 1 for a byte
// that joins as ASCII does, a sequence's length (which may reach past n),
// 0 for a stop.
int element_at(const unsigned char* p, int i, int n) {
    if (joins_as_ascii(p[i])) return 1;
    return p[i] >= 0xC2 ? sequence_at(p, i, n) : 0;
}

// Whether the sequence at j may stand in a listed run: whether the
// stretch between the stops around it, which holds every run that the
// sequence could be part of, has min_len characters. Where the stretch
// reaches past the bytes from lo to n, it may. Else its runs are too short
// in either reading, and the walker, for which the sequence's bytes end
// runs, lists none of them either and ends at the stop as this one does.
bool may_list(const unsigned char* p, int lo, int j, int n) {
    int chars = 0;
    for (int i = j - 1; chars < st.min_len; i--, chars++) {
        if (i < lo) return true;
        if (!joins_as_ascii(p[i])) break;
    }
    for (int i = j; chars < st.min_len; chars++) {
        if (i >= n) return true;
        int k = element_at(p, i, n);
        if (k == 0) return false;
        i += k;
    }
    return true;
}

void to_chars() {
    unsigned char run[run_size], last, before;
    int letters;
    int n = st.walk->take_run(0, run, &letters, &last, &before);
    runs_take(run, n, letters, st.at - n, last, before, st.at);
    st.in_chars = true;
    st.taken = 0;
}

void to_walker() {
    runs_close();
    st.walk->skip(0, st.taken, st.last, st.before);
    st.in_chars = false;
}

void scanned(const unsigned char* p, int n) {
    st.before = n > 1 ? p[n - 2] : st.last;
    st.last = p[n - 1];
    st.at += n;
}

// A chunk at a time, whose places are found in bulk.
void stretches_chunk(const unsigned char* blk, int count) {
    bool high = any_high(blk, count);
    if (high) char_places(st.utf8, blk, count, st.reach, st.places);
    for (int i = 0; i < count;) {
        if (!st.in_chars) {
            int j = high ? next_place(i, count) : count;
            while (j < count && !(sequence_at(blk, j, count) && may_list(blk, i, j, count)))
                j = next_place(j + 1, count);
            if (j > i) {
                st.walk->block(0, blk + i, j - i);
                scanned(blk + i, j - i);
            }
            if (j == count) return;
            to_chars();
            i = j;
        }
        int took = runs_to_stop(blk + i, count - i);
        int n = took ? took : count - i;
        scanned(blk + i, n);
        st.taken += n;
        i += n;
        if (took) to_walker();
    }
}

}  // namespace

void stretches_begin(const walker* walk, utf8_fn utf8, const scan_settings& set, line_fn put,
                     long long from) {
    runs_begin(set, put);
    int min_len = set.min_len;
    st.walk = walk;
    st.utf8 = utf8;
    // A run of min_len characters, one of them a sequence, has a byte
    // more at least.
    st.reach = min_len < 1 ? 1 : min_len > 15 ? 16 : min_len + 1;
    st.min_len = min_len;
    st.in_chars = false;
    st.at = from;
    st.taken = 0;
    st.last = st.before = 0;
}

void stretches_block(const unsigned char* blk, int count) {
    for (int at = 0; at < count; at += chunk_bytes)
        stretches_chunk(blk + at, count - at < chunk_bytes ? count - at : chunk_bytes);
}

void stretches_end() {
    if (st.in_chars) return runs_close();
    st.walk->end(0);
}
