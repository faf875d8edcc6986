// The walker of the fast scanner: the same lines as the reference, from
// the masks that a kernel fills, one 64-byte word at a time.
//
// Call a byte tentatively joining when it is printable, or an allowed
// control code whose two source predecessors are printable; that is the
// reference's joining test without the run length. A written run has at
// least win = max(min_len, 1) bytes, all tentatively joining and
// consecutive. So with no run open, nothing before the next window of win
// tentatively joining bytes can write a line, and the byte before such a
// window cannot have joined a run: the reference may be followed from the
// window on, with an empty run. When win is over a word, the walker seeks
// windows of 64 bytes instead: they start wherever the longer ones do and
// more, and one that leads to no line only costs a walk.
//
// Inside a run, printable stretches are taken in bulk, their letters
// counted from the masks, and a byte that is not printable joins when its
// join bit says so and the run is short enough. Most runs need no walk:
// one that starts at a window, with no run open, is the whole stretch of
// joining bytes there when that stretch is too short for the control-code
// limit and ends inside the slice, and the masks judge it at once.
//
// A block longer than block_size is taken in slices of at most block_size
// bytes, so that the masks of a slice fit their fixed arrays.
//
// Built twice on x86: the second build (KAVRO_WALKER_NAME popcnt_walker,
// -mpopcnt) counts letters with the popcount instruction.
#include "scan_fast.h"

#include <cstring>

#include "entry.h"

namespace {

constexpr int word_bits = 64;
constexpr int mask_words = (block_size + word_bits - 1) / word_bits;
// Each shift of the window search at most doubles the stretch that a bit
// covers, so this many reach the longest window sought, a word's worth.
constexpr int max_shifts = 6;
static_assert(1 << max_shifts >= word_bits, "the shift table must reach a word-long window");
static_assert(run_max <= INT16_MAX, "a run's length must fit its int16_t");
static_assert(ctrl_run_limit < run_max, "a control code must be able to join a run");

// The walker's state, in one place.
//
// The open run is run_len consecutive source bytes (0 when none is open):
// its first held bytes are in run_buf, copied there when earlier slices
// ended, and the other run_len - held are in the current slice from seg on.
// When held > 0, seg is the slice's first byte, since a run goes on into a
// slice, if at all, with that byte. At a slice's end the open part is
// copied (held = run_len), so nothing is read from a block that is gone.
//
// The history is the last two source bytes before the current slice,
// sign-extended as the reference holds them, zero at the start of a pass.
// Only the slice's first two bytes look back at them; inside the slice the
// masks carry the same facts.
//
// The masks hold one bit a byte of the current slice. In its last word the
// bits past its end are clear (the kernel classified zeros there); the
// words after that one still hold an earlier slice's masks, and are read
// only where their bits are masked off or show a stretch reaching the
// slice's end, which the walk then takes. A span of printable bytes stops
// at a clear print bit, or, when the slice ends on a 64-byte boundary and
// its last word is all printable, at the slice's end, which span() checks
// before it reads the next word.
struct walker_state {
    // The pass's settings.
    classify_fn classify;
    line_fn put;
    emit_fn emit;
    int id;  // which walk this is, for emit
    uint8_t esc;
    int win;   // shortest stretch that can give a line
    int look;  // the window sought: win, or a word's worth when win is longer
    // The fewest letters and blanks that a run of each length needs to be
    // listed; more than it can hold where no count will do. Made for the
    // window and share it was last made for, as a thread's passes mostly
    // share them; need_win is 0, which no window is, until it is made.
    int16_t need[run_size];
    int need_win;
    int need_share;
    // The shifts that turn a mask of joining bytes into a mask of window
    // starts.
    int shifts[max_shifts];
    int nshifts;

    // Where the current slice is: its first byte, and how many bytes the
    // walk took before it.
    const unsigned char* slice_p;
    long long pos;

    // The open run.
    unsigned char run_buf[run_size];
    const unsigned char* seg;
    int16_t held;
    int16_t run_len;
    int16_t letters;  // letters and blanks in the run
    bool run_ctrl;    // a control code joined the run

