// The scanner's entry points: each pass goes to the kernel that the
// dispatcher picks, or to the reference when a test forced it.
#include "scanner.h"

#include "scan_dispatch.h"
#include "scan_fast.h"
#include "scan_reference.h"

static thread_local bool by_reference;

void scan_begin(int16_t min_len, uint8_t esc, line_fn put) {
    classify_fn classify = begin_kernel();
    by_reference = classify == nullptr;
    if (by_reference)
        ref_begin(min_len, esc, put);
    else
        fast_begin(min_len, esc, put, classify);
}

void scan_block(const unsigned char* blk, int count) {
    if (by_reference)
        ref_block(blk, count);
    else
        fast_block(blk, count);
}

void scan_end() {
    if (by_reference)
        ref_end();
    else
        fast_end();
}
