// The parallel pass. The source is cut into ranges, each scanned by a
// worker into a piece of its own, and the main thread, the writer, puts the
// pieces' lines into the list in source order, so that the list is the
// sequential pass's byte for byte. Its memory is fixed whatever the size of
// the source: a ring of a few pieces for each worker.
#include "parallel_pass.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "list_file.h"
#include "messages.h"
#include "parallel_shared.h"
#include "test_hooks.h"

// docs/performance.md has the figures behind these sizes.
//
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

pass_state pass;
std::mutex mu;
std::condition_variable to_idle, to_flushed, to_main;
locked_state locked;

// The main thread's alone: the writer's, and the workers' handles.
static struct {
    // Where the next piece with lines must begin: the cut that the margin
    // of the last one written found.
    long long next_from;
    os_thread pool[max_workers];
    int pool_len;
} writer;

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

#if KAVRO_TEST_HOOKS
// The tests' settings, made between passes and read by the main thread.
static int forced_piece = build_piece, forced_workers = build_workers;
// How many threads may start (negative: any), whether the pass's memory
// is refused, and the room that a memory limit leaves (-2: the system's).
static int threads_allowed = -1;
static bool memory_refused;
static long long forced_room = -2;
static int poll_ms = poll_default_ms;
int look_us = look_default_us;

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
#endif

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
