// The parallel pass. The source is cut into ranges, each scanned by a
// worker into a piece of its own, and the main thread, the writer, puts the
// pieces' lines into the list in source order, so that the list is the
// sequential pass's byte for byte. Its memory is fixed whatever the size of
// the source: a ring of a few pieces for each worker.
#include "parallel_pass.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "entry.h"
#include "list_file.h"
#include "list_lines.h"
#include "messages.h"
#include "platform.h"
#include "process.h"
#include "scanner.h"
#include "test_hooks.h"

// docs/performance.md has the figures behind these sizes.
//
// The first read past a range's end: the next resetting byte is nearly
// always within a few bytes.
constexpr int margin_first = 4096;
// Past that, reads grow to this size, the sequential pass's, which keeps a
// worker that reads on through a long stretch in its core's cache.
constexpr int margin_max = 1 << 18;
// Below par_min the threads cost more than they gain, and each worker
// needs per_worker bytes of source to pay for its start.
constexpr long long par_min = 16LL << 20;
constexpr long long per_worker = 2LL << 20;
// The pass's share of the memory that a limit leaves the process: the rest
// is for the list's and the source's pages in the cache, which the limit
// counts too, and for whatever else runs beside it there.
constexpr int room_share = 4;
// A worker needs a few KiB of stack beside its scanner state, which is
// thread storage that the system takes from the same block (some 190 KiB
// with the lines that wide units hold): a wide margin, and far less than
// the default size held for each worker. Only the pages touched count.
constexpr int worker_stack = 512 << 10;

// A slot of the ring. The worker that claims it holds it until done; the
// writer then holds it until free_head empties it, under mu, for a later
// claim. Meanwhile the two pass its parts between them: the worker fills
// part fill, writing its out and used unlocked, and hands it over by full++
// under mu; the writer writes a full part out unlocked, then under mu sets
// its used to 0 and full--. fill and full change only under mu; from is set
// before any part is handed over, and to, ended and failed before done.
struct piece {
    char out[parts][part_out];
    int used[parts];  // bytes of each part filled
    int fill;         // the part being filled
    int full;         // the parts before it that are full, for the writer
    long long from;   // where its lines begin, just past its range's first resetting byte; -1: none
    long long to;     // just past the resetting byte that its margin ended on
    bool done;        // scanned; the parts hold all its lines
    bool ended;       // a read returned 0: the source ends in this piece
    bool failed;      // a read failed: the source is not read past this piece
};

// Set by the main thread before the workers start; read-only while they run.
static struct {
    // The pass's memory, mapped at its start: the ring, and behind it the
    // input buffers. The source bytes are needed only while a piece is
    // scanned, so each worker has one input buffer, not each slot: a
    // quarter of the pages to fault in.
    void* mem;
    long long mem_size;
    piece* ring;
    int ring_len;
    unsigned char* in_bufs;
    // The most that the pass may map; -1 for no limit.
    long long mem_cap = -1;
    // The run's settings, for every piece.
    scan_settings set;
    // The source, the size found at the start, and its ranges.
    os_file src_fd;
    long long src_len;
    long long pieces;
    int cut_size;
    thread_call calls[max_workers];
} pass;

static std::mutex mu;
// Each waiter has its own condition, so that a free slot wakes one idle
// worker, not all of them.
static std::condition_variable to_idle, to_flushed, to_main;

// Under mu while the workers run. stopping is read unlocked as well, by a
// worker between the reads of its margin, and head, claim, started, closed
// and stopping by the worker that looks for a free slot.
static struct {
    // Pieces below head have been written, those below claim taken.
    std::atomic<long long> head, claim;
    // How far the piece that a worker reads on into has been scanned
    // without a resetting byte, once it is past its range's end.
    long long reach;
    std::atomic<bool> started;
    // A stop signal came: the pieces scanned by then are written, and no
    // worker claims another for the slots that their writes free.
    std::atomic<bool> closed;
    std::atomic<bool> stopping;
    // The workers asleep for a free slot; whether one looks for one awake,
    // and whether a sleeper is being woken to take a slot or the look.
    int sleepers;
    bool looking, handoff;
} locked;

// The main thread's alone: the writer's, and the workers' handles.
static struct {
    // Where the next piece with lines must begin: the cut that the margin
    // of the last one written found.
    long long next_from;
    os_thread pool[max_workers];
    int pool_len;
} writer;

// Each thread's own: the piece that this worker is scanning, where its
// lines go, the worker's input buffer and its handle on the source.
static thread_local struct {
    piece* scanning;
    unsigned char* in;
    os_file reader;
} own;

