// What the floors do as kavro does it, and their own sizes: the floor
// program runs with them and the benchmark prints them beside its figures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "list_file.h"
#include "parallel_pass.h"

// The read and scan floors read the parallel pass's pieces.
constexpr size_t floor_piece = piece_size;
// The write floor writes in the list's buffers and reserves room ahead as
// the list does, in the list's steps.
constexpr size_t floor_write = list_buf_size;
constexpr uint64_t floor_reserve = reserve_step;
// The ring write floor writes from a ring as large as the pass's at its
// largest.
constexpr size_t ring_bytes = ring_max * static_cast<size_t>(piece_out);
// The cold rows' sequential read, as dd bs=1M.
constexpr size_t seq_block = 1 << 20;

#ifdef __SSE2__
constexpr const char* scan_unit = " with SSE2";
#else
constexpr const char* scan_unit = "";
#endif
