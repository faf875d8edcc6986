// The held lines of each unit walk, in the order the walk found them, which
// is the order their runs end; a flush merges the two.
#include "unit_order.h"

#include <cstdlib>
#include <cstring>

#include "entry.h"

namespace {

// The units that a walk takes in a stretch, with the one that the
// stretch's first byte completes.
constexpr int stretch_units = order_stretch / 2 + 1;
// The runs that a walk ends in a stretch of m units are apart but for the
// one open before it: each but that one is a unit at least with the unit
// that ends it, or 1023 units cut, or the pass's end. Every unit of them
// lies in the stretch but that open run's, and none takes more than three
// bytes of entry. This is thread storage, which comes from each worker's
// stack: it must stay small.
constexpr int held_lines = stretch_units / 2 + stretch_units / run_max + 8;
constexpr int held_text = 3 * (stretch_units + run_size);

struct held_line {
    unsigned long long first;
    int at;       // the entry, in text
    int16_t len;  // of the entry
    int16_t n;    // of the run, in bytes
};

struct held {
    held_line lines[held_lines];
    char text[held_text];
    int count, used;
    int taken;  // lines written so far
};

thread_local held units_held[2];
thread_local order_put_fn out;

unsigned long long end_of(const held_line& l) { return l.first + l.n; }

// The walk whose oldest unwritten line comes next; null when neither holds
// one. They cannot tie, as their runs end at offsets of different parity.
held* next_held() {
    held* best = nullptr;
    for (held& h : units_held) {
        if (h.taken == h.count) continue;
        if (!best || end_of(h.lines[h.taken]) < end_of(best->lines[best->taken])) best = &h;
    }
    return best;
}

void write_next(held& h) {
    const held_line& l = h.lines[h.taken++];
    out(l.first, h.text + l.at, l.len);
}

}  // namespace

void order_begin(order_put_fn put) {
    for (held& h : units_held) h.count = h.used = h.taken = 0;
    out = put;
}

void order_hold(int w, unsigned long long first, unsigned long long end, const char* entry,
                int len) {
    held& h = units_held[w - 1];
    if (h.count == held_lines || h.used + len > held_text) {
        // More than a stretch can bring: a fault of ours, never the source's.
        on_internal_error();
        std::abort();
    }
    std::memcpy(h.text + h.used, entry, len);
    h.lines[h.count++] = {first, h.used, static_cast<int16_t>(len),
                          static_cast<int16_t>(end - first)};
    h.used += len;
}

void order_until(unsigned long long end) {
    for (held* h; (h = next_held()) && end_of(h->lines[h->taken]) < end;) write_next(*h);
}

void order_flush() {
    for (held* h; (h = next_held());) write_next(*h);
    for (held& h : units_held) h.count = h.used = h.taken = 0;
}

bool order_empty() {
    for (const held& h : units_held)
        if (h.taken < h.count) return false;
    return true;
}
