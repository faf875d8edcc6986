// The parallel pass: one large regular source scanned on every CPU that the
// process may use, giving the list file byte for byte as the sequential
// pass gives it, for every source, setting and failure.
#pragma once

#include "platform.h"
#include "scanner.h"

// The most workers a pass starts; the ring of pieces is sized for them.
constexpr int max_workers = 64;

// Large enough that a piece costs little to hand over, small enough that a
// ring of them stays small. A piece's lines rarely need more room than
// twice its bytes (CR LF for each LF, escapes); when they do, its worker
// waits for the writer to empty its out buffer. The buffer is in parts,
// filled in turn, so that the worker of the piece at the head fills one
// while the writer writes another instead of waiting for each write. Each
// is a little over a piece's bytes, since a line that does not fit ends a
// part short. docs/performance.md has the figures behind the sizes.
constexpr int piece_size = 1 << 19;
constexpr int parts = 2;
constexpr int part_out = piece_size + (4 << 10);
constexpr int piece_out = parts * part_out;

// Four pieces a worker, so that a slow piece at the head holds no worker
// up for long, and ring_max in all, so that a ring of pieces whose lines
// fill their buffers stays under 50 MiB.
constexpr int ring_max = 48;

// How many workers should scan a source of size bytes (-1: no regular
// file), no more than the memory that a limit leaves the process can hold
// with their pieces; 0 when the sequential pass should take it. The pass
// that follows is sized for the same limit.
int par_workers(long long size);

// Starts that many workers on the open source, which they begin to scan at
// once, into the ring: before the list is emptied, which on a large old
// list takes as long as the scan. With fewer workers where the memory or
// the threads for all cannot be had; false, having read nothing, when not
// even one could be started: the sequential pass then takes the source.
bool par_start(os_file fd, int workers, const scan_settings& set);

// Writes the lines of the pass that par_start began to the open list file,
// returning at the end of the source. A source written while it is read
// gives a list that one read of it, front to back, could give: each byte is
// scanned as one of its reads found it. A read error ends the run with
// code_read naming src, after exactly the lines of the runs that ended
// before the failing read.
void par_scan(const char* src);

#if KAVRO_TEST_HOOKS
// For tests: every regular source, whatever its size, goes through the
// parallel pass, cut into pieces of piece bytes (1 to piece_size; more
// where a source would need over 65536 pieces) and scanned by this many
// workers (1 to max_workers). par_force(0, 0) gives the choice back to
// par_workers, or to the forced pieces that a build for tests may have as
// its default.
void par_force(int piece, int workers);

// For tests: at most threads workers start (negative: any number), as if
// the system would start no more, and the pass's memory is refused when
// memory is true. par_refuse(-1, false) turns both off.
void par_refuse(int threads, bool memory);

// For tests: par_workers sizes the pass as if a memory limit left the
// process bytes of room (-1: no limit); -2 gives the choice back to the
// system's limit.
void par_room(long long bytes);

// For tests: the bytes that the pass has mapped, 0 before the first pass.
long long par_mapped();

// For tests: the writer, while it waits for the piece at the head, looks
// for a stop signal every ms milliseconds instead of ten times a second (0:
// that again), so that a wake-up that never comes makes the pass hang
// instead of only slowing it.
void par_poll(int ms);

// For tests: a worker that finds the ring full looks for a free slot for
// us microseconds before it sleeps (0: it sleeps at once; negative: the
// tool's own time again), so that the wake-ups of sleepers are tried with
// no worker looking as well.
void par_look(int us);
#endif
