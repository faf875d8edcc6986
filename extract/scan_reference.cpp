// The reference: the run scanner one byte at a time, the plain form of the
// rules, kept as the judge that the fast kernels are checked against. Every
// element of a stream moves its history (cur, prev1, prev2), whether it
// joins a run or ends one; the history holds elements sign-extended, so
// 0x80..0xFF are negative and fail both the printable and the control range.
// The elements are the source bytes, and with wide units also the units
// from even and from odd offsets of the pass: a unit whose high byte is 0
// is its low byte, any other is of the high class.
//
// The streams go in step, one source byte at a time: the unit that the
// byte completes, then the byte itself. A unit's run ends one byte before
// the byte whose run ends at the same time, so the lines come in the order
// their runs end, a byte run first where two end at the same offset.
//
// Deviations from the classic behaviour, on purpose:
// - a run still open when the source ends is judged and written (ref_end);
// - an element that would join a run of 1023 first ends that run, then
//   starts the next one, so long text is split into lines, never dropped.
#include "scan_reference.h"

#include "entry.h"

namespace {

struct stream {
    unsigned char run_buf[run_size];
    int16_t run_len;
    int16_t cur, prev1, prev2;
    long long first;  // source offset of the run's first byte
};

// This thread's pass, the reference's alone: ref_begin sets it up, and
// ref_block and ref_end move it on.
thread_local struct {
    // The bytes, then the units from even and from odd offsets of the pass.
    stream streams[3];
    long long at;        // source offset of the next byte
    long long base;      // of the pass's first byte
    unsigned char last;  // the byte before at
    scan_settings set;
    line_fn put;
} ref;

// Entry k is k for a control code that may stand inside a string, 0 for
// NUL, LF, CR and Ctrl-Z, which always end a run.
const unsigned char ctrl_ok[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 11, 12, 0,  14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 0, 27, 28, 29, 30, 31,
};

bool printable(int16_t c) { return c >= 0x20 && c < 0x7F; }

bool is_letter(unsigned char b) { return (b >= 0x41 && b <= 0x7A) || b == 0x20; }

bool ctrl_joins(const stream& s, int16_t c) {
    return c >= 0 && c < 0x20 && ctrl_ok[c] && s.run_len < ctrl_run_limit && printable(s.prev1) &&
           printable(s.prev2);
}

// Long enough, and more letters and blanks than the share asks for; an
// empty run never is.
bool listed(int len, int letters) {
    if (len < ref.set.min_len || len == 0) return false;
    return ref.set.modes.share == 0 || letters * 100 > len * ref.set.modes.share;
}

void end_run(stream& s) {
    int letters = 0;
    for (int i = 0; i < s.run_len; i++) letters += is_letter(s.run_buf[i]);
    if (listed(s.run_len, letters)) {
        int n;
        const char* e = esc_string(s.run_buf, s.run_len, ref.set.esc, &n);
        if (ref.set.modes.radix)
            e = with_offset(static_cast<unsigned long long>(s.first), ref.set.modes.radix, e, n,
                            &n);
        ref.put(e, n);
    }
    s.run_len = 0;
}

void append(stream& s, unsigned char b, long long from) {
    if (s.run_len == run_max) end_run(s);
    if (s.run_len == 0) s.first = from;
    s.run_buf[s.run_len++] = b;
}

// The element c, which starts at source offset from.
void feed(stream& s, int16_t c, long long from) {
    s.prev2 = s.prev1;
    s.prev1 = s.cur;
    s.cur = c;
    if (printable(c) || ctrl_joins(s, c))
        append(s, static_cast<unsigned char>(c), from);
    else
        end_run(s);
}

// The unit of the bytes a (first) and b in the byte order of the pass.
int16_t unit(unsigned char a, unsigned char b) {
    unsigned char lo = ref.set.modes.wide == wide_le ? a : b;
    unsigned char hi = ref.set.modes.wide == wide_le ? b : a;
    return static_cast<int16_t>(hi == 0 ? static_cast<signed char>(lo) : -1);
}

// The unit stream that a unit from offset from belongs to.
stream& units_from(long long from) { return ref.streams[1 + ((from - ref.base) & 1)]; }

}  // namespace

void ref_begin(const scan_settings& set, line_fn put, long long from) {
    for (stream& s : ref.streams) s.run_len = 0, s.cur = s.prev1 = s.prev2 = 0;
    ref.at = ref.base = from;
    ref.last = 0;
    ref.set = set;
    ref.put = put;
}

void ref_block(const unsigned char* blk, int count) {
    for (int i = 0; i < count; i++, ref.at++) {
        if (ref.set.modes.wide != wide_none && ref.at > ref.base)
            feed(units_from(ref.at - 1), unit(ref.last, blk[i]), ref.at - 1);
        feed(ref.streams[0], static_cast<signed char>(blk[i]), ref.at);
        ref.last = blk[i];
    }
}

// A run still open ends where its stream's last whole element does: for
// the units whose next one the source lacks, a byte before the end.
void ref_end() {
    bool wide = ref.set.modes.wide != wide_none && ref.at > ref.base;
    if (wide) end_run(units_from(ref.at - 1));
    end_run(ref.streams[0]);
    if (wide) end_run(units_from(ref.at));
}
