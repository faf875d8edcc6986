// The parallel pass's workers: each claims the next free slot of the ring,
// scans its range into the slot's parts, reading on past the range's end to
// the first cutting byte, and hands the parts to the writer.
#include <chrono>
#include <cstring>
#include <thread>

#include "entry.h"
#include "list_lines.h"
#include "parallel_shared.h"
#include "test_hooks.h"
#include "unit_streams.h"

thread_local own_state own;

// Makes room for n more bytes in the part being filled: when it is full,
// it goes to the writer and the next part is filled, once the writer has
// written that. When the pass is stopping, nothing of this piece will be
// written.
static char* room(int n) {
    piece* p = own.scanning;
    if (part_out - p->used[p->fill] < n) {
        std::unique_lock<std::mutex> lk(mu);
        to_flushed.wait(lk, [p] { return p->full < parts - 1 || locked.stopping; });
        if (locked.stopping) {
            p->used[p->fill] = 0;
        } else {
            p->full++;
            p->fill = (p->fill + 1) % parts;
        }
        // The writer waits for the head piece alone.
        if (p == &slot(locked.head)) to_main.notify_one();
    }
    return p->out[p->fill] + p->used[p->fill];
}

static void piece_plain_line(const char* entry, int len) {
    own.scanning->used[own.scanning->fill] += plain_line_at(room(len + 2), entry, len);
}

static void piece_offset_line(unsigned long long at, uint8_t radix, const char* entry, int len) {
    own.scanning->used[own.scanning->fill] +=
        offset_line_at(room(offset_size + len + 2), at, radix, entry, len);
}

// Reads up to n bytes at at: fewer where the source ends, or where a read
// failed, which sets failed.
int read_at(unsigned char* buf, int n, long long at, bool& failed) {
    int got = 0;
    failed = false;
    while (got < n) {
        int room = read_room(n - got, at + got);
        long r = room > 0 ? src_pread(own.reader, buf + got, room, at + got) : -1;
        failed = r < 0;
        if (r <= 0) break;
        got += static_cast<int>(r);
    }
    return got;
}

// The reads of a piece stopped short. Where the source ended, the open run
// is judged; after a failed read it is not, as its end was never read.
static void reads_ended(piece& p, bool failed) {
    p.failed = failed;
    p.ended = !failed;
    if (p.ended) scan_end();
}

// Under mu, as the claims that read it are.
static void raise_reach(long long at) {
    std::lock_guard<std::mutex> lk(mu);
    if (at > locked.reach) locked.reach = at;
}

// Of the got bytes read at at, those below the size found at the start.
static int below_start(long long at, int got) {
    if (at >= pass.src_len) return 0;
    return static_cast<int>(pass.src_len - at < got ? pass.src_len - at : got);
}

// Scans on past the range's end, from at, through the first resetting byte
// below src_len. A range without one has no piece: its bytes belong to the
// piece before, whose worker reads through them. Past src_len no resetting
// byte ends a piece, so the last piece's worker reads on until a read
// returns 0, and a source that grows is read to its end.
static void scan_margin(piece& p, long long at) {
    int chunk = margin_first;
    uint8_t rule = cut_rule_of(pass.set.modes);
    // The last read's last two bytes, when both were below src_len: the
    // last may cut by the byte after it, the next read's first, as a NUL
    // may with UTF-16BE units.
    int before_last = -1, last = -1;
    while (!locked.stopping) {
        bool failed;
        int got = read_at(own.in, chunk, at, failed);
        int below = below_start(at, got);
        if (last >= 0 && below > 0 &&
            scan_cuts(before_last, static_cast<unsigned char>(last), own.in[0], rule)) {
            scan_end();
            p.to = at;
            return;
        }
        int cut = below > 0 ? scan_to_reset(own.in, below) : 0;
        if (cut > 0) {
            p.to = at + cut;
            return;
        }
        if (got > below) scan_block(own.in + below, got - below);
        if (got < chunk) return reads_ended(p, failed);
        before_last = got > 1 ? own.in[got - 2] : last;
        last = cut_needs_after(rule) && below == got ? own.in[got - 1] : -1;
        at += got;
        // No cutting byte below here since the range's end, but the last
        // perhaps: the ranges wholly inside that stretch have no piece, and
        // need no read.
        if (at <= pass.src_len) raise_reach(last >= 0 ? at - 1 : at);
        chunk = 2 * chunk < margin_max ? 2 * chunk : margin_max;
    }
}

