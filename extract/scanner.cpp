// The scanner's entry points: each pass goes to the kernel that the
// dispatcher picks, or to the reference when a test forced it. With wide
// units, the pass makes the two unit streams from each stretch of bytes,
// walks all three, and has their lines put in order.
#include "scanner.h"

#include "entry.h"
#include "line_order.h"
#include "scan_dispatch.h"
#include "scan_fast.h"
#include "scan_reference.h"

namespace {

// The walker of this thread's pass; null for the reference.
thread_local const walker* walk;
thread_local scan_modes pass;
thread_local line_fn out;
thread_local offset_line_fn out_at;
thread_local unsigned long long base;  // source offset of the pass's first byte
thread_local long long taken;          // bytes the pass has scanned
thread_local unsigned char last;       // the last of them
// The source byte before the next block, which a cut at its start may
// depend on; -1 when not known.
thread_local int cut_before;
// No unit line is held, so that the byte walk's lines go straight out:
// most stretches give none.
thread_local bool none_held;

void put_out(unsigned long long from, const char* e, int len) {
    if (!pass.radix) return out(e, len);
    if (out_at) return out_at(from, pass.radix, e, len);
    e = with_offset(from, pass.radix, e, len, &len);
    out(e, len);
}

// Offsets without units: each line as its run ends.
void emit_offset(int, long long first, int, const char* e, int len) {
    put_out(base + first, e, len);
}

// The same, to a caller that writes the offset itself, as the list does:
// nearly every line of such a pass comes this way.
void emit_at(int, long long first, int, const char* e, int len) {
    out_at(base + first, pass.radix, e, len);
}

// Walk 1 takes the units from even offsets of the pass, walk 2 those from
// odd ones. A byte line goes out at once, behind the unit lines that end
// before it.
void emit_held(int w, long long first, int n, const char* e, int len) {
    if (w == 0) {
        if (!none_held) order_until(base + first + n);
        return put_out(base + first, e, len);
    }
    unsigned long long from = base + (w - 1) + 2 * first;
    order_hold(w, from, from + 2 * n, e, len);
}

// A unit whose high byte is 0 is its low byte; any other is of the high
// class, as 0x80 is.
template <bool be>
unsigned char unit(unsigned char a, unsigned char b) {
    unsigned char lo = be ? b : a, hi = be ? a : b;
    return hi == 0 ? lo : 0x80;
}

// The units from c[j], c[j + 2], ... that the n bytes at c hold whole, to u.
template <bool be>
int units_of(const unsigned char* c, int j, int n, unsigned char* u) {
    int k = (n - j) / 2;
    for (int i = 0; i < k; i++) u[i] = unit<be>(c[j + 2 * i], c[j + 2 * i + 1]);
    return k;
}

thread_local unsigned char units[2][order_stretch / 2 + 1];

// The units that the n bytes at c complete, in the two streams: the one
// that the byte before them begins, then those that lie in them.
template <bool be>
void make_units(const unsigned char* c, int n, int* count) {
    int even = static_cast<int>(taken & 1);  // the stream of c[0]'s units
    int odd = 1 - even;
    count[0] = count[1] = 0;
    if (taken > 0) units[odd][count[odd]++] = unit<be>(last, c[0]);
    count[even] += units_of<be>(c, 0, n, units[even]);
    count[odd] += units_of<be>(c, 1, n, units[odd] + count[odd]);
}

// At most order_stretch bytes. The units first, so that each byte line
// finds held every unit line that comes before it.
void wide_stretch(const unsigned char* c, int n) {
    int count[2];
    if (pass.wide == wide_be)
        make_units<true>(c, n, count);
    else
        make_units<false>(c, n, count);
    for (int s = 0; s < 2; s++)
        if (count[s] > 0) walk->block(1 + s, units[s], count[s]);
    none_held = order_empty();
    walk->block(0, c, n);
    taken += n;
    last = c[n - 1];
    order_flush();
}

// Bit j set where byte j of the 64 at p is NUL, eight bytes at a time:
// with units, most resetting bytes in a binary are NULs, which cut only
// after another resetting byte.
uint64_t nul_bits(const unsigned char* p) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    uint64_t bits = 0;
    for (int k = 0; k < 8; k++) {
        // Byte j in bits 8j up, whatever the machine's byte order.
        uint64_t x = 0;
        for (int j = 7; j >= 0; j--) x = x << 8 | p[8 * k + j];
        uint64_t top = ~(((x & low7) + low7) | x) & ~low7;
        bits |= ((top >> 7) * 0x0102040810204080u >> 56) << (8 * k);
    }
    return bits;
}

