// The fast scanner: one walker and the kernels it calls. A kernel does one
// job, the only one that depends on the instruction set: it classifies
// bytes into three masks, 64 bytes a word. The walker (scan_fast.cpp) does
// the rest from the masks: it finds where a line can start, spans printable
// stretches in bulk and judges each run exactly as the reference does. Its
// one source is built for the baseline instruction set and, on x86, once
// more with the popcount instruction, for the kernel whose machines all
// have it. Same contract as scan_begin, scan_block and scan_end.
#pragma once

#include <cstdint>

#include "scanner.h"

// The masks of a word of 64 bytes; bit j tells about its byte j.
struct word_masks {
    uint64_t print;   // 0x20..0x7E
    uint64_t ctrl;    // a control code that may stand inside a string:
                      // 0x01..0x1F but LF, CR and Ctrl-Z
    uint64_t letter;  // counts toward the letter share: 0x41..0x7A, or the
                      // blank 0x20
};

// The bytes of a word that reset the scanner: neither printable nor a
// control code that may stand inside a string.
inline uint64_t reset_bits(const word_masks& m) { return ~(m.print | m.ctrl); }

// A kernel: fills out[w] for each of the words at p, whose 64 * words bytes
// may all be read; it reads no other byte and keeps no state. One call takes
// a whole slice, so that the call costs nothing beside the work.
using classify_fn = void (*)(const unsigned char* p, int words, word_masks* out);

// The kernels, one file each; the dispatcher says which ones a build has.
void classify_scalar(const unsigned char* p, int words, word_masks* out);
void classify_sse2(const unsigned char* p, int words, word_masks* out);
void classify_avx2(const unsigned char* p, int words, word_masks* out);
void classify_neon(const unsigned char* p, int words, word_masks* out);

// A build of the walker: begin starts a pass whose blocks are classified by
// classify.
struct walker {
    void (*begin)(int16_t min_len, uint8_t esc, line_fn put, classify_fn classify);
    void (*block)(const unsigned char* blk, int count);
    int (*block_to_reset)(const unsigned char* blk, int count);
    void (*end)();
};

extern const walker base_walker;
// Only in x86 builds with the vector kernels.
extern const walker popcnt_walker;
