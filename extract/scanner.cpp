// The scanner's entry points: each pass goes to the kernel that the
// dispatcher picks, or to the reference when a test forced it. With wide
// units, the pass makes the two unit streams from each stretch of bytes,
// walks all three, and has their lines put in order.
#include "scanner.h"

#include "char_reference.h"
#include "char_stretches.h"
#include "entry.h"
#include "scan_dispatch.h"
#include "scan_fast.h"
#include "scan_reference.h"
#include "unit_order.h"
#include "unit_streams.h"

namespace {

// This thread's pass: scan_begin sets it up, and the calls that scan move
// it on, each thread its own.
thread_local struct {
    // The walker; null for a reference.
    const walker* walk;
    // With characters beyond ASCII: the walker takes the bytes where ASCII's
    // rules alone apply and their reference the rest; their reference
    // alone takes units.
    bool chars;
    scan_modes modes;
    line_fn out;
    offset_line_fn out_at;
    unsigned long long base;  // source offset of the pass's first byte
    long long taken;          // bytes the pass has scanned
    unsigned char last;       // the last of them
    // The source byte before the next block, which a cut at its start may
    // depend on; -1 when not known.
    int cut_before;
    // No unit line is held, so that the byte walk's lines go straight out:
    // most stretches give none.
    bool none_held;
} cur;

void put_out(unsigned long long from, const char* e, int len) {
    if (!cur.modes.radix) return cur.out(e, len);
    if (cur.out_at) return cur.out_at(from, cur.modes.radix, e, len);
    e = with_offset(from, cur.modes.radix, e, len, &len);
    cur.out(e, len);
}

// Offsets without units: each line as its run ends.
void emit_offset(int, long long first, int, const char* e, int len) {
    put_out(cur.base + first, e, len);
}

// The same, to a caller that writes the offset itself, as the list does:
// nearly every line of such a pass comes this way.
void emit_at(int, long long first, int, const char* e, int len) {
    cur.out_at(cur.base + first, cur.modes.radix, e, len);
}

// Walk 1 takes the units from even offsets of the pass, walk 2 those from
// odd ones. A byte line goes out at once, behind the unit lines that end
// before it.
void emit_held(int w, long long first, int n, const char* e, int len) {
    if (w == 0) {
        if (!cur.none_held) order_until(cur.base + first + n);
        return put_out(cur.base + first, e, len);
    }
    unsigned long long from = cur.base + (w - 1) + 2 * first;
    order_hold(w, from, from + 2 * n, e, len);
}

// At most order_stretch bytes, or with to_cut only up to and with the first
// cutting byte among them, whose index it returns (n when none cuts);
// after is the byte after them, or -1. The bytes' masks come first, for
// the cut; then the units, so that each byte line finds held every unit
// line that comes before it.
int wide_stretch(const unsigned char* c, int n, bool to_cut, int after) {
    const word_masks* m = cur.walk->classify(0, c, n);
    int cut = to_cut ? first_cut(m, n, cur.cut_before, after, cut_rule_of(cur.modes)) : n;
    int took = cut < n ? cut + 1 : n;
    int count[2];
    const unit_pair& units = make_units(c, took, cur.taken, cur.last, cur.modes.wide, count);
    for (int s = 0; s < 2; s++)
        if (count[s] > 0) cur.walk->block(1 + s, units[s], count[s]);
    cur.none_held = order_empty();
    cur.walk->walk_classified(0, c, took);
    cur.taken += took;
    cur.last = cur.cut_before = c[took - 1];
    order_flush();
    return cut;
}

// The wide pass through the block, or with to_cut up to and with its first
// cutting byte, as scan_to_reset has it.
int wide_block(const unsigned char* blk, int count, bool to_cut) {
    for (int at = 0; at < count; at += order_stretch) {
        int n = count - at < order_stretch ? count - at : order_stretch;
        int cut = wide_stretch(blk + at, n, to_cut, at + n < count ? blk[at + n] : -1);
        if (cut < n) return at + cut + 1;
    }
    return 0;
}

}  // namespace