// The cutting bytes among the resetting bytes r of the word at p, as
// scan_cuts has them; prev is 1 when the byte before the word resets.
uint64_t cuts_in(const unsigned char* p, uint64_t r, uint64_t prev, uint8_t wide) {
    if (wide == wide_none || !r) return r;
    uint64_t keep = ~nul_bits(p);
    if (wide == wide_le) keep |= r << 1 | prev;
    return r & keep;
}

}  // namespace

void scan_begin(const scan_settings& set, line_fn put, long long from, offset_line_fn put_at) {
    classify_fn classify = begin_kernel(&walk);
    pass = set.modes;
    out = put;
    out_at = put_at;
    base = static_cast<unsigned long long>(from);
    taken = 0;
    last = 0;
    cut_before = -1;
    if (!walk) return ref_begin(set, put, from);
    emit_fn emit = pass.wide ? emit_held : !pass.radix ? nullptr : out_at ? emit_at : emit_offset;
    walk_setup s{set.min_len, set.esc, pass.share, put, emit, classify};
    walk->begin(0, s);
    if (pass.wide) {
        walk->begin(1, s);
        walk->begin(2, s);
        order_begin(put_out);
    }
}

void scan_block(const unsigned char* blk, int count) {
    cut_before = blk[count - 1];
    if (!walk) return ref_block(blk, count);
    if (!pass.wide) return walk->block(0, blk, count);
    for (int at = 0; at < count; at += order_stretch)
        wide_stretch(blk + at, count - at < order_stretch ? count - at : order_stretch);
}

void scan_after(unsigned char b) { cut_before = b; }

int scan_to_reset(const unsigned char* blk, int count) {
    if (walk && !pass.wide) return walk->block_to_reset(0, blk, count);
    int n = find_reset(blk, count, cut_before, pass.wide);
    bool found = n < count;
    scan_block(blk, n + found);
    if (found) scan_end();
    return found ? n + 1 : 0;
}

void scan_end() {
    if (!walk) return ref_end();
    if (!pass.wide) return walk->end(0);
    // The byte walk's last line comes between the units' lines that end
    // before it and the one that ends with it.
    walk->end(1);
    walk->end(2);
    none_held = order_empty();
    walk->end(0);
    order_flush();
}

int find_reset(const unsigned char* p, int count, int before, uint8_t wide) {
    classify_fn classify = next_kernel();
    int at = 0;
    if (classify) {
        uint64_t prev = before >= 0 && scan_resets(static_cast<unsigned char>(before));
        // A few words a call, so that a cut near the start costs little.
        constexpr int words = 64;
        word_masks m[words];
        while (count - at >= 64) {
            int n = (count - at) / 64 < words ? (count - at) / 64 : words;
            classify(p + at, n, m);
            for (int w = 0; w < n; w++) {
                uint64_t r = reset_bits(m[w]);
                if (uint64_t c = cuts_in(p + at + 64 * w, r, prev, wide))
                    return at + 64 * w + __builtin_ctzll(c);
                prev = r >> 63;
            }
            at += 64 * n;
        }
    }
    for (; at < count; at++)
        if (scan_cuts(at > 0 ? p[at - 1] : before, p[at], wide)) break;
    return at;
}