// A build for tests may force tiny pieces on every regular source, so that
// the whole suite goes through the parallel pass.
#ifndef KAVRO_TEST_PIECES
#define KAVRO_TEST_PIECES 0
#endif
constexpr int build_piece = KAVRO_TEST_PIECES;
constexpr int build_workers = build_piece ? 3 : 0;
// Forced pieces grow where a source would need more than this many, so
// that a test of a huge source ends in time.
constexpr long long forced_pieces_max = 1 << 16;
// The writer waits for the head piece's worker to wake it, and no longer
// than this between looks for a stop signal, which wakes no wait.
constexpr int poll_default_ms = 100;
// A worker that finds the ring full looks this long for a free slot before
// it sleeps, so that the writer, whom the pass waits for when the ring is
// full, seldom has a sleeper to wake: waking one for every slot took a
// sixth of its time on CPU.
constexpr int look_default_us = 200;

#if KAVRO_TEST_HOOKS
// The tests' settings, made between passes and read by the main thread.
static int forced_piece = build_piece, forced_workers = build_workers;
// How many threads may start (negative: any), whether the pass's memory
// is refused, and the room that a memory limit leaves (-2: the system's).
static int threads_allowed = -1;
static bool memory_refused;
static long long forced_room = -2;
static int poll_ms = poll_default_ms;
static int look_us = look_default_us;

void par_force(int piece, int workers) {
    forced_piece = piece ? piece : build_piece;
    forced_workers = workers ? workers : build_workers;
}

void par_refuse(int threads, bool memory) {
    threads_allowed = threads;
    memory_refused = memory;
}

void par_room(long long bytes) { forced_room = bytes; }

long long par_mapped() { return pass.mem_size; }
void par_poll(int ms) { poll_ms = ms ? ms : poll_default_ms; }
void par_look(int us) { look_us = us < 0 ? look_default_us : us; }
#else
constexpr int forced_piece = build_piece, forced_workers = build_workers;
constexpr int threads_allowed = -1;
constexpr bool memory_refused = false;
constexpr long long forced_room = -2;
constexpr int poll_ms = poll_default_ms;
constexpr int look_us = look_default_us;
#endif

static piece& slot(long long n) { return pass.ring[n % pass.ring_len]; }

// Where range k ends: at the next range, or at the size found at the start.
static long long range_end(long long k) {
    return (k + 1) * pass.cut_size < pass.src_len ? (k + 1) * pass.cut_size : pass.src_len;
}

// Four slots a worker, up to ring_max, and fewer where mem_cap is tight:
// fewer than the workers when they do not fit at all.
static int ring_for(int workers) {
    long long n = 4 * workers < ring_max ? 4 * workers : ring_max;
    long long fit = (pass.mem_cap - static_cast<long long>(workers) * piece_size) /
                    static_cast<long long>(sizeof(piece));
    if (pass.mem_cap >= 0 && fit < n) n = fit > 0 ? fit : 0;
    return static_cast<int>(n);
}

// Each worker needs a slot to fill.
static bool fits(int workers) { return ring_for(workers) >= workers; }

static long long mem_for(int workers) {
    return ring_for(workers) * static_cast<long long>(sizeof(piece)) +
           static_cast<long long>(workers) * piece_size;
}

static long long room_now() { return forced_room != -2 ? forced_room : memory_room(); }

int par_workers(long long size) {
    if (size < 0 || (size < par_min && !forced_workers)) return 0;
    long long room = room_now();
    pass.mem_cap = room < 0 ? -1 : room / room_share;
    int n = forced_workers;
    if (!n) {
        long long most = cpus_usable();
        if (most > size / per_worker) most = size / per_worker;
        n = most < max_workers ? static_cast<int>(most) : max_workers;
    }
    while (n > 0 && !fits(n)) n--;
    // One worker scans no faster than the sequential pass.
    return n >= 2 || (forced_workers && n > 0) ? n : 0;
}

// The oldest part of p that is full and not yet written.
static int oldest_full(const piece& p) { return (p.fill - p.full + parts) % parts; }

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
static int read_at(unsigned char* buf, int n, long long at, bool& failed) {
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
    while (!locked.stopping) {
        bool failed;
        int got = read_at(own.in, chunk, at, failed);
        int below = below_start(at, got);
        int cut = below > 0 ? scan_to_reset(own.in, below) : 0;
        if (cut > 0) {
            p.to = at + cut;
            return;
        }
        if (got > below) scan_block(own.in + below, got - below);
        if (got < chunk) return reads_ended(p, failed);
        at += got;
        // No resetting byte below here since the range's end: the ranges
        // wholly inside that stretch have no piece, and need no read.
        if (at <= pass.src_len) raise_reach(at);
        chunk = 2 * chunk < margin_max ? 2 * chunk : margin_max;
    }
}