void scan_begin(const scan_settings& set, line_fn put, long long from, offset_line_fn put_at) {
    classify_fn with_nul;
    classify_fn classify = begin_kernel(&cur.walk, &with_nul);
    cur.modes = set.modes;
    cur.out = put;
    cur.out_at = put_at;
    cur.base = static_cast<unsigned long long>(from);
    cur.taken = 0;
    cur.last = 0;
    cur.cut_before = -1;
    cur.chars = set.modes.chars;
    if (cur.chars && cur.modes.wide) cur.walk = nullptr;
    if (!cur.walk) return cur.chars ? cref_begin(set, put, from) : ref_begin(set, put, from);
    emit_fn emit = cur.modes.wide     ? emit_held
                   : !cur.modes.radix ? nullptr
                   : cur.out_at       ? emit_at
                                      : emit_offset;
    walk_setup s{set.min_len, set.esc, cur.modes.share, put, emit, classify};
    if (!cur.modes.wide) {
        cur.walk->begin(0, s);
        if (cur.chars) stretches_begin(cur.walk, pass_utf8(), set, put, from);
        return;
    }
    // The bytes' masks give the cuts of the units too.
    walk_setup bytes = s;
    bytes.classify = with_nul;
    cur.walk->begin(0, bytes);
    cur.walk->begin(1, s);
    cur.walk->begin(2, s);
    order_begin(put_out);
}

void scan_block(const unsigned char* blk, int count) {
    if (cur.walk && cur.modes.wide) {
        wide_block(blk, count, false);
        return;
    }
    cur.cut_before = blk[count - 1];
    if (cur.chars) return cur.walk ? stretches_block(blk, count) : cref_block(blk, count);
    if (!cur.walk) return ref_block(blk, count);
    cur.walk->block(0, blk, count);
}

void scan_after(unsigned char b) { cur.cut_before = b; }

int scan_to_reset(const unsigned char* blk, int count) {
    int took;
    if (!cur.walk || cur.chars) {
        int n = find_reset(blk, count, cur.cut_before, -1, cut_rule_of(cur.modes));
        took = n < count ? n + 1 : 0;
        scan_block(blk, took ? took : count);
    } else if (cur.modes.wide) {
        took = wide_block(blk, count, true);
    } else {
        took = cur.walk->block_to_reset(0, blk, count);
        cur.cut_before = blk[(took ? took : count) - 1];
    }
    if (took) scan_end();
    return took;
}

void scan_end() {
    if (cur.chars) return cur.walk ? stretches_end() : cref_end();
    if (!cur.walk) return ref_end();
    if (!cur.modes.wide) return cur.walk->end(0);
    // The byte walk's last line comes between the units' lines that end
    // before it and the one that ends with it.
    cur.walk->end(1);
    cur.walk->end(2);
    cur.none_held = order_empty();
    cur.walk->end(0);
    order_flush();
}

int find_reset(const unsigned char* p, int count, int before, int after, uint8_t rule) {
    // The kernels' masks tell no byte from 0x80 up apart, which the rules
    // with characters beyond ASCII need.
    classify_fn classify = rule < cut_chars ? next_kernel(rule != cut_bytes) : nullptr;
    int at = 0;
    if (classify) {
        // A few words a call, so that a cut near the start costs little.
        constexpr int words = 64;
        word_masks m[words];
        while (count - at >= 64) {
            int n = 64 * ((count - at) / 64 < words ? (count - at) / 64 : words);
            classify(p + at, n / 64, m);
            int c = first_cut(m, n, at > 0 ? p[at - 1] : before, at + n < count ? p[at + n] : after,
                              rule);
            if (c < n) return at + c;
            at += n;
        }
    }
    for (; at < count; at++)
        if (scan_cuts(at > 0 ? p[at - 1] : before, p[at], at + 1 < count ? p[at + 1] : after, rule))
            break;
    return at;
}
