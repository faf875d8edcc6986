// The form of a line of the list file, which the list's buffer and the
// parallel pass's parts both write into memory: the offset in the run's
// radix, the entry, CR LF. With an LF escape byte each LF of an entry is
// stored as CR LF, which no offset line can carry: that choice is made
// here alone.
#pragma once

#include <cstring>

#include "entry.h"
#include "scanner.h"

// The most bytes that one line takes: the widest offset, the longest
// entry, the line end.
constexpr int line_max = offset_size + out_size + 2;

// Writes the entry and its line end at w; the bytes written, len + 2.
inline int plain_line_at(char* w, const char* entry, int len) {
    std::memcpy(w, entry, len);
    w[len] = '\r';
    w[len + 1] = '\n';
    return len + 2;
}

// The same behind the offset at in radix, which takes at most offset_size
// more.
inline int offset_line_at(char* w, unsigned long long at, uint8_t radix, const char* entry,
                          int len) {
    int n = offset2str(at, radix, w);
    return n + plain_line_at(w + n, entry, len);
}

// Hands an entry whose escape byte is LF to put, which writes a line and
// its CR LF end, a stretch at a time: each LF in it is stored as CR LF, as
// the line end is.
void put_lf_entry(const char* entry, int len, line_fn put);

template <line_fn plain>
void put_lf_lines(const char* entry, int len) {
    put_lf_entry(entry, len, plain);
}

// Begins a scan under the settings s from source offset from whose lines
// go to plain, or to offset when the run has offsets.
template <line_fn plain, offset_line_fn offset>
void begin_line_scan(const scan_settings& s, long long from) {
    if (s.esc == '\n')
        scan_begin(s, put_lf_lines<plain>, from);
    else
        scan_begin(s, plain, from, offset);
}
