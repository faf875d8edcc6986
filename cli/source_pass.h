// The source pass: creates the list file, reads the source once in blocks
// and feeds the scanner. Returns only when the pass has completed.
#pragma once

void scan_file(const char* list, const char* src);
