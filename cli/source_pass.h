// The source pass: creates the list file, reads the source once in blocks
// and feeds the scanner. Returns only when the pass has completed.
#pragma once

#include "scanner.h"

// The block size of the sequential pass. The classic 16386 bytes
// (block_size) is no part of what a user sees: the list file is the same
// for any cut of the source into blocks, and reads of 256 KiB take far
// fewer system calls.
constexpr int read_size = 1 << 18;

// Lists the source src in the list file list under the run's settings s.
void scan_file(const char* list, const char* src, const scan_settings& s);