// The byte before at, which a cut at at may depend on with UTF-16LE units;
// -1 when it is not needed or cannot be read.
static int byte_before(long long at) {
    if (pass.set.modes.wide != wide_le) return -1;
    unsigned char b;
    bool failed;
    return read_at(&b, 1, at - 1, failed) == 1 ? b : -1;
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
    int from = k == 0 ? 0 : find_reset(own.in, got, byte_before(at), pass.set.modes.wide) + 1;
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
static void wake_sleepers() {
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
static void worker(int id) {
    own.in = pass.in_bufs + static_cast<long long>(id) * piece_size;
    own.reader = src_twin(pass.src_fd);
    take_pieces();
    if (own.reader != pass.src_fd) src_close(own.reader);
}

// Also run at exit, so that no worker is left running when the program
// ends part-way, on a read or a write error. A worker that ends the program
// itself (an internal error) cannot wait for itself, and is let go.
static void stop_workers() {
    {
        std::lock_guard<std::mutex> lk(mu);
        locked.stopping = true;
    }
    to_idle.notify_all();
    to_flushed.notify_all();
    for (int i = 0; i < writer.pool_len; i++) {
        if (thread_is_current(writer.pool[i]))
            thread_detach(writer.pool[i]);
        else
            thread_join(writer.pool[i]);
    }
    writer.pool_len = 0;
}

static void empty_slot(piece& p) {
    for (int& u : p.used) u = 0;
    p.fill = p.full = 0;
    p.done = false;
}

// Maps the ring and the input buffers for up to n workers, or for fewer
// where the system will not give that much; returns how many it is for, 0
// when it got none. They stay mapped after the pass, for a later pass in
// the same process, and the exit gives them back: unmapping them at the
// pass's end is a cost that a short run feels.
static int map_pass(int n) {
    for (; n > 0 && !memory_refused; n /= 2) {
        if (!pass.mem || pass.mem_size < mem_for(n)) {
            if (pass.mem) pages_unmap(pass.mem, pass.mem_size);
            pass.mem_size = 0;
            pass.mem = pages_map(mem_for(n));
            if (!pass.mem) continue;
            pass.mem_size = mem_for(n);
        }
        pass.ring = static_cast<piece*>(pass.mem);
        pass.ring_len = ring_for(n);
        pass.in_bufs = reinterpret_cast<unsigned char*>(pass.ring + pass.ring_len);
        for (int i = 0; i < pass.ring_len; i++) empty_slot(pass.ring[i]);
        return n;
    }
    return 0;
}

// Starts up to n workers; returns how many started.
static int start_threads(int n) {
    // Stop signals go to the main thread, which looks for them.
    block_stop_signals(true);
    for (writer.pool_len = 0; writer.pool_len < n; writer.pool_len++) {
        if (threads_allowed >= 0 && writer.pool_len >= threads_allowed) break;
        pass.calls[writer.pool_len] = thread_call{worker, writer.pool_len};
        if (!thread_start(&writer.pool[writer.pool_len], &pass.calls[writer.pool_len],
                          worker_stack))
            break;
    }
    block_stop_signals(false);
    return writer.pool_len;
}

bool par_start(os_file fd, int workers, const scan_settings& set) {
    static bool hooked = false;
    if (!hooked) hooked = std::atexit(stop_workers) == 0;
    pass.set = set;
    pass.src_fd = fd;
    pass.src_len = file_size(fd);
    pass.cut_size = piece_size;
    if (forced_piece) {
        long long least = (pass.src_len + forced_pieces_max - 1) / forced_pieces_max;
        long long cut = forced_piece > least ? forced_piece : least;
        // No longer than the input buffer, which a source over 32 GiB would
        // overrun.
        pass.cut_size = static_cast<int>(cut < piece_size ? cut : piece_size);
    }
    // At least one piece, whose worker reads on from 0 if the source grew.
    pass.pieces = pass.src_len > 0 ? (pass.src_len + pass.cut_size - 1) / pass.cut_size : 1;
    locked.head = locked.claim = writer.next_from = 0;
    locked.reach = 0;
    locked.started = locked.closed = false;
    locked.stopping = false;
    locked.sleepers = 0;
    locked.looking = locked.handoff = false;
    workers = map_pass(workers);
    if (workers == 0) return false;
    if (start_threads(workers) == 0) return false;
    // Only now may the workers begin: a thread started while the first
    // ones scan was now and then many times slower to start.
    {
        std::lock_guard<std::mutex> lk(mu);
        locked.started = true;
    }
    to_idle.notify_all();
    return true;
}

// The head piece p is written: only now may a worker take its slot for a
// later piece, which fills it from the start. Called with mu held.
static void free_head(piece& p) {
    if (p.from >= 0) writer.next_from = p.to;
    empty_slot(p);
    locked.head++;
}

// Writes the lines of the done piece p that are not written yet: the full
// parts, oldest first, then the last.
static void write_rest(piece& p) {
    for (int i = oldest_full(p); i != p.fill; i = (i + 1) % parts) list_lines(p.out[i], p.used[i]);
    list_lines(p.out[p.fill], p.used[p.fill]);
}

// The bytes from a range's start to its first resetting byte are read
// twice, by the margin of the piece before and by the range's own worker,
// and scanned once, by the margin, whose read decides the cut; only a
// source written between the two reads makes them differ. True when piece
// k begins at the cut that the piece before found or, for a range that the
// stretch read through spans, found no resetting byte either, having read
// the whole range.
static bool agrees(const piece& p, long long k) {
    long long end = range_end(k);
    if (writer.next_from <= end) return p.from == writer.next_from;
    return p.from < 0 && !p.ended && !p.failed;
}

// Once the workers have stopped: the rest of the source, from at, in one
// reader's blocks, as the sequential pass scans a source. A fresh scanner
// is right there, since the state after a resetting byte is the start state.
static void scan_rest(long long at, const char* src) {
    own.in = pass.in_bufs;
    own.reader = pass.src_fd;
    begin_list_scan(pass.set, at);
    for (;;) {
        bool failed;
        int got = read_at(own.in, margin_max, at, failed);
        if (got > 0) {
            scan_block(own.in, got);
            progress_step(at += got);
        }
        // A read that a stop signal cut short is no read error.
        if (stop_requested()) stop_now();
        if (failed) report_error(code_read, src);
        if (got < margin_max) break;
    }
    scan_end();
}

// A stop signal: the pieces scanned whole so far go to the list, in order,
// up to the first that is not; then the program ends as the signal would.
[[noreturn]] static void stop_pass(std::unique_lock<std::mutex>& lk) {
    locked.closed = true;
    while (locked.head < pass.pieces && slot(locked.head).done && !slot(locked.head).failed &&
           agrees(slot(locked.head), locked.head)) {
        piece& p = slot(locked.head);
        lk.unlock();
        write_rest(p);
        lk.lock();
        free_head(p);
        if (p.ended) break;
    }
    lk.unlock();
    stop_workers();
    stop_now();
}

// Until the head piece p is done or has a full part, or a stop signal ends
// the pass: checked once a piece, and a few times a second while the head
// is busy.
static void wait_for_head(piece& p, std::unique_lock<std::mutex>& lk) {
    for (;;) {
        if (stop_requested()) stop_pass(lk);
        if (p.done || p.full > 0) return;
        to_main.wait_for(lk, std::chrono::milliseconds(poll_ms));
    }
}

// Writes the oldest full part of the head piece p, which is not done: its
// worker fills a later part meanwhile, and waits before it touches this one.
static void write_full_part(piece& p, std::unique_lock<std::mutex>& lk) {
    int part = oldest_full(p);
    lk.unlock();
    list_lines(p.out[part], p.used[part]);
    lk.lock();
    p.used[part] = 0;
    p.full--;
    to_flushed.notify_all();
}

// The writer stops after the first piece whose reads ended (a source that
// shrank) or failed: a failed piece holds the lines of the runs that ended
// before its failing read, and nothing after it reaches the list, even
// when a later piece failed first. Where two reads of a cut differ, the
// pieces from there on are dropped and the rest is scanned here.
void par_scan(const char* src) {
    std::unique_lock<std::mutex> lk(mu);
    while (locked.head < pass.pieces) {
        // Ranges inside a stretch that a worker reads on through have no
        // piece: skipped here, no worker is woken for each.
        if (locked.head == locked.claim && (locked.head + 1) * pass.cut_size <= locked.reach) {
            locked.head++, locked.claim++;
            continue;
        }
        piece& p = slot(locked.head);
        wait_for_head(p, lk);
        if (!agrees(p, locked.head)) {
            lk.unlock();
            stop_workers();
            scan_rest(writer.next_from, src);
            return;
        }
        if (!p.done) {
            write_full_part(p, lk);
            continue;
        }
        long long end = range_end(locked.head);
        lk.unlock();
        write_rest(p);
        progress_step(end);
        lk.lock();
        // A read that a stop signal cut short is no read error.
        if (p.failed && stop_requested()) stop_pass(lk);
        if (p.failed) {
            lk.unlock();
            stop_workers();
            report_error(code_read, src);
        }
        free_head(p);
        wake_sleepers();
        if (p.ended) break;
    }
    lk.unlock();
    stop_workers();
}
