// The reference: the run scanner one byte at a time, the plain form of the
// rules, kept as the judge that the fast kernels are checked against. Every
// source byte moves the history (cur_byte, prev1, prev2), whether it joins a
// run or ends one; the history holds bytes sign-extended, so 0x80..0xFF are
// negative and fail both the printable and the control range.
//
// Deviations from the classic behaviour, on purpose:
// - a run still open when the source ends is judged and written (ref_end);
// - a byte that would join a run of 1023 bytes first ends that run, then
//   starts the next one, so long text is split into lines, never dropped.
#include "scan_reference.h"

#include "entry.h"

static thread_local unsigned char run_buf[run_size];
static thread_local int16_t run_len;
static thread_local int16_t cur_byte, prev1, prev2;

static thread_local int16_t min_len;
static thread_local uint8_t esc_code;
static thread_local line_fn put_line;

// Entry k is k for a control code that may stand inside a string, 0 for
// NUL, LF, CR and Ctrl-Z, which always end a run.
static const unsigned char ctrl_ok[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 11, 12, 0,  14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 0, 27, 28, 29, 30, 31,
};

static bool printable(int16_t c) { return c >= 0x20 && c < 0x7F; }

static bool is_letter(unsigned char b) { return (b >= 0x41 && b <= 0x7A) || b == 0x20; }

static bool ctrl_joins(int16_t c) {
    return c >= 0 && c < 0x20 && ctrl_ok[c] && run_len < ctrl_run_limit && printable(prev1) &&
           printable(prev2);
}

static void end_run() {
    if (run_len >= min_len) {
        int letters = 0;
        for (int i = 0; i < run_len; i++) letters += is_letter(run_buf[i]);
        run_buf[run_len] = 0;
        if (run_len / 2 < letters) {
            int n;
            const char* e = esc_string(run_buf, run_len, esc_code, &n);
            put_line(e, n);
        }
    }
    run_len = 0;
}

static void append(unsigned char b) {
    if (run_len == run_max) end_run();
    run_buf[run_len++] = b;
}

void ref_begin(int16_t min, uint8_t esc, line_fn put) {
    run_len = 0;
    cur_byte = prev1 = prev2 = 0;
    min_len = min;
    esc_code = esc;
    put_line = put;
}

void ref_block(const unsigned char* blk, int count) {
    for (int i = 0; i < count; i++) {
        prev2 = prev1;
        prev1 = cur_byte;
        cur_byte = static_cast<signed char>(blk[i]);
        if (printable(cur_byte) || ctrl_joins(cur_byte))
            append(static_cast<unsigned char>(cur_byte));
        else
            end_run();
    }
}

void ref_end() {
    if (run_len > 0) end_run();
}