// The byte at at, -1 when it cannot be read.
static int byte_at(long long at) {
    unsigned char b;
    bool failed;
    return read_at(&b, 1, at, failed) == 1 ? b : -1;
}

// The bytes beside the n read at at, which a cut at either end may depend
// on with wide units; -1 when not needed or past the size found at the
// start, where the margin that reads them takes none as known either.
static int byte_before(long long at) {
    return cut_needs_before(cut_rule_of(pass.set.modes)) ? byte_at(at - 1) : -1;
}

static int byte_after(long long at, int n) {
    bool known = cut_needs_after(cut_rule_of(pass.set.modes)) && at + n < pass.src_len;
    return known ? byte_at(at + n) : -1;
}

// Piece k runs from just after the first cutting byte (scan_cuts) at or
// after range k's start to just after the first one at or after range
// k+1's. Every stream is in its start state after such a byte, so a piece
// is scanned on its own: its range from its first cutting byte (from the
// start, for the first piece), then on into the margin.
static void scan_piece(piece& p, long long k) {
    long long at = k * pass.cut_size;
    int want = static_cast<int>(range_end(k) - at);
    bool failed;
    int got = read_at(own.in, want, at, failed);
    int from = k == 0 ? 0
                      : find_reset(own.in, got, byte_before(at), byte_after(at, got),
                                   cut_rule_of(pass.set.modes)) +
                            1;
    // Without a cutting byte, the range belongs to the piece before.
    if (k > 0 && from > got) {
        if (got < want) p.failed = failed, p.ended = !failed;
        return;
    }
    p.from = at + from;
    begin_line_scan<piece_plain_line, piece_offset_line>(pass.set, p.from);
    if (from > 0) scan_after(own.in[from - 1]);
    if (got > from) scan_block(own.in + from, got - from);
    if (got < want) return reads_ended(p, failed);
    scan_margin(p, at + want);
}

// A worker may go on: to claim a free slot, or to end, with no piece left
// or the pass stopping.
static bool may_claim() {
    return (locked.started && !locked.closed &&
            (locked.claim == pass.pieces || locked.claim < locked.head + pass.ring_len)) ||
           locked.stopping;
}

// Looks for a free slot with mu unlocked, yielding the CPU between looks,
// until one is free or look_us have passed.
static void look(std::unique_lock<std::mutex>& lk) {
    locked.looking = true;
    lk.unlock();
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(look_us);
    while (!may_claim() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    lk.lock();
    locked.looking = false;
}

// Until the worker may claim: the first to wait looks a while, the others
// sleep, and a sleeper woken to take over the look does so.
static void wait_for_slot(std::unique_lock<std::mutex>& lk) {
    bool may_look = true;
    while (!may_claim()) {
        if (may_look && !locked.looking && locked.started && look_us > 0) {
            look(lk);
            may_look = false;
            continue;
        }
        locked.sleepers++;
        to_idle.wait(lk, [] { return may_claim() || locked.handoff; });
        locked.sleepers--;
        may_look = locked.handoff;
        locked.handoff = false;
    }
}

// Wakes, under mu, the sleepers that a slot just freed or claimed needs:
// all of them once the last piece is claimed, so that they end while the
// last pieces are written and joining them costs the writer nothing; else
// one, to claim a free slot or to look for one, unless a worker looks or
// one is being woken already.
void wake_sleepers() {
    if (locked.sleepers == 0) return;
    if (locked.claim == pass.pieces) {
        to_idle.notify_all();
    } else if (!locked.looking && !locked.handoff) {
        locked.handoff = true;
        to_idle.notify_one();
    }
}

static void take_pieces() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
        wait_for_slot(lk);
        if (locked.stopping || locked.claim == pass.pieces) return;
        long long k = locked.claim++;
        piece& p = slot(k);
        // Claimed in order: the stretch that reach ends began before k.
        bool inside = (k + 1) * pass.cut_size <= locked.reach;
        // The next sleeper is woken here, not by the writer, whose time the
        // pass waits for.
        wake_sleepers();
        lk.unlock();
        own.scanning = &p;
        p.from = -1;
        p.ended = p.failed = false;
        if (!inside) scan_piece(p, k);
        lk.lock();
        p.done = true;
        if (k == locked.head) to_main.notify_one();
    }
}

// Each worker reads through a handle of its own where the platform makes
// the reads through one wait for each other (Windows).
void worker(int id) {
    own.in = pass.in_bufs + static_cast<long long>(id) * piece_size;
    own.reader = src_twin(pass.src_fd);
    take_pieces();
    if (own.reader != pass.src_fd) src_close(own.reader);
}
