// The held lines of each walk, in the order the walk found them, which is
// the order their runs end; a flush merges the three.
#include "line_order.h"

#include <cstdlib>
#include <cstring>

#include "entry.h"
#include "scan_fast.h"

namespace {

// The runs that a walk ends in a stretch of m elements are apart but for
// the one open before it: each but that one is an element at least with
// the element that ends it, or 1023 elements cut, or the pass's end. Every
// element of them lies in the stretch but that open run's, and none takes
// more than three bytes of entry. This is thread storage, which comes from
// each worker's stack: it must stay small.
constexpr int held_lines = order_stretch / 2 + order_stretch / run_max + 8;
constexpr int held_text = 3 * (order_stretch + run_size);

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
};

thread_local held walks_held[walks];
thread_local order_put_fn out;

unsigned long long end_of(const held_line& l) { return l.first + l.n; }

// The walk whose oldest line comes next; -1 when none holds one. Walk 0
// first on a tie, and the unit walks cannot tie, as their runs end at
// offsets of different parity.
int next_walk(const int* taken) {
    int best = -1;
    for (int w = 0; w < walks; w++) {
        if (taken[w] == walks_held[w].count) continue;
        if (best < 0 ||
            end_of(walks_held[w].lines[taken[w]]) < end_of(walks_held[best].lines[taken[best]]))
            best = w;
    }
    return best;
}

void write(const held& h, const held_line& l) { out(l.first, h.text + l.at, l.len); }

}  // namespace

void order_begin(order_put_fn put) {
    for (held& h : walks_held) h.count = h.used = 0;
    out = put;
}

void order_hold(int w, unsigned long long first, unsigned long long end, const char* entry,
                int len) {
    held& h = walks_held[w];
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

void order_flush() {
    int taken[walks] = {};
    for (int w; (w = next_walk(taken)) >= 0; taken[w]++)
        write(walks_held[w], walks_held[w].lines[taken[w]]);
    for (held& h : walks_held) h.count = h.used = 0;
}

bool order_empty() {
    for (const held& h : walks_held)
        if (h.count > 0) return false;
    return true;
}
