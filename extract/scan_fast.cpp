// The fast scanner's state and the judging of a run, shared by the kernels.
// Built for the baseline instruction set.
#include "scan_fast.h"

#include "entry.h"

fast_state fast;

void fast_begin(int16_t min_len, uint8_t esc, line_fn put) {
    fast.run_len = 0;
    fast.held = 0;
    fast.seg = nullptr;
    fast.letters = 0;
    fast.run_ctrl = false;
    fast.cur_byte = fast.prev1 = 0;
    fast.min_len = min_len;
    fast.win = min_len > 1 ? min_len : 1;
    fast.nshifts = 0;
    for (int have = 1; have < fast.win && fast.win <= 64;) {
        int s = have < fast.win - have ? have : fast.win - have;
        fast.shifts[fast.nshifts++] = s;
        have += s;
    }
    fast.esc = esc;
    fast.put = put;
}

// A run holds only 0x01..0x7E, so it needs escaping only where a control
// code joined it or where it holds a printable escape byte.
static bool needs_escapes(const unsigned char* p, int n) {
    if (fast.run_ctrl) return true;
    return fast.esc >= 0x20 && fast.esc < 0x7F && std::memchr(p, fast.esc, n);
}

// The run's bytes in one place: in the block, unless part of it came from
// an earlier one. At the end of the source, seg may point into a block that
// is gone; nothing of the run is left there to copy then.
static const unsigned char* run_bytes() {
    if (fast.held == 0) return fast.seg;
    hold_run();
    return fast.run_buf;
}

void fast_write_run() {
    int n = fast.run_len;
    const unsigned char* run = run_bytes();
    if (needs_escapes(run, n)) {
        int len;
        const char* e = esc_string(run, n, fast.esc, &len);
        fast.put(e, len);
    } else {
        fast.put(reinterpret_cast<const char*>(run), n);
    }
}

void fast_end() {
    if (fast.run_len > 0) end_run();
}
