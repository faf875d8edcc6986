// The streams of 16-bit units that wide reading adds beside the bytes:
// how a stretch of source bytes becomes units, and where a source may be
// cut with every stream in its start state.
#include "unit_streams.h"

#include "scan_fast.h"

namespace {

// A unit whose high byte is 0 is its low byte; any other is of the high
// class, as 0x80 is.
template <bool be>
unsigned char unit(unsigned char a, unsigned char b) {
    unsigned char lo = be ? b : a, hi = be ? a : b;
    return hi == 0 ? lo : 0x80;
}

// The units from c[j], c[j + 2], ... that the n bytes at c hold whole, to u.
template <bool be>
int units_of(const unsigned char* c, int j, int n, unsigned char* u) {
    int k = (n - j) / 2;
    for (int i = 0; i < k; i++) u[i] = unit<be>(c[j + 2 * i], c[j + 2 * i + 1]);
    return k;
}

thread_local unit_pair units;

template <bool be>
void units_in(const unsigned char* c, int n, long long taken, unsigned char last, int* count) {
    int even = static_cast<int>(taken & 1);  // the stream of c[0]'s units
    int odd = 1 - even;
    count[0] = count[1] = 0;
    if (taken > 0) units[odd][count[odd]++] = unit<be>(last, c[0]);
    count[even] += units_of<be>(c, 0, n, units[even]);
    count[odd] += units_of<be>(c, 1, n, units[odd] + count[odd]);
}

}  // namespace

const unit_pair& make_units(const unsigned char* c, int n, long long taken, unsigned char last,
                            uint8_t wide, int* count) {
    if (wide == wide_be)
        units_in<true>(c, n, taken, last, count);
    else
        units_in<false>(c, n, taken, last, count);
    return units;
}

namespace {

// Whether the byte b, -1 where it is not known, resets.
uint64_t resets(int b) { return b >= 0 && scan_resets(static_cast<unsigned char>(b)); }

// The cutting bytes of a 64-byte word, from its resetting bytes r and its
// NULs nul; prev is 1 when the byte before the word resets, next when the
// byte after it does.
uint64_t cuts_in(uint64_t r, uint64_t nul, uint64_t prev, uint64_t next, uint8_t rule) {
    if (rule == cut_bytes) return r;
    uint64_t keep = ~nul;
    if (rule == cut_le) keep |= r << 1 | prev;
    if (rule == cut_be) keep |= r >> 1 | next << 63;
    return r & keep;
}

}  // namespace

int first_cut(const word_masks* m, int n, int before, int after, uint8_t rule) {
    int words = (n + 63) / 64;
    uint64_t prev = resets(before);
    uint64_t r = words ? reset_bits(m[0]) : 0;
    for (int w = 0; w < words; w++) {
        uint64_t nul = m[w].nul;
        uint64_t next_r = w + 1 < words ? reset_bits(m[w + 1]) : 0;
        uint64_t next = w + 1 < words ? next_r & 1 : resets(after);
        uint64_t in = ~uint64_t{0};
        if (int left = n - 64 * w; left < 64) {
            // The zeros past the bytes stand for the byte after them.
            in = (uint64_t{1} << left) - 1;
            r = (r & in) | next << left;
            nul &= in;
        }
        if (uint64_t c = cuts_in(r, nul, prev, next, rule) & in) return 64 * w + __builtin_ctzll(c);
        prev = r >> 63;
        r = next_r;
    }
    return n;
}