    // The history.
    int16_t cur_byte, prev1;
    // The bytes that the last classify took, for walk_classified.
    int classified;

    // The masks of the current slice: the kernel's, and those worked out
    // from them.
    // One word more than a slice fills, so that a look at the word after
    // any of the slice's stays inside the arrays.
    word_masks masks[mask_words + 1];
    uint64_t join[mask_words + 1];    // tentatively joining bytes
    uint64_t starts[mask_words + 1];  // where a window starts
};

// Each thread's own, so that several threads may scan at once. The entry
// points look it up once and hand the other functions a plain reference,
// since reaching it through the thread's storage at each use slows the
// scan (docs/performance.md has the figure).
thread_local walker_state fast_tls[walks];

bool printable(int16_t c) { return c >= 0x20 && c < 0x7F; }

int16_t widen(unsigned char b) { return static_cast<signed char>(b); }

// A slice with the two source bytes before it.
struct slice {
    const unsigned char* p;
    int count;
    int16_t before[2];
    int16_t at(int k) const { return k >= 0 ? widen(p[k]) : before[-1 - k]; }
};

// No popcount instruction in the baseline; there, the usual bit trick.
int popcount(uint64_t x) {
#ifdef __POPCNT__
    return __builtin_popcountll(x);
#else
    x -= x >> 1 & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>(x * 0x0101010101010101u >> 56);
#endif
}

int low_ones(uint64_t t) { return ~t ? __builtin_ctzll(~t) : 64; }

bool bit(const uint64_t* m, int i) { return m[i >> 6] >> (i & 63) & 1; }

// Letters and blanks in [i, i + n).
int count_letters(walker_state& fast, int i, int n) {
    int total = 0;
    while (n > 0) {
        int off = i & 63;
        int k = 64 - off < n ? 64 - off : n;
        uint64_t w = fast.masks[i >> 6].letter >> off;
        if (k < 64) w &= (uint64_t{1} << k) - 1;
        total += popcount(w);
        i += k;
        n -= k;
    }
    return total;
}

// The n bytes at p join the run; they follow its bytes in the source.
void join(walker_state& fast, const unsigned char* p, int n) {
    if (fast.run_len == 0) {
        fast.seg = p;
        fast.held = 0;
    }
    fast.run_len = static_cast<int16_t>(fast.run_len + n);
}

// Copies what the current slice holds of the run into run_buf, behind the
// part that earlier slices left there.
void hold_run(walker_state& fast) {
    if (fast.run_len > fast.held) {
        std::memcpy(fast.run_buf + fast.held, fast.seg, fast.run_len - fast.held);
        fast.held = fast.run_len;
    }
}

// The run's bytes in one place: in the slice, unless part of it came from
// an earlier one.
const unsigned char* run_bytes(walker_state& fast) {
    if (fast.held == 0) return fast.seg;
    hold_run(fast);
    return fast.run_buf;
}

// Writes the n bytes of an accepted run from first, ctrl when a control
// code joined it. A run holds only 0x01..0x7E, so it needs escaping only
// where a control code joined it or where it holds a printable escape byte.
// Inlined, as the walk writes most lines here and a call costs the pass a
// few percent.
[[gnu::always_inline]] inline void write_line(walker_state& fast, const unsigned char* run,
                                              long long first, int n, bool ctrl) {
    const char* e = reinterpret_cast<const char*>(run);
    int len = n;
    if (ctrl || (fast.esc >= 0x20 && fast.esc < 0x7F && std::memchr(run, fast.esc, n)))
        e = esc_string(run, n, fast.esc, &len);
    if (fast.emit)
        fast.emit(fast.id, first, n, e, len);
    else
        fast.put(e, len);
}

// Where the open run starts, counted as pos is: held bytes are the ones
// just before the slice, as a run only goes on into a slice at its start.
// Worked out only for a run that is written, as most are not.
long long run_first(const walker_state& fast) {
    return fast.held ? fast.pos - fast.held : fast.pos + (fast.seg - fast.slice_p);
}

[[gnu::always_inline]] inline void write_run(walker_state& fast) {
    long long first = run_first(fast);
    write_line(fast, run_bytes(fast), first, fast.run_len, fast.run_ctrl);
}

// The acceptance rule, long enough, not empty, and more letters or blanks
// than the share asks for, as one look-up.
bool accepted(walker_state& fast, int n, int letters) { return letters >= fast.need[n]; }

// Ends the run; most runs are rejected, which takes no call. Inlined, as
// a call here costs the pass a few percent on text.
[[gnu::always_inline]] inline void end_run(walker_state& fast) {
    if (accepted(fast, fast.run_len, fast.letters)) write_run(fast);
    fast.run_len = 0;
    fast.held = 0;
    fast.letters = 0;
    fast.run_ctrl = false;
}

// How many bytes from i (below count) on are printable.
int span(walker_state& fast, int i, int count) {
    int w = i >> 6;
    int n = low_ones(fast.masks[w].print >> (i & 63));
    if (n < 64 - (i & 63)) return n;
    n = 64 - (i & 63);
    for (w++; w * 64 < count; w++) {
        int k = low_ones(fast.masks[w].print);
        n += k;
        if (k < 64) break;
    }
    return n;
}

// Appends the n printable bytes at i, ending the run wherever it reaches
// run_max.
void append_bulk(walker_state& fast, const slice& b, int i, int n) {
    while (n > 0) {
        if (fast.run_len == run_max) end_run(fast);
        int k = run_max - fast.run_len;
        if (k > n) k = n;
        join(fast, b.p + i, k);
        fast.letters = static_cast<int16_t>(fast.letters + count_letters(fast, i, k));
        i += k;
        n -= k;
    }
}

// The kernel's masks of the slice: its whole words in one call, and a last
// partial word from a copy.
void kernel_masks(walker_state& fast, const slice& b) {
    int whole = b.count / 64;
    fast.classify(b.p, whole, fast.masks);
    if (int n = b.count - whole * 64) {
        // Zeros are neither printable, allowed nor letters: the pad adds
        // nothing, and no byte past the slice is read.
        unsigned char pad[64] = {};
        std::memcpy(pad, b.p + whole * 64, n);
        fast.classify(pad, 1, fast.masks + whole);
    }
}

// The masks worked out from the kernel's.
void derived_masks(walker_state& fast, const slice& b) {
    uint64_t prev_print = uint64_t{printable(b.at(-1))} << 63 | uint64_t{printable(b.at(-2))} << 62;
    for (int w = 0; w * 64 < b.count; w++) {
        const word_masks& m = fast.masks[w];
        uint64_t after1 = m.print << 1 | prev_print >> 63;
        uint64_t after2 = m.print << 2 | prev_print >> 62;
        fast.join[w] = m.print | (m.ctrl & after1 & after2);
        prev_print = m.print;
    }
    // Bit j of starts: the look bytes from byte j on all join. Each step
    // doubles what a bit covers, word by word upwards, so that a word's
    // step reads the next word as it was before the step. A window may run
    // on into the next word, never past the slice.
    int words = (b.count + 63) / 64;
    fast.join[words] = 0;
    std::memcpy(fast.starts, fast.join, sizeof(uint64_t) * (words + 1));
    for (int i = 0; i < fast.nshifts; i++) {
        int s = fast.shifts[i];
        for (int w = 0; w < words; w++)
            fast.starts[w] &= fast.starts[w] >> s | fast.starts[w + 1] << (64 - s);
    }
}

// Where the reference must take over again, from byte from on with no run
// open: the first window at or after from; without one in the slice, the
// stretch that touches its end, which may go on in the next block; count if
// there is neither.
int find_window(walker_state& fast, int count, int from) {
    int w = from >> 6;
    int last = (count - 1) >> 6;
    // A window that starts at or after from lies wholly at or after it.
    uint64_t s = fast.starts[w] & ~uint64_t{0} << (from & 63);
    while (!s && w < last) s = fast.starts[++w];
    if (s) return w * 64 + __builtin_ctzll(s);
    // Shorter than a window, so under a word.
    int tail = count;
    while (tail > from && bit(fast.join, tail - 1)) tail--;
    return tail;
}

// The reference from byte i until its run ends or the slice does; returns
// where it stopped. A byte that is not printable joins when its join bit is
// set (an allowed control code after two printable source bytes) and the
// run is short.
int run_from(walker_state& fast, const slice& b, int i) {
    while (i < b.count) {
        int n = span(fast, i, b.count);
        append_bulk(fast, b, i, n);
        i += n;
        if (i == b.count) break;
        if (!bit(fast.join, i) || fast.run_len >= ctrl_run_limit) {
            end_run(fast);
            return i + 1;
        }
        join(fast, b.p + i, 1);
        fast.run_ctrl = true;
        i++;
    }
    return i;
}

// The 64 bits from bit off of lo on, the rest from hi.
uint64_t bits_from(uint64_t lo, uint64_t hi, int off) {
    return lo >> off | (hi << 1) << (63 - off);
}

// With no run open, the stretch of joining bytes from i is the whole run
// when it is too short for a control code in it to meet the run limit and
// it ends inside the slice; the masks then judge it without a walk.
// Returns where the reference goes on, or -1 when it must walk.
int judge_stretch(walker_state& fast, const slice& b, int i) {
    int w = i >> 6, off = i & 63;
    // Word w + 1 may be past the slice: then i + n reaches its end, or the
    // bits taken from it are masked off.
    int n = low_ones(bits_from(fast.join[w], fast.join[w + 1], off));
    if (n > ctrl_run_limit || i + n >= b.count) return -1;
    uint64_t in = (uint64_t{1} << n) - 1;
    uint64_t letter = bits_from(fast.masks[w].letter, fast.masks[w + 1].letter, off) & in;
    // Most runs are rejected: only a written one needs its print bits.
    if (accepted(fast, n, popcount(letter))) {
        uint64_t print = bits_from(fast.masks[w].print, fast.masks[w + 1].print, off) & in;
        write_line(fast, b.p + i, fast.pos + i, n, print != in);
    }
    // Byte i + n does not join: it ends the run and starts none.
    return i + n + 1;
}

// Where the first resetting byte of the slice is, from its kernel masks:
// a byte neither printable nor an allowed control code; count when none.
int first_reset(const walker_state& fast, int count) {
    for (int w = 0; w * 64 < count; w++) {
        if (uint64_t r = reset_bits(fast.masks[w])) {
            int i = w * 64 + __builtin_ctzll(r);
            return i < count ? i : count;
        }
    }
    return count;
}

// Cuts the classified slice to its first n bytes, clearing the bits past
// them in its last word as the kernel would have.
void cut_masks(walker_state& fast, slice& b, int n) {
    b.count = n;
    if (n % 64 == 0) return;
    uint64_t keep = (uint64_t{1} << (n % 64)) - 1;
    word_masks& m = fast.masks[n / 64];
    m.print &= keep;
    m.ctrl &= keep;
    m.letter &= keep;
    m.nul &= keep;
}

void walk_slice(walker_state& fast, const slice& b) {
    // A run open from the slice before goes on, if at all, here.
    fast.seg = b.p;
    fast.slice_p = b.p;
    derived_masks(fast, b);
    int i = 0;
    while (i < b.count) {
        if (fast.run_len == 0) {
            i = find_window(fast, b.count, i);
            if (i == b.count) break;
            int next = judge_stretch(fast, b, i);
            if (next >= 0) {
                i = next;
                continue;
            }
        }
        i = run_from(fast, b, i);
    }
    // The block is about to be overwritten: keep what is open of the run.
    hold_run(fast);
    fast.cur_byte = b.at(b.count - 1);
    fast.prev1 = b.at(b.count - 2);
    fast.pos += b.count;
}

void make_need(walker_state& fast, int share) {
    for (int n = 0; n < run_size; n++) {
        int least = share == 0 ? 0 : n * share / 100 + 1;
        fast.need[n] = static_cast<int16_t>(n < fast.win ? run_size : least);
    }
    fast.need_win = fast.win;
    fast.need_share = share;
}

void fast_begin(int w, const walk_setup& s) {
    walker_state& fast = fast_tls[w];
    fast.classify = s.classify;
    fast.put = s.put;
    fast.emit = s.emit;
    fast.id = w;
    fast.esc = s.esc;
    fast.pos = 0;
    fast.win = s.min_len > 1 ? s.min_len : 1;
    if (fast.need_win != fast.win || fast.need_share != s.share) make_need(fast, s.share);
    fast.look = fast.win < word_bits ? fast.win : word_bits;
    fast.nshifts = 0;
    for (int have = 1; have < fast.look;) {
        int step = have < fast.look - have ? have : fast.look - have;
        fast.shifts[fast.nshifts++] = step;
        have += step;
    }
    fast.seg = nullptr;
    fast.held = 0;
    fast.run_len = 0;
    fast.letters = 0;
    fast.run_ctrl = false;
    fast.cur_byte = fast.prev1 = 0;
}

// The block slice by slice; with to_reset, only up to and with its first
// resetting byte, found from the masks that the walk takes, and then the
// bytes that took (0 when none resets).
int walk_block(walker_state& fast, const unsigned char* blk, int count, bool to_reset) {
    for (int at = 0; at < count; at += block_size) {
        int n = count - at < block_size ? count - at : block_size;
        slice b{blk + at, n, {fast.cur_byte, fast.prev1}};
        kernel_masks(fast, b);
        int r = to_reset ? first_reset(fast, n) : n;
        if (r < n) cut_masks(fast, b, r + 1);
        walk_slice(fast, b);
        if (r < n) return at + r + 1;
    }
    return 0;
}

void fast_block(int w, const unsigned char* blk, int count) {
    walk_block(fast_tls[w], blk, count, false);
}

int fast_block_to_reset(int w, const unsigned char* blk, int count) {
    return walk_block(fast_tls[w], blk, count, true);
}

const word_masks* fast_classify(int w, const unsigned char* blk, int count) {
    walker_state& fast = fast_tls[w];
    kernel_masks(fast, slice{blk, count, {}});
    fast.classified = count;
    return fast.masks;
}

void fast_walk_classified(int w, const unsigned char* blk, int count) {
    walker_state& fast = fast_tls[w];
    slice b{blk, fast.classified, {fast.cur_byte, fast.prev1}};
    if (count < b.count) cut_masks(fast, b, count);
    walk_slice(fast, b);
}

void fast_end(int w) {
    walker_state& fast = fast_tls[w];
    if (fast.run_len > 0) end_run(fast);
}

// A slice's end has held the whole run, so it is all in run_buf.
int fast_take_run(int w, unsigned char* out, int* letters, unsigned char* last,
                  unsigned char* before) {
    walker_state& fast = fast_tls[w];
    int n = fast.run_len;
    std::memcpy(out, fast.run_buf, n);
    *letters = fast.letters;
    *last = static_cast<unsigned char>(fast.cur_byte);
    *before = static_cast<unsigned char>(fast.prev1);
    fast.run_len = 0;
    fast.held = 0;
    fast.letters = 0;
    fast.run_ctrl = false;
    return n;
}

void fast_skip(int w, long long n, unsigned char last, unsigned char before) {
    walker_state& fast = fast_tls[w];
    fast.pos += n;
    fast.cur_byte = widen(last);
    fast.prev1 = widen(before);
}

}  // namespace

#ifndef KAVRO_WALKER_NAME
#define KAVRO_WALKER_NAME base_walker
#endif
extern const walker KAVRO_WALKER_NAME = {
    fast_begin,           fast_block, fast_block_to_reset, fast_classify,
    fast_walk_classified, fast_end,   fast_take_run,       fast_skip};
