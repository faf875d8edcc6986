// The source pass: creates the list file, reads the source once in blocks
// and feeds the scanner. Returns only when the pass has completed.
#pragma once

constexpr int read_size = 16386;

void scan_file(const char* list, const char* src);
