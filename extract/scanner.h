// Run scanner: decides which source bytes form strings. Bytes come in
// blocks; the scanner keeps its run and the last source bytes across
// blocks, so where the blocks are cut never changes what is found. Each
// accepted run is encoded and handed to the line writer as one entry. Each
// thread scans with a state of its own, so that several parts of a source
// may be scanned at once.
#pragma once

#include <cstdint>

// Writes one list entry of len bytes (NULs included) as one line.
using line_fn = void (*)(const char* entry, int len);

// Writes one line: the offset at in the pass's radix and a TAB
// (offset2str), then the entry, which needs no copy to stand behind it.
using offset_line_fn = void (*)(unsigned long long at, uint8_t radix, const char* entry, int len);

// The scanner takes a block in slices of at most this size, which its masks
// are sized for; the classic tool read the source in blocks of it.
constexpr int block_size = 16386;

constexpr int run_size = 1024;
// The longest run; the reference writes a terminator behind it.
constexpr int run_max = run_size - 1;
// An allowed control code joins only a run shorter than this.
constexpr int ctrl_run_limit = 60;

// Which 16-bit units are read beside the bytes, if any.
enum wide_order : uint8_t { wide_none, wide_le, wide_be };

// The modes of a run beyond its escape byte and minimum length. With wide
// units, the source is read as units from its first byte and again from
// its second, each stream scanned as bytes are, and all lines come in the
// order their runs end. With a radix, each line begins with the source
// offset of its run's first byte and a TAB.
struct scan_modes {
    uint8_t share = 50;  // letters and blanks must be more than this percent
                         // of a listed run; 0 lists any run
    uint8_t wide = wide_none;
    uint8_t radix = 0;  // 16, 10 or 8; 0 for no offsets
    // 1: characters beyond ASCII join runs, UTF-8 in the bytes and the
    // rest of UTF-16 in the units (char_rules.h); 0: ASCII alone.
    uint8_t chars = 0;
};

// The settings of a run, the same for all its passes and threads: the run
// makes them from its switches and hands them to every pass, which hands
// them to the scanner, the reference and the cut rule.
struct scan_settings {
    int16_t min_len = 5;
    uint8_t esc = 0x82;
    scan_modes modes;
};

// Sets the scanner to its start state (no run, history of zeros) with the
// settings s of this pass; put receives every accepted entry, or with
// offsets put_at, when given. from is the source offset of the pass's
// first byte.
void scan_begin(const scan_settings& s, line_fn put, long long from = 0,
                offset_line_fn put_at = nullptr);

// Scans the count bytes of a block, any count from 1 on, in place.
void scan_block(const unsigned char* blk, int count);

// The source byte before the pass's first, for a pass that begins just
// after a cut: whether its first byte cuts may depend on it.
void scan_after(unsigned char b);

// Scans as scan_block does, up to and with the block's first cutting byte
// (scan_cuts), and returns how many bytes that took; 0 when no byte cuts,
// having scanned them all. After such a byte the pass is over, as if the
// source ended there. The byte after the block is not known: a NUL at its
// end that the next byte would make cut is left to the caller.
int scan_to_reset(const unsigned char* blk, int count);

// The source has ended: the open run, if any, is judged like any other.
void scan_end();

// Where the first cutting byte of the count bytes at p is, under the cut
// rule (scan_cuts); count when none is. before and after are the source
// bytes before p[0] and after p[count - 1], or -1 where none is known,
// which may leave a cut unfound, never find a wrong one. Found 64 bytes at
// a time by the kernel that a pass begun now would take, and needs no pass.
int find_reset(const unsigned char* p, int count, int before, int after, uint8_t rule);

// NUL, LF, CR, Ctrl-Z, DEL and 0x80..0xFF end any run, and after one of
// them no control code can join until two printable bytes follow: the
// scanner is back in its start state. A source cut just after such a byte
// gives the same lines when its two parts are scanned as separate sources.
inline bool scan_resets(unsigned char b) {
    return b == 0 || b == '\n' || b == '\r' || b == 0x1A || b >= 0x7F;
}
