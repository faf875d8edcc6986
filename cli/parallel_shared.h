// What the parallel pass's two sides share: the ring's slots, the state
// that the main thread (the writer, parallel_pass.cpp) and the workers
// (parallel_worker.cpp) both touch, and its lock. Each block says who
// writes it and when.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "parallel_pass.h"
#include "platform.h"
#include "process.h"
#include "scanner.h"

// docs/performance.md has the figures behind these sizes.
//
// The first read past a range's end: the next resetting byte is nearly
// always within a few bytes.
constexpr int margin_first = 4096;
// Past that, reads grow to this size, the sequential pass's, which keeps a
// worker that reads on through a long stretch in its core's cache.
constexpr int margin_max = 1 << 18;
// A worker that finds the ring full looks this long for a free slot before
// it sleeps, so that the writer, whom the pass waits for when the ring is
// full, seldom has a sleeper to wake: waking one for every slot took a
// sixth of its time on CPU.
constexpr int look_default_us = 200;
#if KAVRO_TEST_HOOKS
extern int look_us;
#else
constexpr int look_us = look_default_us;
#endif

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
struct pass_state {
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
};
extern pass_state pass;

extern std::mutex mu;
// Each waiter has its own condition, so that a free slot wakes one idle
// worker, not all of them.
extern std::condition_variable to_idle, to_flushed, to_main;

// Under mu while the workers run. stopping is read unlocked as well, by a
// worker between the reads of its margin, and head, claim, started, closed
// and stopping by the worker that looks for a free slot.
struct locked_state {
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
};
extern locked_state locked;

// Each thread's own: the piece that this worker is scanning, where its
// lines go, the worker's input buffer and its handle on the source.
struct own_state {
    piece* scanning;
    unsigned char* in;
    os_file reader;
};
extern thread_local own_state own;

inline piece& slot(long long n) { return pass.ring[n % pass.ring_len]; }

// Where range k ends: at the next range, or at the size found at the start.
inline long long range_end(long long k) {
    return (k + 1) * pass.cut_size < pass.src_len ? (k + 1) * pass.cut_size : pass.src_len;
}

// The oldest part of p that is full and not yet written.
inline int oldest_full(const piece& p) { return (p.fill - p.full + parts) % parts; }

// Reads up to n bytes at at: fewer where the source ends, or where a read
// failed, which sets failed.
int read_at(unsigned char* buf, int n, long long at, bool& failed);

// Wakes, under mu, the sleepers that a slot just freed or claimed needs:
// all of them once the last piece is claimed, so that they end while the
// last pieces are written and joining them costs the writer nothing; else
// one, to claim a free slot or to look for one, unless a worker looks or
// one is being woken already.
void wake_sleepers();

// Each worker reads through a handle of its own where the platform makes
// the reads through one wait for each other (Windows).
void worker(int id);
