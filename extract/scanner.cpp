// The scanner's entry points: each pass goes to the kernel that the
// dispatcher picks, or to the reference when a test forced it.
#include "scanner.h"

#include "scan_dispatch.h"
#include "scan_fast.h"
#include "scan_reference.h"

// The walker of this thread's pass; null for the reference.
static thread_local const walker* walk;

void scan_begin(int16_t min_len, uint8_t esc, line_fn put) {
    classify_fn classify = begin_kernel(&walk);
    if (walk)
        walk->begin(min_len, esc, put, classify);
    else
        ref_begin(min_len, esc, put);
}

void scan_block(const unsigned char* blk, int count) {
    if (walk)
        walk->block(blk, count);
    else
        ref_block(blk, count);
}

int scan_to_reset(const unsigned char* blk, int count) {
    if (walk) return walk->block_to_reset(blk, count);
    int n = 0;
    while (n < count && !scan_resets(blk[n])) n++;
    bool found = n < count;
    ref_block(blk, n + found);
    return found ? n + 1 : 0;
}

void scan_end() {
    if (walk)
        walk->end();
    else
        ref_end();
}

int find_reset(const unsigned char* p, int count) {
    classify_fn classify = next_kernel();
    int at = 0;
    if (classify) {
        // A few words a call, so that a reset near the start costs little.
        constexpr int words = 64;
        word_masks m[words];
        while (count - at >= 64) {
            int n = (count - at) / 64 < words ? (count - at) / 64 : words;
            classify(p + at, n, m);
            for (int w = 0; w < n; w++)
                if (uint64_t r = reset_bits(m[w])) return at + 64 * w + __builtin_ctzll(r);
            at += 64 * n;
        }
    }
    while (at < count && !scan_resets(p[at])) at++;
    return at;
}
