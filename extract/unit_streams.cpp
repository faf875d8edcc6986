// The streams of 16-bit units that wide reading adds beside the bytes:
// how a stretch of source bytes becomes units, and where a source may be
// cut with every stream in its start state.
#include "unit_streams.h"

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

// Bit j set where byte j of the 64 at p is NUL, eight bytes at a time:
// with units, most resetting bytes in a binary are NULs, which cut only
// after another resetting byte.
uint64_t nul_bits(const unsigned char* p) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    uint64_t bits = 0;
    for (int k = 0; k < 8; k++) {
        // Byte j in bits 8j up, whatever the machine's byte order.
        uint64_t x = 0;
        for (int j = 7; j >= 0; j--) x = x << 8 | p[8 * k + j];
        uint64_t top = ~(((x & low7) + low7) | x) & ~low7;
        bits |= ((top >> 7) * 0x0102040810204080u >> 56) << (8 * k);
    }
    return bits;
}

// The cutting bytes among the resetting bytes r of the word at p, as
// scan_cuts has them; prev is 1 when the byte before the word resets.
}  // namespace

uint64_t cuts_in(const unsigned char* p, uint64_t r, uint64_t prev, uint8_t wide) {
    if (wide == wide_none || !r) return r;
    uint64_t keep = ~nul_bits(p);
    if (wide == wide_le) keep |= r << 1 | prev;
    return r & keep;
}
