// The fast scanner: one walker and the kernels it calls. A kernel does one
// job, the only one that depends on the instruction set: it classifies
// bytes into four masks, 64 bytes a word. The walker (scan_fast.cpp) does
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
    uint64_t nul;     // 0x00, which with wide units cuts a source only
                      // beside another resetting byte; when asked for
};

// The bytes of a word that reset the scanner: neither printable nor a
// control code that may stand inside a string.
inline uint64_t reset_bits(const word_masks& m) { return ~(m.print | m.ctrl); }

// A kernel: fills out[w] for each of the words at p, whose 64 * words bytes
// may all be read; it reads no other byte and keeps no state. One call takes
// a whole slice, so that the call costs nothing beside the work.
using classify_fn = void (*)(const unsigned char* p, int words, word_masks* out);

// The kernels, one file each; the dispatcher says which ones a build has.
// Each fills the NUL masks only when nul is true, and leaves them 0 else:
// only the cuts of wide units need them, and their compare would slow the
// bytes' scan by a tenth.
template <bool nul>
void classify_scalar(const unsigned char* p, int words, word_masks* out);
template <bool nul>
void classify_sse2(const unsigned char* p, int words, word_masks* out);
template <bool nul>
void classify_avx2(const unsigned char* p, int words, word_masks* out);
template <bool nul>
void classify_neon(const unsigned char* p, int words, word_masks* out);

// A kernel's second job, for the scan of characters beyond ASCII: the
// UTF-8 masks of a word of 64 bytes; bit j tells about its byte j.
struct utf8_masks {
    uint64_t ascii;  // an ASCII byte that may join a run: print or ctrl
    uint64_t seq;    // a sequence of 2 to 4 bytes may begin: every
                     // well-formed one, perhaps others
    uint64_t long3;  // one of 3 or 4 bytes
    uint64_t long4;  // one of 4
};

// Fills out[w] for each of the words at p; it reads the three bytes after
// them too, which a sequence that begins in the last word may take. A
// kernel may mark sequences that break the second byte's rules.
using utf8_fn = void (*)(const unsigned char* p, int words, utf8_masks* out);

void utf8_scalar(const unsigned char* p, int words, utf8_masks* out);
void utf8_sse2(const unsigned char* p, int words, utf8_masks* out);
void utf8_avx2(const unsigned char* p, int words, utf8_masks* out);
void utf8_neon(const unsigned char* p, int words, utf8_masks* out);

// Takes an accepted run's entry when a pass wants more than the entry: the
// walk it came from, and where the run starts and how long it is, counted
// in that walk's elements from its first.
using emit_fn = void (*)(int walk, long long first, int n, const char* entry, int len);

// What a walk is begun with.
struct walk_setup {
    int16_t min_len;
    uint8_t esc;
    uint8_t share;  // as scan_modes has it
    line_fn put;    // takes each entry, unless there is an emit
    emit_fn emit;   // null for put
    classify_fn classify;
};

// The walks a thread may have going at once: one for the bytes, one for
// each stream of units.
constexpr int walks = 3;

// A build of the walker: begin starts walk w (below walks), whose blocks are
// classified by the setup's kernel. Each walk keeps its own state.
struct walker {
    void (*begin)(int w, const walk_setup& s);
    void (*block)(int w, const unsigned char* blk, int count);
    int (*block_to_reset)(int w, const unsigned char* blk, int count);
    // A slice in two steps, for a caller that wants its masks first: at
    // most block_size bytes classified, then walked, perhaps only its first
    // count of them, before walk w classifies another. Their masks' bits
    // past the bytes are those of zeros.
    const word_masks* (*classify)(int w, const unsigned char* blk, int count);
    void (*walk_classified)(int w, const unsigned char* blk, int count);
    void (*end)(int w);
    // Between blocks, hands walk w's open run to another scanner, which
    // goes on with the bytes after them: its bytes to out (at most
    // run_max), which are the last the walk took, its letters and blanks,
    // and the walk's last two bytes; returns its length, 0 when none is
    // open, and leaves the walk with none.
    int (*take_run)(int w, unsigned char* out, int* letters, unsigned char* last,
                    unsigned char* before);
    // Moves walk w on past n bytes that another scanner took, the last two
    // of them last and before, with no run open after them.
    void (*skip)(int w, long long n, unsigned char last, unsigned char before);
};

extern const walker base_walker;
// Only in x86 builds with the vector kernels.
extern const walker popcnt_walker;
