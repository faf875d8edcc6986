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

void scan_end() {
    if (walk)
        walk->end();
    else
        ref_end();
}
