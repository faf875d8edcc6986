// Run scanner: decides which source bytes form strings. Bytes come in
// blocks; the scanner keeps its run and the last source bytes across
// blocks, so where the blocks are cut never changes what is found. Each
// accepted run is encoded and handed to the line writer as one entry.
#pragma once

#include <cstdint>

// Writes one list entry of len bytes (NULs included) as one line.
using line_fn = void (*)(const char* entry, int len);

// The tool reads the source in blocks of this size; a longer block is
// taken in pieces of it.
constexpr int block_size = 16386;

constexpr int run_size = 1024;
// The longest run; the reference writes a terminator behind it.
constexpr int run_max = run_size - 1;
// An allowed control code joins only a run shorter than this.
constexpr int ctrl_run_limit = 60;

// Sets the scanner to its start state (no run, history of zeros) with the
// settings of this pass; put receives every accepted entry.
void scan_begin(int16_t min_len, uint8_t esc, line_fn put);

// Scans the count bytes of a block, any count from 1 on, in place.
void scan_block(const unsigned char* blk, int count);

// The source has ended: the open run, if any, is judged like any other.
void scan_end();
